/*
 * Checks the text that progress templates render, with no terminal involved: whole stage-bar
 * lines, the reference spinner's frames, each placeholder key with its alignment and width, custom
 * bar and tick characters, cutting to a width, and the elapsed, duration, ETA and rate texts. Most
 * cases go through `render_line`, which calls `render_progress` and expects exactly one line.
 * Malformed templates go to `parse_template` and must raise a `FatalError` whose text names the
 * template and the reason. Expected bars are built cell by cell with `repeat`, so a count in a
 * case is the number of cells drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "console/progress_render.hpp"
#include "console/progress_style.hpp"
#include "console/stage_output.hpp"
#include "console/terminal.hpp"

namespace norvane::console {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Concatenates `count` copies of `cell`, so a count of zero gives an empty string. `cell` may be
// several bytes, as with multi-byte bar characters.
std::string repeat(std::string_view cell, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += cell;
  return out;
}

// Sets only position, length, elapsed time and rate; every other snapshot field keeps its default,
// so prefix, message and tick start empty or zero.
ProgressSnapshot bar_state(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed,
                           std::optional<double> rate) {
  return ProgressSnapshot{.position = position, .length = length, .elapsed = elapsed, .steps_per_second = rate};
}

// `width` left unset renders the whole line; with a width the line is cut, as the width test
// checks. The single-line expectation is a check only, so a multi-line frame still returns its
// first line after a failure is reported.
std::string render_line(const ProgressStyle& style, ProgressSnapshot snapshot, bool colors = false,
                        std::optional<std::size_t> width = std::nullopt) {
  const std::vector<std::string> lines = render_progress(style, snapshot, width, colors);
  EXPECT_EQ(lines.size(), 1u);
  return lines.front();
}

// One row of a stage-line table; `PrintTo` makes gtest print only the case name instead of the
// struct's bytes.
struct StageLineCase {
  const char* name;
  StageBar stage;
  ProgressSnapshot state;
  std::string expected;
  friend void PrintTo(const StageLineCase& c, std::ostream* os) { *os << c.name; }
};

class StageLines : public ::testing::TestWithParam<StageLineCase> {};

// The table's snapshots carry no prefix; it is filled from the stage here, so every expected line
// begins with that stage's own padded label.
TEST_P(StageLines, RenderWholeLines) {
  ProgressSnapshot state = GetParam().state;
  const std::string prefix(stage_bar_prefix(GetParam().stage));
  state.prefix = prefix;
  const std::string line = render_line(stage_bar_style(GetParam().stage), state);
  EXPECT_EQ(line, GetParam().expected);
}

// Every program bar as it is drawn: the stage's prefix, its progress characters and 35 cells at every
// position, full, empty, with a head and beyond its length.
INSTANTIATE_TEST_SUITE_P(
    ProgramTemplates, StageLines,
    ::testing::Values(
        // 35 × 1/3 = 11.67: eleven fill cells, the head, 23 cells to do; 2 steps at 0.5/s take 4 s.
        StageLineCase{"FilesOneThird", StageBar::SubtractionFiles, bar_state(1, 3, seconds(3723), 0.5),
                      "    Subtracting  [01:02:03] " + repeat("=", 11) + ">" + repeat("-", 23) +
                          "   1/3 files  4 seconds remaining"},
        StageLineCase{"FilesAtStart", StageBar::SubtractionFiles, bar_state(0, 120, milliseconds(400), 0.0),
                      "    Subtracting  [00:00:00] " + repeat("-", 35) + "   0/120 files  ? remaining"},
        StageLineCase{"FilesWideCount", StageBar::SubtractionFiles, bar_state(1234, 5000, seconds(59), 20.0),
                      "    Subtracting  [00:00:59] " + repeat("=", 8) + ">" + repeat("-", 26) +
                          " 1234/5000 files  3 minutes remaining"},
        StageLineCase{"FilesLengthZero", StageBar::SubtractionFiles, bar_state(0, 0, seconds(0), std::nullopt),
                      "    Subtracting  [00:00:00] " + repeat("=", 35) + "   0/0 files  0 seconds remaining"},
        StageLineCase{"ContigsExactCell", StageBar::ScanContigs, bar_state(1, 5, seconds(61), 1.0),
                      "    Scanning    [00:01:01] " + repeat("=", 7) + ">" + repeat("-", 27) +
                          "     1/5 contigs  4 seconds remaining"},
        StageLineCase{"ContigsBeyondLength", StageBar::ScanContigs, bar_state(9, 7, seconds(5), 2.0),
                      "    Scanning    [00:00:05] " + repeat("=", 35) + "     9/7 contigs  0 seconds remaining"},
        StageLineCase{"ContigsDone", StageBar::ScanContigs, bar_state(7, 7, seconds(90061), 2.0),
                      "    Scanning    [1d 01:01:01] " + repeat("=", 35) + "     7/7 contigs  0 seconds remaining"},
        StageLineCase{"ContigsAlmostDone", StageBar::ScanContigs, bar_state(999, 1000, seconds(10), 100.0),
                      "    Scanning    [00:00:10] " + repeat("=", 34) + ">   999/1000 contigs  0 seconds remaining"},
        StageLineCase{"PrimersHalf", StageBar::CheckPrimers, bar_state(500, 1000, seconds(25), 20.0),
                      "    Checking    [00:00:25] " + repeat("#", 17) + ">" + repeat("-", 17) +
                          "   500/1000 primers  25 seconds remaining  (20.0/s)"},
        StageLineCase{
            "PrimersSlow", StageBar::CheckPrimers, bar_state(3, 100000, seconds(7200), 0.25),
            "    Checking    [02:00:00] >" + repeat("-", 34) + "     3/100000 primers  5 days remaining  (0.25/s)"},
        StageLineCase{"PrimersUnknownRate", StageBar::CheckPrimers, bar_state(0, 4, seconds(0), std::nullopt),
                      "    Checking    [00:00:00] " + repeat("-", 35) + "     0/4 primers  ? remaining  (?/s)"},
        StageLineCase{"GenomesHalf", StageBar::SearchGenomes, bar_state(5, 10, seconds(30), 0.2),
                      "    Searching   [00:00:30] " + repeat("=", 17) + ">" + repeat("-", 17) +
                          "     5/10 genomes  25 seconds remaining"}),
    [](const auto& info) { return info.param.name; });

// Colour codes must wrap the bold prefix, the done part with its head, and the part still to do,
// while the counts and texts stay plain.
TEST(StageLines, StylesFollowTheTemplateWhenColoursAreOn) {
  // At 1234.4 steps/s the 500 remaining steps take about 0.41 s, which rounds to "0 seconds", and
  // the rate shows no decimals at this size.
  ProgressSnapshot state = bar_state(500, 1000, seconds(25), 1234.4);
  state.prefix = stage_bar_prefix(StageBar::CheckPrimers);
  EXPECT_EQ(render_line(stage_bar_style(StageBar::CheckPrimers), state, true),
            "    \x1b[1mChecking  \x1b[0m  [00:00:25] \x1b[32m" + repeat("#", 17) + ">\x1b[0m\x1b[37m" +
                repeat("-", 17) + "\x1b[0m   500/1000 primers  0 seconds remaining  (1234/s)");

  // With length zero the bar is full, so only the fill colour and a single reset are written.
  state = bar_state(0, 0, seconds(0), std::nullopt);
  state.prefix = stage_bar_prefix(StageBar::SubtractionFiles);
  EXPECT_EQ(render_line(stage_bar_style(StageBar::SubtractionFiles), state, true),
            "    \x1b[1mSubtracting\x1b[0m  [00:00:00] \x1b[36m" + repeat("=", 35) +
                "\x1b[0m   0/0 files  0 seconds remaining")
      << "a full bar writes no codes for an empty part still to do";

  // At position 0 no cell is done, so the whole bar sits inside the colour of the part still to do
  // and no fill code appears. The label's padding lies inside the bold span.
  state = bar_state(0, 10, seconds(0), std::nullopt);
  state.prefix = stage_bar_prefix(StageBar::ScanContigs);
  EXPECT_EQ(
      render_line(stage_bar_style(StageBar::ScanContigs), state, true),
      "    \x1b[1mScanning  \x1b[0m  [00:00:00] \x1b[34m" + repeat("-", 35) + "\x1b[0m     0/10 contigs  ? remaining");
}

// Four tick strings: the first three cycle while running and the fourth shows only once the
// spinner is finished.
TEST(ReferenceSpinner, CyclesThreeTicksAndEndsOnTheFourth) {
  const std::string message = "[1/3] Scanning reference for 21-mers...";
  ProgressSnapshot state{.message = message};
  std::vector<std::string> frames;
  // Ticks 0 to 4 give the frames -, \, |, -, \: tick 3 starts the cycle again instead of showing
  // the finishing tick.
  for (std::uint64_t tick = 0; tick < 5; ++tick) {
    state.tick = tick;
    frames.push_back(render_line(reference_spinner_style(), state));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"- " + message, "\\ " + message, "| " + message, "- " + message,
                                              "\\ " + message}));
  // A finished spinner draws the last tick whatever its tick count, with the new message; with
  // colours on, only the tick is coloured.
  state.finished = true;
  state.message = "done text";
  EXPECT_EQ(render_line(reference_spinner_style(), state), "/ done text");
  EXPECT_EQ(render_line(reference_spinner_style(), state, true), "\x1b[36m/\x1b[0m done text");
}

// One template and snapshot with the exact text it must render; `PrintTo` prints the case name
// only.
struct PlaceholderCase {
  const char* name;
  std::string template_text;
  ProgressSnapshot state;
  std::string expected;
  friend void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }
};

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

// Only the template is replaced, so the bar keeps the default bar's characters and width.
TEST_P(Placeholders, RenderTheirValues) {
  const ProgressStyle style = ProgressStyle::default_bar().with_template(GetParam().template_text);
  EXPECT_EQ(render_line(style, GetParam().state), GetParam().expected);
}

// Seven of ten, so the default 20-cell bar has 20 × 0.7 = 14 fill cells, the head and 5 cells to
// do; a centred "msg" in 8 cells gets 2 spaces before it and 3 after.
const ProgressSnapshot kSeven{.position = 7, .length = 10, .prefix = "pre", .message = "msg"};
// The escape codes count for no width, so padding this message to 4 cells adds only two spaces.
const ProgressSnapshot kStyledMessage{.message = "\x1b[1mab\x1b[0m"};

INSTANTIATE_TEST_SUITE_P(
    Keys, Placeholders,
    ::testing::Values(PlaceholderCase{"Literal", "just text", kSeven, "just text"},
                      PlaceholderCase{"EscapedBraces", "{{pos}} {pos}}}", kSeven, "{pos} 7}"},
                      PlaceholderCase{"PrefixAndMessage", "{prefix}:{msg}", kSeven, "pre:msg"},
                      PlaceholderCase{"RightAligned", "[{pos:>5}]", kSeven, "[    7]"},
                      PlaceholderCase{"LeftAligned", "[{pos:<5}]", kSeven, "[7    ]"},
                      PlaceholderCase{"WidthAloneAlignsLeft", "[{len:4}]", kSeven, "[10  ]"},
                      PlaceholderCase{"Centered", "[{msg:^8}]", kSeven, "[  msg   ]"},
                      PlaceholderCase{"WiderThanWidthIsKept", "[{msg:>2}]", kSeven, "[msg]"},
                      PlaceholderCase{"PaddingIgnoresEscapes", "[{msg:>4}]", kStyledMessage, "[  \x1b[1mab\x1b[0m]"},
                      PlaceholderCase{"SpinnerLength", "{pos}/{len} {eta}", ProgressSnapshot{.position = 3}, "3/? ?"},
                      PlaceholderCase{"DefaultBarWidth", "{bar}", kSeven, repeat("#", 14) + ">" + repeat("-", 5)},
                      PlaceholderCase{"SpinnerBarIsEmpty", "{bar:4}", ProgressSnapshot{}, "----"}),
    [](const auto& info) { return info.param.name; });

// With only two characters there is no head: 7/10 of 10 cells gives 7 fills, and 3/4 gives 7.5,
// drawn as 7, so part-filled cells are left empty.
TEST(Placeholders, TwoCharacterBarFillsWithoutHead) {
  const ProgressStyle style = ProgressStyle::default_bar().with_template("{bar:10}").with_progress_chars("#-");
  EXPECT_EQ(render_line(style, bar_state(7, 10, seconds(0), std::nullopt)), "#######---");
  EXPECT_EQ(render_line(style, bar_state(3, 4, seconds(0), std::nullopt)), "#######---");
}

TEST(Placeholders, ManyCharacterHeadMovesWithTheFraction) {
  // Ten cells over 30 steps: each step is a third of a cell, shown by heads a, b, c in turn.
  const ProgressStyle style = ProgressStyle::default_bar().with_template("{bar:10}").with_progress_chars("#abc-");
  std::vector<std::string> frames;
  for (std::uint64_t position : {0, 1, 2, 3, 4, 29, 30})
    frames.push_back(render_line(style, bar_state(position, 30, seconds(0), std::nullopt)));
  // The head shows the part of a cell already done: a for none, b for a third, c for two thirds.
  // Position 0 and a full bar show no head at all.
  EXPECT_EQ(frames, (std::vector<std::string>{"----------", "b---------", "c---------", "#a--------", "#b--------",
                                              "#########c", "##########"}));
}

TEST(Placeholders, MultiByteCharactersAreCells) {
  // Each of the three bar characters takes three bytes yet fills one cell: 1 of 2 over 4 cells
  // gives two fills, the head and one cell to do, 12 bytes in all.
  const ProgressStyle style =
      ProgressStyle::default_bar().with_template("{bar:4}").with_progress_chars("\xe2\x96\x88\xe2\x96\x8c\xe2\x96\x91");
  EXPECT_EQ(render_line(style, bar_state(1, 2, seconds(0), std::nullopt)),
            "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x8c\xe2\x96\x91");  // █ █ ▌ ░
}

// Without colours the line is plain ASCII, so cutting to a width must equal a byte prefix, and a
// width of the full size changes nothing.
TEST(Rendering, LinesAreCutToTheWidth) {
  ProgressSnapshot state = bar_state(5, 10, seconds(1), 5.0);
  state.prefix = stage_bar_prefix(StageBar::CheckPrimers);
  const ProgressStyle style = stage_bar_style(StageBar::CheckPrimers);
  const std::string full = render_line(style, state);
  for (std::size_t width : {0u, 1u, 30u, 79u}) {
    const std::string cut = render_line(style, state, false, width);
    EXPECT_EQ(cut, full.substr(0, width));
  }
  EXPECT_EQ(render_line(style, state, false, full.size()), full);
  // With colours on, the cut is measured by `display_width`, which ignores the escape codes, so
  // the coloured line holds 40 visible cells.
  const std::string colored_cut = render_line(style, state, true, 40);
  EXPECT_EQ(display_width(colored_cut), 40u);
  EXPECT_TRUE(colored_cut.ends_with("\x1b[0m")) << "a cut inside the coloured bar closes its style";
}

// A line feed in the message starts a new output line; only the first line carries the spinner
// tick, and each line is cut to the width on its own ("second line" to 8 cells). `render_progress`
// is called directly because `render_line` expects a single line.
TEST(Rendering, MessageLineFeedsGiveSeveralLines) {
  const ProgressStyle style = ProgressStyle::default_spinner();
  const ProgressSnapshot state{.message = "first\nsecond line"};
  EXPECT_EQ(render_progress(style, state, 8, false), (std::vector<std::string>{"- first", "second l"}));
}

// A template that must fail, with the reason that must follow the quoted template in the error
// text.
struct BadTemplateCase {
  const char* name;
  std::string text;
  std::string reason;
  friend void PrintTo(const BadTemplateCase& c, std::ostream* os) { *os << c.name; }
};

class BadTemplates : public ::testing::TestWithParam<BadTemplateCase> {};

// `FAIL()` records a failure if parsing succeeds; an exception of another type than `FatalError`
// is not caught here and gtest reports it instead.
TEST_P(BadTemplates, AreFatalWithTheReason) {
  try {
    parse_template(GetParam().text);
    FAIL() << "parsed";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.what()), "invalid progress template \"" + GetParam().text + "\": " + GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadTemplates,
    ::testing::Values(BadTemplateCase{"UnknownKey", "{wide_msg}", "unknown key \"wide_msg\""},
                      BadTemplateCase{"EmptyKey", "a {} b", "unknown key \"\""},
                      BadTemplateCase{"Unclosed", "{pos", "unclosed \"{\""},
                      BadTemplateCase{"StrayClose", "pos}", "unmatched \"}\""},
                      BadTemplateCase{"Nested", "{pos{len}}", "\"{\" inside a placeholder"},
                      BadTemplateCase{"UnknownStyle", "{msg:.purple}", "unknown style \"purple\""},
                      BadTemplateCase{"EmptyStyle", "{msg:.}", "unknown style \"\""},
                      BadTemplateCase{"AltStyleOffBar", "{msg:.red/blue}", "only the bar takes a second style"},
                      BadTemplateCase{"BadAltStyle", "{bar:.red/sky}", "unknown style \"sky\""},
                      BadTemplateCase{"BarAlignment", "{bar:>35}", "the bar takes no alignment"},
                      BadTemplateCase{"Garbage", "{pos:>5x}", "unexpected \"x\" in a placeholder"},
                      BadTemplateCase{"HugeWidth", "{pos:123456}", "width \"123456\" is too large"}),
    [](const auto& info) { return info.param.name; });

// A bar needs at least two progress characters, since two ("#-") are accepted above; a spinner
// with a single tick string is refused.
TEST(ProgressStyleSettings, RejectTooFewCharactersOrTicks) {
  EXPECT_THROW(ProgressStyle::default_bar().with_progress_chars("="), FatalError);
  EXPECT_THROW(ProgressStyle::default_bar().with_progress_chars(""), FatalError);
  EXPECT_THROW(ProgressStyle::default_spinner().with_tick_strings({"/"}), FatalError);
}

struct ElapsedCase {
  std::chrono::nanoseconds elapsed;
  const char* expected;
};

// Elapsed time is cut to whole seconds (59 999 ms gives 59), a day count is added from 86 400 s
// on, and negative times show zero. For 3 × 86400 + 14706 s: 14706 = 4 × 3600 + 5 × 60 + 6, giving
// "3d 04:05:06".
TEST(TimeTexts, ElapsedPrecise) {
  const std::vector<ElapsedCase> cases = {
      {seconds(0), "00:00:00"},
      {milliseconds(59999), "00:00:59"},
      {seconds(60), "00:01:00"},
      {seconds(3600), "01:00:00"},
      {seconds(86399), "23:59:59"},
      {seconds(86400), "1d 00:00:00"},
      {seconds(3 * 86400 + 14706), "3d 04:05:06"},
      {seconds(-5), "00:00:00"},
  };
  for (const ElapsedCase& c : cases) EXPECT_EQ(format_elapsed_precise(c.elapsed), c.expected) << c.expected;
}

struct DurationCase {
  double seconds;
  const char* expected;
};

// The seconds are rounded first (0.4 to 0, 0.6 to 1), then the largest unit that holds at least
// two of itself is chosen and the count in it rounded: 119.6 s rounds to 120 s, which is "2
// minutes", while 7199 s stays under two hours and gives 7199 / 60 = 119.98, "120 minutes". A year
// is 365 days here, since 730 days give "2 years". Huge inputs stop at a bounded count.
TEST(TimeTexts, DurationWords) {
  const double day = 86400;
  const std::vector<DurationCase> cases = {
      {0, "0 seconds"},         {0.4, "0 seconds"},     {0.6, "1 second"},         {1.49, "1 second"},
      {2, "2 seconds"},         {119.4, "119 seconds"}, {119.6, "2 minutes"},      {150, "3 minutes"},
      {7199, "120 minutes"},    {7200, "2 hours"},      {2 * day - 1, "48 hours"}, {2 * day, "2 days"},
      {13 * day, "13 days"},    {14 * day, "2 weeks"},  {729 * day, "104 weeks"},  {730 * day, "2 years"},
      {1e30, "31709792 years"}, {-3, "0 seconds"},
  };
  for (const DurationCase& c : cases)
    EXPECT_EQ(format_duration_words(std::chrono::duration<double>(c.seconds)), c.expected) << c.seconds;
}

// With no steps left the ETA is "0 seconds" even with no rate; an unknown or zero rate otherwise
// gives "?". Else the first argument is divided by the rate: 10 at 2/s gives 5 seconds.
TEST(TimeTexts, EtaAndRate) {
  EXPECT_EQ(format_eta(0, std::nullopt), "0 seconds");
  EXPECT_EQ(format_eta(10, std::nullopt), "?");
  EXPECT_EQ(format_eta(10, 0.0), "?");
  EXPECT_EQ(format_eta(10, 2.0), "5 seconds");
  EXPECT_EQ(format_eta(1, 1.0), "1 second");
  EXPECT_EQ(format_eta(1, 1e-300), "31709792 years");

  // The rate keeps two decimals below 10, one below 100 and none above, with the band chosen after
  // rounding: 9.996 becomes "10.0/s", not "10.00/s", and 99.96 becomes "100/s".
  EXPECT_EQ(format_rate(std::nullopt), "?/s");
  EXPECT_EQ(format_rate(0.0), "0.00/s");
  EXPECT_EQ(format_rate(1.234), "1.23/s");
  EXPECT_EQ(format_rate(9.996), "10.0/s");
  EXPECT_EQ(format_rate(12.34), "12.3/s");
  EXPECT_EQ(format_rate(99.96), "100/s");
  EXPECT_EQ(format_rate(1234.4), "1234/s");
}

}  // namespace
}  // namespace norvane::console
