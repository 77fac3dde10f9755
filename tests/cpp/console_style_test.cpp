/*
 * Tests the console styling layer from several sides. Styles are turned into escape codes or
 * parsed from dotted words, and the colour switch is decided from the terminal and the environment
 * and then cached for each stream. Placeholder text is filled with styled values, text is written
 * to descriptor 1 with fatal errors on failure, and visible text is measured or cut in terminal
 * columns. Tests that call setenv change the whole process, so the decision tests need a fresh
 * process per case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>

#include "common/fatal_error.hpp"
#include "console/stage_output.hpp"
#include "console/style.hpp"
#include "console/terminal.hpp"

namespace norvane::console {
namespace {

// The name serves both as the gtest case name and, through PrintTo, as what failures print, so raw
// escape bytes never appear in test names.
struct PaintCase {
  const char* name;
  Style style;
  std::string text;
  std::string expected;
  friend void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }
};

class PaintCases : public ::testing::TestWithParam<PaintCase> {};

// The second argument of paint decides on its own whether codes are written; false must give back
// the text byte for byte.
TEST_P(PaintCases, WritesTheEscapeCodesInOrder) {
  EXPECT_EQ(GetParam().style.paint(GetParam().text, true), GetParam().expected);
  EXPECT_EQ(GetParam().style.paint(GetParam().text, false), GetParam().text) << "colours off: text only";
}

// Codes come out in a fixed order whatever the call order: foreground, then background, then
// attributes in rising code number, and the reset always comes last. Calling bright before or
// after the colour turns a basic colour into a palette code. Even empty text gets the opening code
// and the reset.
INSTANTIATE_TEST_SUITE_P(
    Styles, PaintCases,
    ::testing::Values(
        PaintCase{"StepLabel", kStepLabelStyle, "[2/3]", "\x1b[36m\x1b[1m[2/3]\x1b[0m"},
        PaintCase{"NoStyle", Style(), "plain", "plain"},
        PaintCase{"Done", kDoneStyle, "Done.", "\x1b[32m\x1b[1mDone.\x1b[0m"},
        PaintCase{"Count", kCountStyle, "42", "\x1b[37m\x1b[1m42\x1b[0m"},
        PaintCase{"Path", kPathStyle, "out.txt", "\x1b[36mout.txt\x1b[0m"},
        PaintCase{"Warning", kWarningStyle, "WARNING", "\x1b[33m\x1b[1mWARNING\x1b[0m"},
        PaintCase{"BoldOnly", kEmphasisStyle, "21", "\x1b[1m21\x1b[0m"},
        PaintCase{"BrightForeground", Style().red().bright(), "x", "\x1b[38;5;9mx\x1b[0m"},
        PaintCase{"BrightBeforeColour", Style().bright().white(), "x", "\x1b[38;5;15mx\x1b[0m"},
        PaintCase{"PaletteForeground", Style().color256(214), "x", "\x1b[38;5;214mx\x1b[0m"},
        PaintCase{"Background", Style().on_blue(), "x", "\x1b[44mx\x1b[0m"},
        PaintCase{"BrightBackground", Style().on_blue().on_bright(), "x", "\x1b[48;5;12mx\x1b[0m"},
        PaintCase{"PaletteBackground", Style().on_color256(17), "x", "\x1b[48;5;17mx\x1b[0m"},
        PaintCase{"ForegroundBackgroundAttributes", Style().underlined().on_black().bold().magenta(), "x",
                  "\x1b[35m\x1b[40m\x1b[1m\x1b[4mx\x1b[0m"},
        PaintCase{"AttributesInCodeOrder",
                  Style().strikethrough().hidden().reverse().blink_fast().blink().underlined().italic().dim().bold(),
                  "x", "\x1b[1m\x1b[2m\x1b[3m\x1b[4m\x1b[5m\x1b[6m\x1b[7m\x1b[8m\x1b[9mx\x1b[0m"},
        PaintCase{"EmptyText", Style().green(), "", "\x1b[32m\x1b[0m"}),
    [](const auto& info) { return info.param.name; });

// An expected value of nullopt means from_dotted must reject the words.
struct DottedCase {
  const char* words;
  std::optional<Style> expected;
  friend void PrintTo(const DottedCase& c, std::ostream* os) { *os << c.words; }
};

class DottedCases : public ::testing::TestWithParam<DottedCase> {};

TEST_P(DottedCases, ParsesTemplateStyleWords) { EXPECT_EQ(Style::from_dotted(GetParam().words), GetParam().expected); }

// The rows show that word order does not change the result and that a bare number picks a palette
// foreground while on_ and a number picks a palette background. Input is rejected when it is
// empty, ends in a dot, uses an unknown word, has a palette number of 256, is a bare on_, or is
// capitalised, so matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Words, DottedCases,
    ::testing::Values(DottedCase{"bold", Style().bold()}, DottedCase{"cyan", Style().cyan()},
                      DottedCase{"cyan.bold", Style().cyan().bold()}, DottedCase{"bold.cyan", Style().cyan().bold()},
                      DottedCase{"on_blue.white", Style().white().on_blue()}, DottedCase{"214", Style().color256(214)},
                      DottedCase{"on_17", Style().on_color256(17)}, DottedCase{"red.bright", Style().red().bright()},
                      DottedCase{"on_red.on_bright", Style().on_red().on_bright()},
                      DottedCase{"blink_fast.strikethrough", Style().blink_fast().strikethrough()},
                      DottedCase{"", std::nullopt}, DottedCase{"bold.", std::nullopt},
                      DottedCase{"purple", std::nullopt}, DottedCase{"256", std::nullopt},
                      DottedCase{"on_", std::nullopt}, DottedCase{"Bold", std::nullopt}));

// colors is the result decide_colors must give for the environment.
struct DecisionCase {
  const char* name;
  ColorEnvironment environment;
  bool colors;
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class DecisionCases : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionCases, DecidesFromTerminalAndEnvironment) {
  EXPECT_EQ(decide_colors(GetParam().environment), GetParam().colors);
}

// The baseline is a terminal with an ordinary TERM, and every other field keeps its default. Each
// row below changes only what it names.
constexpr auto kTerminal = ColorEnvironment{.is_terminal = true, .term = "xterm-256color"};
// Takes the environment by value, lets the lambda edit the copy, and returns it, so the constexpr
// baseline stays unchanged.
constexpr ColorEnvironment with(ColorEnvironment environment, auto change) {
  change(environment);
  return environment;
}

// NO_COLOR turns colours off whenever it is present, even when empty. TERM turns them off when it
// is unset or dumb, but an empty TERM does not. CLICOLOR turns them off only when it is 0.
// CLICOLOR_FORCE with any value but 0 turns colours on without a terminal and beats all the other
// variables, while a force of 0 acts as if unset.
INSTANTIATE_TEST_SUITE_P(
    Table, DecisionCases,
    ::testing::Values(DecisionCase{"TerminalWithTerm", kTerminal, true},
                      DecisionCase{"NotATerminal", with(kTerminal, [](auto& e) { e.is_terminal = false; }), false},
                      DecisionCase{"NoColorSet", with(kTerminal, [](auto& e) { e.no_color = "1"; }), false},
                      DecisionCase{"NoColorEmpty", with(kTerminal, [](auto& e) { e.no_color = ""; }), false},
                      DecisionCase{"TermUnset", with(kTerminal, [](auto& e) { e.term.reset(); }), false},
                      DecisionCase{"TermDumb", with(kTerminal, [](auto& e) { e.term = "dumb"; }), false},
                      DecisionCase{"TermEmpty", with(kTerminal, [](auto& e) { e.term = ""; }), true},
                      DecisionCase{"CliColorZero", with(kTerminal, [](auto& e) { e.clicolor = "0"; }), false},
                      DecisionCase{"CliColorOne", with(kTerminal, [](auto& e) { e.clicolor = "1"; }), true},
                      DecisionCase{"CliColorEmpty", with(kTerminal, [](auto& e) { e.clicolor = ""; }), true},
                      DecisionCase{"ForceOnFile", ColorEnvironment{.clicolor_force = "1"}, true},
                      DecisionCase{"ForceEmptyOnFile", ColorEnvironment{.clicolor_force = ""}, true},
                      DecisionCase{"ForceZeroOnFile", ColorEnvironment{.clicolor_force = "0"}, false},
                      DecisionCase{"ForceZeroOnTerminal", with(kTerminal, [](auto& e) { e.clicolor_force = "0"; }),
                                   true},
                      DecisionCase{"ForceBeatsNoColorAndDumb",
                                   with(kTerminal,
                                        [](auto& e) {
                                          e.no_color = "1";
                                          e.term = "dumb";
                                          e.clicolor = "0";
                                          e.clicolor_force = "yes";
                                        }),
                                   true}),
    [](const auto& info) { return info.param.name; });

// The variables are set and cleared before reading. An empty NO_COLOR must come back as an empty
// value rather than nullopt, and an unset CLICOLOR must come back as nullopt. is_terminal is
// compared with isatty, so the test passes with or without a terminal on stderr.
TEST(ColorEnvironment, ReadsTheVariablesAndTheDescriptor) {
  ASSERT_EQ(setenv("NO_COLOR", "", 1), 0);
  ASSERT_EQ(setenv("TERM", "vt100", 1), 0);
  ASSERT_EQ(unsetenv("CLICOLOR"), 0);
  ASSERT_EQ(setenv("CLICOLOR_FORCE", "0", 1), 0);
  const ColorEnvironment environment = current_color_environment(Stream::Stderr);
  EXPECT_EQ(environment.is_terminal, isatty(STDERR_FILENO) == 1);
  EXPECT_EQ(environment.no_color, std::optional<std::string_view>(""));
  EXPECT_EQ(environment.term, std::optional<std::string_view>("vt100"));
  EXPECT_EQ(environment.clicolor, std::nullopt);
  EXPECT_EQ(environment.clicolor_force, std::optional<std::string_view>("0"));
}

// Each test case runs in a process of its own, so the decisions below are the process's first.
TEST(ColorDecision, IsMadeOncePerStreamAndKept) {
  // Standard output is queried first while forced on, so every later change to the environment
  // must leave its answer alone.
  ASSERT_EQ(setenv("CLICOLOR_FORCE", "1", 1), 0);
  EXPECT_TRUE(colors_enabled(Stream::Stdout));
  ASSERT_EQ(unsetenv("CLICOLOR_FORCE"), 0);
  ASSERT_EQ(setenv("NO_COLOR", "1", 1), 0);
  EXPECT_TRUE(colors_enabled(Stream::Stdout)) << "standard output keeps its first decision";
  // Standard error is first queried only now, with NO_COLOR set and force gone, so it decides off.
  EXPECT_FALSE(colors_enabled(Stream::Stderr)) << "standard error decides on its own first use";
  ASSERT_EQ(setenv("CLICOLOR_FORCE", "1", 1), 0);
  // Forcing again after the decision does not reach standard error's cached answer.
  EXPECT_FALSE(colors_enabled(Stream::Stderr));
}

// The setup gives the two streams opposite cached decisions, so each line below shows which
// decision a style consults.
TEST(ColorDecision, StylesFollowTheirStreamUnlessForced) {
  ASSERT_EQ(setenv("CLICOLOR_FORCE", "1", 1), 0);
  ASSERT_TRUE(colors_enabled(Stream::Stdout));
  ASSERT_EQ(unsetenv("CLICOLOR_FORCE"), 0);
  ASSERT_EQ(setenv("NO_COLOR", "1", 1), 0);
  ASSERT_FALSE(colors_enabled(Stream::Stderr));

  // A style with no stream named follows standard output, which is on here.
  EXPECT_EQ(styled("[2/3]", kStepLabelStyle).render(), "\x1b[36m\x1b[1m[2/3]\x1b[0m");
  // Naming standard error makes the style use that stream's off decision.
  EXPECT_EQ(styled("x", Style().bold().for_stream(Stream::Stderr)).render(), "x");
  // force_styling overrides the stream decision in both directions, as this line and the next
  // show.
  EXPECT_EQ(styled("x", Style().bold().force_styling(false)).render(), "x");
  EXPECT_EQ(styled("x", Style().bold().for_stream(Stream::Stderr).force_styling(true)).render(), "\x1b[1mx\x1b[0m");
}

TEST(FormatText, FillsPlaceholdersWithRenderedValues) {
  // Forcing makes the expected bytes hold whatever the streams decided in this process.
  const Style bold_cyan = kStepLabelStyle.force_styling(true);
  const Style bold = kEmphasisStyle.force_styling(true);
  EXPECT_EQ(format_text("\n{} Subtracting k-mers  --  {} comparison file(s)  |  {} thread(s)\n",
                        {styled("[2/3]", bold_cyan), styled(std::size_t{12}, bold), styled(0u, bold)}),
            "\n\x1b[36m\x1b[1m[2/3]\x1b[0m Subtracting k-mers  --  \x1b[1m12\x1b[0m comparison file(s)  |  "
            "\x1b[1m0\x1b[0m thread(s)\n");
  // Arguments of mixed types are rendered as text; the largest 64-bit value keeps all its digits,
  // and -5 after a literal dash gives two dashes.
  EXPECT_EQ(format_text("{}-{}: {} {}", {std::uint64_t{18446744073709551615u}, -5, "text", std::string("s")}),
            "18446744073709551615--5: text s");
  // Only an exact {} pair is a placeholder, so lone braces and {single} pass through. No
  // placeholders with no arguments is not an error.
  EXPECT_EQ(format_text("no placeholders, {single} braces }{", {}), "no placeholders, {single} braces }{");
}

// A count mismatch in either direction, too few or too many arguments, throws FatalError.
TEST(FormatText, CountMismatchIsFatal) {
  EXPECT_THROW(format_text("{} and {}", {1}), FatalError);
  EXPECT_THROW(format_text("{}", {1, 2}), FatalError);
}

// Only stages 1 to 3 are valid, and the label text is the stage over 3.
TEST(StepLabel, NamesTheThreeStages) {
  EXPECT_EQ(step_label(1).text(), "[1/3]");
  EXPECT_EQ(step_label(3).text(), "[3/3]");
  EXPECT_EQ(step_label(2).style(), kStepLabelStyle);
  EXPECT_THROW(step_label(4), FatalError);
  EXPECT_THROW(step_label(0), FatalError);
}

// Points descriptor 1 elsewhere for the life of the object; gtest's own output goes there too.
class StdoutRedirect {
 public:
  // saved_ duplicates the real descriptor 1 before it is replaced, so the destructor can put it
  // back. The flush sends stdio's buffered bytes to the old target first. A negative target leaves
  // descriptor 1 closed. The target itself stays owned by the caller.
  explicit StdoutRedirect(int target) : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    if (target < 0)
      close(STDOUT_FILENO);
    else
      dup2(target, STDOUT_FILENO);
  }
  // The flush runs again so buffered bytes reach the redirected target before descriptor 1 is
  // restored and the saved copy released.
  ~StdoutRedirect() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Reads until read returns 0 at end of file or -1. On a non-blocking empty pipe the -1 comes from
// EAGAIN, so the loop ends quietly and returns what it has.
std::string read_available(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(PrintStdout, WritesTheWholeTextToDescriptorOne) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The text is sent in two writes with a drain of the pipe between them. Comparing the joined
  // result shows that nothing is lost or reordered.
  const std::string text = "      Loaded " + std::string(20000, '7') + " target sequence(s) from disk\n";
  std::string received;
  {
    StdoutRedirect redirect(pipe_fds[1]);
    // Once this copy is closed, descriptor 1 is the pipe's only writer, so restoring stdout at the
    // end of the scope gives the reader end of file.
    close(pipe_fds[1]);
    // Without O_NONBLOCK the first drain would wait forever, because a writer is still open.
    ASSERT_EQ(fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
    print_stdout(text.substr(0, 10000));  // fits in the pipe
    received = read_available(pipe_fds[0]);
    print_stdout(text.substr(10000));
  }
  // The redirect is gone and no writer remains, so this drain stops at end of file after the
  // second half.
  received += read_available(pipe_fds[0]);
  close(pipe_fds[0]);
  EXPECT_EQ(received, text);
}

// Writing to a closed descriptor 1 must be treated as done rather than raising an error.
TEST(PrintStdout, ClosedDescriptorCountsAsWritten) {
  StdoutRedirect redirect(-1);
  EXPECT_NO_THROW(print_stdout("nobody reads this\n"));
}

// Writes to /dev/full fail with ENOSPC. The message holds the system text and errno. The catch is
// inside the scope, so stdout is restored before gtest reports, and the message stays empty if
// nothing is thrown.
TEST(PrintStdout, FailedWriteIsFatalWithTheSystemError) {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full on this machine";
  std::string message;
  {
    StdoutRedirect redirect(full);
    try {
      print_stdout("lost\n");
    } catch (const FatalError& error) {
      message = error.what();
    }
  }
  close(full);
  EXPECT_EQ(message, "failed printing to stdout: No space left on device (os error 28)");
}

TEST(PrintStdout, BrokenPipeIsFatal) {
  signal(SIGPIPE, SIG_IGN);  // as under Python, which ignores it
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // With the read end closed, the write fails with EPIPE, and because SIGPIPE is ignored it
  // returns an error instead of ending the process.
  close(pipe_fds[0]);
  std::string message;
  {
    StdoutRedirect redirect(pipe_fds[1]);
    try {
      print_stdout("lost\n");
    } catch (const FatalError& error) {
      message = error.what();
    }
  }
  close(pipe_fds[1]);
  EXPECT_EQ(message, "failed printing to stdout: Broken pipe (os error 32)");
}

struct WidthCase {
  const char* name;
  std::string text;
  std::size_t columns;
  friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }
};

class WidthCases : public ::testing::TestWithParam<WidthCase> {};

// Escape sequences and combining marks take no columns, wide characters and the emoji take two
// each, and a stray invalid byte counts as one column.
TEST_P(WidthCases, CountsTerminalColumns) { EXPECT_EQ(display_width(GetParam().text), GetParam().columns); }

INSTANTIATE_TEST_SUITE_P(Texts, WidthCases,
                         ::testing::Values(WidthCase{"Empty", "", 0}, WidthCase{"Ascii", "[2/3] Done.", 11},
                                           WidthCase{"EscapeCodesTakeNothing", "\x1b[36m\x1b[1m[2/3]\x1b[0m", 5},
                                           WidthCase{"PaletteCode", "\x1b[38;5;214mx\x1b[0m", 1},
                                           WidthCase{"TwoByteCharacters", "\xc3\xa9t\xc3\xa9", 3},      // été
                                           WidthCase{"CombiningMark", "e\xcc\x81", 1},                  // e + U+0301
                                           WidthCase{"WideCharacters", "\xe6\x97\xa5\xe6\x9c\xac", 4},  // 日本
                                           WidthCase{"Emoji", "\xf0\x9f\xa7\xac", 2},                   // U+1F9EC
                                           WidthCase{"BarCells", "\xe2\x96\x88\xe2\x96\x91", 2},        // █░
                                           WidthCase{"StrayByte", "a\xffz", 3}),
                         [](const auto& info) { return info.param.name; });

struct FitCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::string expected;
  friend void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
};

class FitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitCases, CutsToTheWidth) { EXPECT_EQ(fit_to_width(GetParam().text, GetParam().width), GetParam().expected); }

// Cutting keeps at most width columns and adds a reset only if an escape code was kept before the
// cut. Codes after the last kept column are dropped. A wide character that would cross the width
// ends the text there, so a later narrow z is not taken. Multi-byte characters are never split.
INSTANTIATE_TEST_SUITE_P(
    Texts, FitCases,
    ::testing::Values(FitCase{"Fits", "abcdef", 6, "abcdef"}, FitCase{"Cut", "abcdef", 4, "abcd"},
                      FitCase{"ZeroWidth", "abc", 0, ""},
                      FitCase{"StyledFitsUnchanged", "\x1b[1mab\x1b[0m", 2, "\x1b[1mab\x1b[0m"},
                      FitCase{"CutInsideStyle", "\x1b[1mabcd\x1b[0m", 2, "\x1b[1mab\x1b[0m"},
                      FitCase{"CutAfterStyleEnded", "\x1b[1ma\x1b[0mbcd", 2, "\x1b[1ma\x1b[0mb\x1b[0m"},
                      FitCase{"StyleAfterCutIsDropped", "abc\x1b[1mdef\x1b[0m", 3, "abc"},
                      FitCase{"WideCharacterDoesNotFitHalf", "a\xe6\x97\xa5z", 2, "a"},
                      FitCase{"MultiByteKeptWhole", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace norvane::console
