// The look of a progress bar or spinner: a parsed line template, bar characters and spinner frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/style.hpp"

namespace norvane::console {

// What a placeholder shows.
enum class TemplateKey : std::uint8_t {
  Prefix,          // prefix: the prefix text
  Message,         // msg: the message text
  Spinner,         // spinner: the current tick string
  ElapsedPrecise,  // elapsed_precise: [Nd ]HH:MM:SS since the bar was created
  Bar,             // bar: the bar cells
  Position,        // pos
  Length,          // len
  Eta,             // eta: estimated time still needed
  PerSec,          // per_sec: current rate, "/s" appended
};

enum class Alignment : std::uint8_t { Left, Center, Right };

// One piece of a template: literal text, or a placeholder with its options
// "{key[:[<|^|>][width][.style[/alt_style]]]}". Other keys are padded to the width with spaces. For
// `bar` the width is the number of cells (no alignment), and only `bar` takes the alternative style,
// which colours the part still to do.
struct TemplatePart {
  std::string literal;  // set for literal parts
  std::optional<TemplateKey> key;
  Alignment alignment = Alignment::Left;
  std::optional<std::size_t> width;
  std::optional<Style> style;
  std::optional<Style> alt_style;

  friend bool operator==(const TemplatePart&, const TemplatePart&) = default;
};

// Parses a template: literal text with placeholders in braces; "{{" and "}}" stand for single
// braces. A template that does not parse is a programming error: internal fatal error
// "invalid progress template \"{text}\": {reason}".
std::vector<TemplatePart> parse_template(std::string_view text);

class ProgressStyle {
 public:
  static constexpr std::size_t kDefaultBarWidth = 20;

  // "{bar:40} {pos}/{len}" drawn with "#>-".
  static ProgressStyle default_bar();
  // "{spinner} {msg}" with the frames "-", "\", "|" and "/" (the last one once finished).
  static ProgressStyle default_spinner();

  // A copy with the template replaced (see parse_template).
  ProgressStyle with_template(std::string_view text) const;
  // A copy with the bar characters replaced, one per character of the text: the first fills, the
  // last marks what is still to do, those between are the moving head. At least two characters.
  ProgressStyle with_progress_chars(std::string_view chars) const;
  // A copy with the spinner frames replaced: the last is shown once finished, the others are cycled
  // while running. At least two.
  ProgressStyle with_tick_strings(std::vector<std::string> ticks) const;

  const std::vector<TemplatePart>& parts() const { return parts_; }
  const std::vector<std::string>& progress_chars() const { return progress_chars_; }
  const std::vector<std::string>& tick_strings() const { return tick_strings_; }

 private:
  ProgressStyle() = default;

  std::vector<TemplatePart> parts_;
  std::vector<std::string> progress_chars_;
  std::vector<std::string> tick_strings_;
};

}  // namespace norvane::console
