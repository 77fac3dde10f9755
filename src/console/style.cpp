/*
 * Turns style words into Style values and Style values into ANSI escape text, and decides for each
 * stream whether colours are used. from_dotted splits a dotted list and applies each word in turn
 * through apply_word. apply_word tries attribute names first, then an "on_" background prefix,
 * then colour names, "bright" and palette numbers. paint_into writes foreground, background and
 * attribute codes, and closes with a reset only when it wrote any. format_text fills "{}" slots
 * from StyledObject values, and colors_enabled caches one environment-based decision per stream.
 */
#include "console/style.hpp"

#include <unistd.h>
#include <array>
#include <cstdlib>

#include "common/fatal_error.hpp"

namespace norvane::console {
namespace {

// A name's position in this array is its Color value, which is why apply_color_word can cast the
// index.
constexpr std::array<std::string_view, 8> kColorNames = {"black", "red",     "green", "yellow",
                                                         "blue",  "magenta", "cyan",  "white"};

struct AttributeName {
  std::string_view name;
  Attribute attribute;
};
constexpr std::array<AttributeName, 9> kAttributeNames = {{
    {"bold", Attribute::Bold},
    {"dim", Attribute::Dim},
    {"italic", Attribute::Italic},
    {"underlined", Attribute::Underlined},
    {"blink", Attribute::Blink},
    {"blink_fast", Attribute::BlinkFast},
    {"reverse", Attribute::Reverse},
    {"hidden", Attribute::Hidden},
    {"strikethrough", Attribute::StrikeThrough},
}};

// Accepts one to three decimal digits with a value up to 255. For example, "214" gives 214, while
// "256", "1234" and "0x1" give nothing.
std::optional<std::uint8_t> palette_index(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Applies one style word to the foreground, or to the background when `background` is set.
std::optional<Style> apply_color_word(Style style, std::string_view word, bool background) {
  // Later colour words override earlier ones, so "red.blue" ends blue. "bright" only sets a flag
  // that fg keeps, so "bright.red" and "red.bright" both give bright red.
  if (word == "bright") return background ? style.on_bright() : style.bright();
  for (std::size_t i = 0; i < kColorNames.size(); ++i)
    if (word == kColorNames[i]) return background ? style.bg(static_cast<Color>(i)) : style.fg(static_cast<Color>(i));
  if (auto index = palette_index(word)) return background ? style.on_color256(*index) : style.color256(*index);
  return std::nullopt;
}

std::optional<Style> apply_word(Style style, std::string_view word) {
  for (const AttributeName& entry : kAttributeNames)
    if (word == entry.name) return style.attr(entry.attribute);
  // Attribute names are matched first, so "on_" applies only to colour words, and "on_bold" fails.
  if (word.starts_with("on_")) return apply_color_word(style, word.substr(3), true);
  return apply_color_word(style, word, false);
}

// One colour's escape code: 30 + n (40 + n) for a basic colour, the 256-colour form otherwise.
void append_color_code(std::string& out, const ColorValue& color, int basic_base, std::string_view extended) {
  switch (color.kind) {
    case ColorValue::Kind::None:
      return;
    case ColorValue::Kind::Basic:
      // A bright basic colour uses the 256-colour form at palette index value+8; for example,
      // bright red (1) becomes 38;5;9.
      if (color.bright) {
        out += extended;
        out += std::to_string(color.value + 8);
      } else {
        out += "\x1b[";
        out += std::to_string(basic_base + color.value);
      }
      break;
    case ColorValue::Kind::Indexed:
      out += extended;
      out += std::to_string(color.value);
      break;
  }
  out += 'm';
}

std::optional<std::string_view> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<Style> Style::from_dotted(std::string_view words) {
  // An empty word anywhere also fails, as in "cyan..bold" or a trailing dot, because apply_word
  // matches nothing for it.
  if (words.empty()) return std::nullopt;
  Style style;
  while (true) {
    const std::size_t dot = words.find('.');
    const std::string_view word = words.substr(0, dot);
    auto next = apply_word(style, word);
    if (!next) return std::nullopt;
    style = *next;
    if (dot == std::string_view::npos) return style;
    words.remove_prefix(dot + 1);
  }
}

bool Style::colors_on() const {
  switch (force_) {
    case Force::Always:
      return true;
    case Force::Never:
      return false;
    case Force::Auto:
      break;
  }
  return colors_enabled(stream_);
}

void Style::paint_into(std::string& out, std::string_view text, bool colors) const {
  if (!colors) {
    out += text;
    return;
  }
  const std::size_t start = out.size();
  append_color_code(out, fg_, 30, "\x1b[38;5;");
  append_color_code(out, bg_, 40, "\x1b[48;5;");
  // Codes 1 to 9 are the Attribute values; each is written as a single digit, in ascending order.
  for (unsigned code = 1; code <= 9; ++code) {
    if ((attributes_ >> code) & 1u) {
      out += "\x1b[";
      out += static_cast<char>('0' + code);
      out += 'm';
    }
  }
  // The reset is appended only when some code was written, so a default Style with colours on
  // still yields the bare text.
  const bool wrote_codes = out.size() != start;
  out += text;
  if (wrote_codes) out += "\x1b[0m";
}

std::string Style::paint(std::string_view text, bool colors) const {
  std::string out;
  paint_into(out, text, colors);
  return out;
}

std::string format_text(std::string_view pattern, std::initializer_list<StyledObject> values) {
  std::string out;
  out.reserve(pattern.size() + 16 * values.size());
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    // Only the exact pair "{}" is a slot and a lone brace is copied as it is, so "{{}" copies "{"
    // and then fills a slot.
    if (pattern.compare(i, 2, "{}") == 0) {
      if (next == values.end()) fatal("format_text: more \"{}\" than values in \"" + std::string(pattern) + "\"");
      out += next->render();
      ++next;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  if (next != values.end()) fatal("format_text: more values than \"{}\" in \"" + std::string(pattern) + "\"");
  return out;
}

bool decide_colors(const ColorEnvironment& environment) {
  // CLICOLOR_FORCE wins over everything else. For example, CLICOLOR_FORCE=1 with NO_COLOR set and
  // output piped still turns colours on.
  const bool forced = environment.clicolor_force.has_value() && *environment.clicolor_force != "0";
  if (forced) return true;
  // An unset CLICOLOR counts as "1", but TERM must be set, so a terminal with none of these
  // variables set gets no colours.
  return environment.is_terminal && !environment.no_color.has_value() && environment.term.has_value() &&
         *environment.term != "dumb" && environment.clicolor.value_or("1") != "0";
}

ColorEnvironment current_color_environment(Stream stream) {
  return ColorEnvironment{
      .is_terminal = ::isatty(stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO) == 1,
      .no_color = environment_variable("NO_COLOR"),
      .term = environment_variable("TERM"),
      .clicolor = environment_variable("CLICOLOR"),
      .clicolor_force = environment_variable("CLICOLOR_FORCE"),
  };
}

bool colors_enabled(Stream stream) {
  // Function-local statics: decided once per process, safely from any thread.
  if (stream == Stream::Stdout) {
    static const bool stdout_colors = decide_colors(current_color_environment(Stream::Stdout));
    return stdout_colors;
  }
  static const bool stderr_colors = decide_colors(current_color_environment(Stream::Stderr));
  return stderr_colors;
}

}  // namespace norvane::console
