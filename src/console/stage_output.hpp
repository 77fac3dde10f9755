// The program's own console vocabulary: the progress displays of each stage and the styles of its
// texts. Stages take their bars and styles from here so that every template, character set, tick
// string, prefix and colour stays as the program shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/progress_bar.hpp"
#include "console/progress_style.hpp"
#include "console/style.hpp"

namespace norvane::console {

// Styles of the program's texts. All follow standard output's colour decision, also inside lines
// printed through a bar on standard error.
inline constexpr Style kStepLabelStyle = Style().cyan().bold();  // "[1/3]", "[2/3]", "[3/3]"
inline constexpr Style kDoneStyle = Style().green().bold();      // "Done." and the spinner's "Done"
inline constexpr Style kCountStyle = Style().white().bold();     // result counts
inline constexpr Style kEmphasisStyle = Style().bold();          // parameters and input counts
inline constexpr Style kPathStyle = Style().cyan();              // output paths
inline constexpr Style kWarningStyle = Style().yellow().bold();  // the label "WARNING"

// The step label "[n/3]" of stage n (1 to 3) in its style.
StyledObject step_label(int step);

// The bars of the program, one per stage that shows progress of a known length.
enum class StageBar {
  SubtractionFiles,  // stage 1, comparison files subtracted
  InclusionFiles,    // stage 1, inclusion files probed for core k-mers
  ScanContigs,       // stage 2, reference contigs scanned
  CheckPrimers,      // stage 3, primer candidates checked
  SearchGenomes,     // in-silico PCR, genome files searched
  VerifyGenomes,     // a design's verification pass, genome files checked and searched
};

// The stage's template and bar characters.
ProgressStyle stage_bar_style(StageBar stage);
// The stage's prefix text.
std::string_view stage_bar_prefix(StageBar stage);
// A ready bar of `length` steps with the stage's style and prefix, drawn at once (on a terminal).
ProgressBar start_stage_bar(StageBar stage, std::uint64_t length, DrawTarget target = {});

// The stage-1 spinner shown while the reference is read: its template and tick strings.
ProgressStyle reference_spinner_style();
inline constexpr std::chrono::milliseconds kReferenceSpinnerTick{80};
// A ready spinner with its style, the message and its steady tick running.
ProgressBar start_reference_spinner(std::string message, DrawTarget target = {});

}  // namespace norvane::console
