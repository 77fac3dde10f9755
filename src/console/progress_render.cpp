/*
 * Builds one frame from a style and a snapshot, with no terminal involved. render_progress walks
 * the template parts in order: literal text is copied, the bar part is built cell by cell by
 * append_bar, and every other key becomes text through placeholder_text and is then padded and
 * painted by append_padded. The joined text is split at its line feeds, and each line is cut to
 * the width when one is given. The format_ helpers make the elapsed, eta and rate texts.
 */
#include "console/progress_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "console/terminal.hpp"

namespace norvane::console {
namespace {

// Callers only pass values below 100 (hours below 24, minutes and seconds below 60), so two digits
// always suffice.
void append_two_digits(std::string& out, std::uint64_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// The bar cells for `position` of `length` in `cells` cells: fill, at most one head cell, then the
// rest. The done fraction is capped at 1 and is 1 for a length of 0; a spinner's bar is empty.
void append_bar(std::string& out, const TemplatePart& part, const ProgressStyle& style,
                const ProgressSnapshot& snapshot, bool colors) {
  const std::size_t cells = part.width.value_or(ProgressStyle::kDefaultBarWidth);
  const std::vector<std::string>& chars = style.progress_chars();
  std::size_t filled = 0;
  std::optional<std::size_t> head;  // index into chars
  if (snapshot.length.has_value()) {
    const std::uint64_t length = *snapshot.length;
    if (length == 0 || snapshot.position >= length) {
      filled = cells;
    } else {
      // Exact integer arithmetic: f = cells * position / length, split into whole cells and a rest.
      const unsigned __int128 scaled = static_cast<unsigned __int128>(cells) * snapshot.position;
      // Example: 20 cells, position 7, length 30 gives scaled 140, filled 4 and rest 20; with
      // "#>-" there is one head character, step is 20*1/30 = 0 and the head is ">". With "#abc-"
      // there are three heads, step is 20*3/30 = 2 and the head is "c".
      filled = static_cast<std::size_t>(scaled / length);
      const std::uint64_t rest = static_cast<std::uint64_t>(scaled % length);
      // At position 0 no head is drawn, so the whole bar shows as still to do.
      if (snapshot.position > 0 && filled < cells && chars.size() > 2) {
        // The head moves through the middle characters as the partly done cell fills up.
        const std::size_t heads = chars.size() - 2;
        const auto step = static_cast<std::size_t>((static_cast<unsigned __int128>(rest) * heads) / length);
        head = 1 + std::min(step, heads - 1);
      }
    }
  }
  // A head only appears when filled < cells, so this subtraction cannot go below zero.
  const std::size_t remaining = cells - filled - (head ? 1 : 0);

  std::string done_text;
  for (std::size_t i = 0; i < filled; ++i) done_text += chars.front();
  if (head) done_text += chars[*head];
  std::string todo_text;
  for (std::size_t i = 0; i < remaining; ++i) todo_text += chars.back();

  const Style plain;
  // An empty span is skipped entirely, so no style escape codes surround nothing.
  if (!done_text.empty()) part.style.value_or(plain).paint_into(out, done_text, colors);
  if (!todo_text.empty()) part.alt_style.value_or(plain).paint_into(out, todo_text, colors);
}

std::string placeholder_text(const TemplatePart& part, const ProgressStyle& style, const ProgressSnapshot& snapshot) {
  switch (*part.key) {
    case TemplateKey::Prefix:
      return std::string(snapshot.prefix);
    case TemplateKey::Message:
      return std::string(snapshot.message);
    case TemplateKey::Spinner: {
      const std::vector<std::string>& ticks = style.tick_strings();
      if (snapshot.finished) return ticks.back();
      // with_tick_strings guarantees at least two strings, and the last one is kept out of the
      // cycle. Example: tick 5 with four strings gives 5 % 3 = 2, the third string.
      return ticks[snapshot.tick % (ticks.size() - 1)];
    }
    case TemplateKey::ElapsedPrecise:
      return format_elapsed_precise(snapshot.elapsed);
    case TemplateKey::Position:
      return std::to_string(snapshot.position);
    case TemplateKey::Length:
      return snapshot.length ? std::to_string(*snapshot.length) : "?";
    case TemplateKey::Eta:
      if (!snapshot.length) return "?";
      // A position past the length counts as nothing remaining rather than wrapping around.
      return format_eta(*snapshot.length > snapshot.position ? *snapshot.length - snapshot.position : 0,
                        snapshot.steps_per_second);
    case TemplateKey::PerSec:
      return format_rate(snapshot.steps_per_second);
    case TemplateKey::Bar:
      break;
  }
  // render_progress handles the bar itself, so this empty text is never shown.
  return {};
}

// Padding is counted in display columns, not bytes. Example: width 10 and text of 5 columns,
// centred, gives a gap of 5, with 2 spaces before and 3 after. Text that is already as wide or
// wider is left uncut here.
void append_padded(std::string& out, std::string text, const TemplatePart& part, bool colors) {
  if (part.width) {
    const std::size_t columns = display_width(text);
    if (columns < *part.width) {
      const std::size_t gap = *part.width - columns;
      const std::size_t before = part.alignment == Alignment::Right    ? gap
                                 : part.alignment == Alignment::Center ? gap / 2
                                                                       : 0;
      text.insert(0, before, ' ');
      text.append(gap - before, ' ');
    }
  }
  // The padding spaces go inside the style, so a background colour covers the whole field.
  if (part.style)
    part.style->paint_into(out, text, colors);
  else
    out += text;
}

}  // namespace

std::vector<std::string> render_progress(const ProgressStyle& style, const ProgressSnapshot& snapshot,
                                         std::optional<std::size_t> width, bool colors) {
  std::string text;
  for (const TemplatePart& part : style.parts()) {
    if (!part.key)
      text += part.literal;
    else if (*part.key == TemplateKey::Bar)
      append_bar(text, part, style, snapshot, colors);
    else
      append_padded(text, placeholder_text(part, style, snapshot), part, colors);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    // When no line feed remains, end is npos and substr takes the rest. A trailing line feed
    // therefore yields an empty last line.
    const std::size_t end = text.find('\n', start);
    const std::string_view line = std::string_view(text).substr(start, end - start);
    lines.push_back(width ? fit_to_width(line, *width) : std::string(line));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::string format_elapsed_precise(std::chrono::nanoseconds elapsed) {
  // Negative durations show as 00:00:00, and fractions of a second are dropped. Example: 90061
  // seconds gives "1d 01:01:01".
  const std::uint64_t total = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000) : 0;
  const std::uint64_t days = total / 86400;
  std::string out;
  if (days > 0) out = std::to_string(days) + "d ";
  append_two_digits(out, total % 86400 / 3600);
  out += ':';
  append_two_digits(out, total % 3600 / 60);
  out += ':';
  append_two_digits(out, total % 60);
  return out;
}

std::string format_duration_words(std::chrono::duration<double> duration) {
  struct Unit {
    double seconds;
    const char* name;
  };
  static constexpr std::array<Unit, 5> kUnits = {{
      {365.0 * 86400, "year"},
      {7.0 * 86400, "week"},
      {86400, "day"},
      {3600, "hour"},
      {60, "minute"},
  }};
  // Far beyond any real run; keeps the conversion to an integer defined.
  const double seconds = std::round(std::clamp(duration.count(), 0.0, 1e15));
  double count = seconds;
  const char* name = "second";
  // Units are tried largest first, and each needs twice its size. Example: 150 seconds passes the
  // minute test and rounds 2.5 up to "3 minutes".
  for (const Unit& unit : kUnits) {
    if (seconds >= 2 * unit.seconds) {
      count = std::round(seconds / unit.seconds);
      name = unit.name;
      break;
    }
  }
  const auto whole = static_cast<std::uint64_t>(count);
  return std::to_string(whole) + " " + name + (whole == 1 ? "" : "s");
}

std::string format_eta(std::uint64_t remaining, std::optional<double> steps_per_second) {
  if (remaining == 0) return format_duration_words(std::chrono::duration<double>(0));
  // Written as !(x > 0) so that NaN is also treated as an unknown rate.
  if (!steps_per_second || !(*steps_per_second > 0)) return "?";
  return format_duration_words(std::chrono::duration<double>(static_cast<double>(remaining) / *steps_per_second));
}

std::string format_rate(std::optional<double> steps_per_second) {
  if (!steps_per_second || !std::isfinite(*steps_per_second)) return "?/s";
  const double rate = std::max(*steps_per_second, 0.0);
  char buffer[64];
  // Thresholds sit where rounding would carry into the next magnitude.
  const int decimals = rate < 9.995 ? 2 : rate < 99.95 ? 1 : 0;
  std::snprintf(buffer, sizeof buffer, "%.*f/s", decimals, std::min(rate, 1e18));
  return buffer;
}

}  // namespace norvane::console
