// Styled terminal text: ANSI colours and attributes, and the per-stream decision whether to use them.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::console {

enum class Color : std::uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// Codes as the terminal knows them; a style writes its attributes in ascending order of code.
enum class Attribute : std::uint8_t {
  Bold = 1,
  Dim = 2,
  Italic = 3,
  Underlined = 4,
  Blink = 5,
  BlinkFast = 6,
  Reverse = 7,
  Hidden = 8,
  StrikeThrough = 9,
};

enum class Stream : std::uint8_t { Stdout, Stderr };

// How a colour is given: none, one of the eight basic colours, or an index of the 256-colour palette.
struct ColorValue {
  enum class Kind : std::uint8_t { None, Basic, Indexed };
  Kind kind = Kind::None;
  std::uint8_t value = 0;  // the basic colour's number 0..7, or the palette index
  bool bright = false;     // basic colours only

  friend constexpr bool operator==(const ColorValue&, const ColorValue&) = default;
};

// A plain value describing how text looks. Every setter returns a changed copy, so styles read as
// chains: Style().cyan().bold().
class Style {
 public:
  enum class Force : std::uint8_t { Auto, Always, Never };

  constexpr Style() = default;

  constexpr Style fg(Color color) const { return with_fg({ColorValue::Kind::Basic, index(color), fg_.bright}); }
  constexpr Style bg(Color color) const { return with_bg({ColorValue::Kind::Basic, index(color), bg_.bright}); }
  constexpr Style color256(std::uint8_t palette_index) const {
    return with_fg({ColorValue::Kind::Indexed, palette_index, false});
  }
  constexpr Style on_color256(std::uint8_t palette_index) const {
    return with_bg({ColorValue::Kind::Indexed, palette_index, false});
  }
  // The bright variant of the basic foreground (or background) colour.
  constexpr Style bright() const {
    Style s = *this;
    s.fg_.bright = true;
    return s;
  }
  constexpr Style on_bright() const {
    Style s = *this;
    s.bg_.bright = true;
    return s;
  }

  constexpr Style black() const { return fg(Color::Black); }
  constexpr Style red() const { return fg(Color::Red); }
  constexpr Style green() const { return fg(Color::Green); }
  constexpr Style yellow() const { return fg(Color::Yellow); }
  constexpr Style blue() const { return fg(Color::Blue); }
  constexpr Style magenta() const { return fg(Color::Magenta); }
  constexpr Style cyan() const { return fg(Color::Cyan); }
  constexpr Style white() const { return fg(Color::White); }
  constexpr Style on_black() const { return bg(Color::Black); }
  constexpr Style on_red() const { return bg(Color::Red); }
  constexpr Style on_green() const { return bg(Color::Green); }
  constexpr Style on_yellow() const { return bg(Color::Yellow); }
  constexpr Style on_blue() const { return bg(Color::Blue); }
  constexpr Style on_magenta() const { return bg(Color::Magenta); }
  constexpr Style on_cyan() const { return bg(Color::Cyan); }
  constexpr Style on_white() const { return bg(Color::White); }

  constexpr Style attr(Attribute attribute) const {
    Style s = *this;
    s.attributes_ = static_cast<std::uint16_t>(s.attributes_ | (1u << static_cast<unsigned>(attribute)));
    return s;
  }
  constexpr Style bold() const { return attr(Attribute::Bold); }
  constexpr Style dim() const { return attr(Attribute::Dim); }
  constexpr Style italic() const { return attr(Attribute::Italic); }
  constexpr Style underlined() const { return attr(Attribute::Underlined); }
  constexpr Style blink() const { return attr(Attribute::Blink); }
  constexpr Style blink_fast() const { return attr(Attribute::BlinkFast); }
  constexpr Style reverse() const { return attr(Attribute::Reverse); }
  constexpr Style hidden() const { return attr(Attribute::Hidden); }
  constexpr Style strikethrough() const { return attr(Attribute::StrikeThrough); }

