/*
 * Turns template text into a list of TemplatePart values and builds ProgressStyle values from
 * them. parse_template scans the text one character at a time: doubled braces become literal
 * braces, and other literal text collects until a placeholder closes it off. Each placeholder goes
 * through parse_placeholder, which finds the key, and then parse_options, which reads alignment,
 * width and styles in that fixed order. Any error ends the program through fatal, and the message
 * quotes the whole template. The with_ builders change a copy and leave the original untouched.
 */
#include "console/progress_style.hpp"

#include <array>

#include "common/fatal_error.hpp"

namespace norvane::console {
namespace {

struct KeyName {
  std::string_view name;
  TemplateKey key;
};
// Key names are matched exactly and are case-sensitive.
constexpr std::array<KeyName, 9> kKeyNames = {{
    {"prefix", TemplateKey::Prefix},
    {"msg", TemplateKey::Message},
    {"spinner", TemplateKey::Spinner},
    {"elapsed_precise", TemplateKey::ElapsedPrecise},
    {"bar", TemplateKey::Bar},
    {"pos", TemplateKey::Position},
    {"len", TemplateKey::Length},
    {"eta", TemplateKey::Eta},
    {"per_sec", TemplateKey::PerSec},
}};

[[noreturn]] void reject(std::string_view text, const std::string& reason) {
  fatal("invalid progress template \"" + std::string(text) + "\": " + reason);
}

// The options after the colon: [<|^|>][width][.style[/alt_style]].
void parse_options(std::string_view text, std::string_view options, TemplatePart& part) {
  const bool is_bar = *part.key == TemplateKey::Bar;
  if (!options.empty() && (options[0] == '<' || options[0] == '^' || options[0] == '>')) {
    // The bar's width means a cell count, so alignment has nothing to act on.
    if (is_bar) reject(text, "the bar takes no alignment");
    part.alignment = options[0] == '<' ? Alignment::Left : options[0] == '^' ? Alignment::Center : Alignment::Right;
    options.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < options.size() && options[digits] >= '0' && options[digits] <= '9') ++digits;
  if (digits > 0) {
    // Allowing at most four digits keeps the width at or below 9999, so the accumulation below
    // cannot overflow.
    if (digits > 4) reject(text, "width \"" + std::string(options.substr(0, digits)) + "\" is too large");
    std::size_t width = 0;
    for (char c : options.substr(0, digits)) width = width * 10 + static_cast<std::size_t>(c - '0');
    part.width = width;
    options.remove_prefix(digits);
  }
  if (options.empty()) return;
  // After the width, only a style may follow. For example, "{pos:5x}" is rejected here.
  if (options[0] != '.') reject(text, "unexpected \"" + std::string(options) + "\" in a placeholder");
  options.remove_prefix(1);
  const std::size_t slash = options.find('/');
  const std::string_view main_words = options.substr(0, slash);
  part.style = Style::from_dotted(main_words);
  if (!part.style) reject(text, "unknown style \"" + std::string(main_words) + "\"");
  if (slash == std::string_view::npos) return;
  // The first style is checked before this test. For example, "{msg:.red/blue}" fails here, not as
  // an unknown style.
  if (!is_bar) reject(text, "only the bar takes a second style");
  const std::string_view alt_words = options.substr(slash + 1);
  part.alt_style = Style::from_dotted(alt_words);
  if (!part.alt_style) reject(text, "unknown style \"" + std::string(alt_words) + "\"");
}

TemplatePart parse_placeholder(std::string_view text, std::string_view inside) {
  const std::size_t colon = inside.find(':');
  const std::string_view name = inside.substr(0, colon);
  TemplatePart part;
  // The table's names are distinct, so at most one entry matches even without a break.
  for (const KeyName& entry : kKeyNames)
    if (entry.name == name) part.key = entry.key;
  if (!part.key) reject(text, "unknown key \"" + std::string(name) + "\"");
  if (colon != std::string_view::npos) parse_options(text, inside.substr(colon + 1), part);
  return part;
}

// Splits the text into UTF-8 characters: bytes of the form 10xxxxxx join the character before
// them, so "é" stays one bar character instead of two bytes.
std::vector<std::string> split_characters(std::string_view text) {
  std::vector<std::string> characters;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    characters.emplace_back(text.substr(i, n));
    i += n;
  }
  return characters;
}

}  // namespace

std::vector<TemplatePart> parse_template(std::string_view text) {
  std::vector<TemplatePart> parts;
  std::string literal;
  auto flush_literal = [&] {
    if (literal.empty()) return;
    TemplatePart part;
    part.literal = std::move(literal);
    parts.push_back(std::move(part));
    literal.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      // A doubled brace is a literal brace. For example, "{{pos}}" yields the literal text
      // "{pos}".
      if (i + 1 < text.size() && text[i + 1] == c) {
        literal += c;
        i += 2;
        continue;
      }
      if (c == '}') reject(text, "unmatched \"}\"");
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) reject(text, "unclosed \"{\"");
      const std::string_view inside = text.substr(i + 1, close - i - 1);
      // Nested braces are rejected. For example, "{a{b}" fails here rather than reading "a{b" as a
      // key name.
      if (inside.find('{') != std::string_view::npos) reject(text, "\"{\" inside a placeholder");
      // Pending literal text is pushed first so that the parts keep their order in the template.
      flush_literal();
      parts.push_back(parse_placeholder(text, inside));
      i = close + 1;
      continue;
    }
    literal += c;
    ++i;
  }
  flush_literal();
  return parts;
}

ProgressStyle ProgressStyle::default_bar() {
  return ProgressStyle()
      .with_template("{bar:40} {pos}/{len}")
      .with_progress_chars("#>-")
      .with_tick_strings({"-", "\\", "|", "/"});
}

// The spinner inherits the default bar's characters and tick strings; only the template differs.
ProgressStyle ProgressStyle::default_spinner() { return default_bar().with_template("{spinner} {msg}"); }

ProgressStyle ProgressStyle::with_template(std::string_view text) const {
  ProgressStyle style = *this;
  style.parts_ = parse_template(text);
  return style;
}

ProgressStyle ProgressStyle::with_progress_chars(std::string_view chars) const {
  std::vector<std::string> characters = split_characters(chars);
  // Fewer than two characters would leave no distinct fill and to-do characters.
  if (characters.size() < 2)
    fatal("progress characters need at least two characters, got \"" + std::string(chars) + "\"");
  ProgressStyle style = *this;
  style.progress_chars_ = std::move(characters);
  return style;
}

ProgressStyle ProgressStyle::with_tick_strings(std::vector<std::string> ticks) const {
  if (ticks.size() < 2) fatal("a spinner needs at least two tick strings");
  ProgressStyle style = *this;
  style.tick_strings_ = std::move(ticks);
  return style;
}

}  // namespace norvane::console