  // Colours on (true) or off (false) whatever the stream's decision.
  constexpr Style force_styling(bool on) const {
    Style s = *this;
    s.force_ = on ? Force::Always : Force::Never;
    return s;
  }
  // Whose colour decision applies when nothing is forced; standard output by default.
  constexpr Style for_stream(Stream stream) const {
    Style s = *this;
    s.stream_ = stream;
    return s;
  }

  // Parses dotted style words as templates write them: "cyan.bold", "on_blue", "214", "on_17",
  // "bright", "on_bright", the attribute names. Nothing for an empty text or an unknown word.
  static std::optional<Style> from_dotted(std::string_view words);

  constexpr const ColorValue& foreground() const { return fg_; }
  constexpr const ColorValue& background() const { return bg_; }
  constexpr bool has(Attribute attribute) const { return (attributes_ >> static_cast<unsigned>(attribute)) & 1u; }
  constexpr Force force() const { return force_; }
  constexpr Stream stream() const { return stream_; }

  // Whether this style writes escape codes now: the forced choice, else its stream's decision.
  bool colors_on() const;
  // The text wrapped in this style's escape codes when `colors` is true; the bare text otherwise.
  std::string paint(std::string_view text, bool colors) const;
  // Appends what paint returns.
  void paint_into(std::string& out, std::string_view text, bool colors) const;

  friend constexpr bool operator==(const Style&, const Style&) = default;

 private:
  static constexpr std::uint8_t index(Color color) { return static_cast<std::uint8_t>(color); }
  constexpr Style with_fg(ColorValue color) const {
    Style s = *this;
    s.fg_ = color;
    return s;
  }
  constexpr Style with_bg(ColorValue color) const {
    Style s = *this;
    s.bg_ = color;
    return s;
  }

  ColorValue fg_;
  ColorValue bg_;
  std::uint16_t attributes_ = 0;  // bit n set: attribute with code n
  Force force_ = Force::Auto;
  Stream stream_ = Stream::Stdout;
};

// A value (text or integer) together with the style it is shown in.
class StyledObject {
 public:
  StyledObject(std::string_view text, Style style = {}) : text_(text), style_(style) {}
  StyledObject(const char* text, Style style = {}) : text_(text), style_(style) {}
  StyledObject(const std::string& text, Style style = {}) : text_(text), style_(style) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) StyledObject(T number, Style style = {})
      : text_(std::to_string(number)), style_(style) {}

  const std::string& text() const { return text_; }
  const Style& style() const { return style_; }

  // Rendered by the style's own decision (forced, or its stream's colour setting).
  std::string render() const { return style_.paint(text_, style_.colors_on()); }
  // Rendered with colours on or off as given.
  std::string render(bool colors) const { return style_.paint(text_, colors); }

 private:
  std::string text_;
  Style style_;
};

template <class T>
StyledObject styled(T&& value, Style style) {
  return StyledObject(std::forward<T>(value), style);
}

// The pattern with each "{}" replaced, in order, by the next value rendered by its own style's
// decision. Every other character is copied as it is. A count of values that does not match the
// count of "{}" is a programming error (internal fatal error).
std::string format_text(std::string_view pattern, std::initializer_list<StyledObject> values);

// What the colour decision looks at. An environment variable that is not set is nothing.
struct ColorEnvironment {
  bool is_terminal = false;
  std::optional<std::string_view> no_color = std::nullopt;
  std::optional<std::string_view> term = std::nullopt;
  std::optional<std::string_view> clicolor = std::nullopt;
  std::optional<std::string_view> clicolor_force = std::nullopt;
};

// Colours are on for a terminal when NO_COLOR is unset, TERM is set and not "dumb", and CLICOLOR is
// not "0" (unset counts as "1"); CLICOLOR_FORCE set to anything but "0" turns them on regardless.
bool decide_colors(const ColorEnvironment& environment);

// The stream's descriptor and the process environment, read now.
ColorEnvironment current_color_environment(Stream stream);

// The decision for the stream, made on first use in the process and remembered from then on.
bool colors_enabled(Stream stream);

}  // namespace norvane::console
