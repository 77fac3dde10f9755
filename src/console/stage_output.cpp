/*
 * Builds the program's stage displays: a checked step label, one progress style and prefix per
 * StageBar, and the reference spinner. The start functions put a style together with its prefix or
 * message before returning the bar, so the text is already in place for the first frame.
 */
#include "console/stage_output.hpp"

#include "common/fatal_error.hpp"

namespace norvane::console {

StyledObject step_label(int step) {
  // Only stages 1 to 3 exist; anything else is a fatal error, so step_label(4) never returns.
  if (step < 1 || step > 3) fatal("there is no stage " + std::to_string(step));
  std::string label = "[";  // appended piece by piece: g++ 12 warns falsely on a chain of +
  label += std::to_string(step);
  label += "/3]";
  return StyledObject(label, kStepLabelStyle);
}

ProgressStyle stage_bar_style(StageBar stage) {
  switch (stage) {
    case StageBar::SubtractionFiles:
    case StageBar::InclusionFiles:
      return ProgressStyle::default_bar()
          .with_template(
              "    {prefix:.bold}  [{elapsed_precise}] {bar:35.cyan/blue} {pos:>3}/{len} files  {eta} remaining")
          .with_progress_chars("=>-");
    case StageBar::ScanContigs:
      return ProgressStyle::default_bar()
          .with_template(
              "    {prefix:.bold}  [{elapsed_precise}] {bar:35.cyan/blue} {pos:>5}/{len} contigs  {eta} remaining")
          .with_progress_chars("=>-");
    // Primer checking alone uses green/white colours and '#' fill characters, and it adds the
    // {per_sec} rate to its line.
    case StageBar::CheckPrimers:
      return ProgressStyle::default_bar()
          .with_template(
              "    {prefix:.bold}  [{elapsed_precise}] {bar:35.green/white} {pos:>5}/{len} primers  "
              "{eta} remaining  ({per_sec})")
          .with_progress_chars("#>-");
    case StageBar::SearchGenomes:
    case StageBar::VerifyGenomes:
      return ProgressStyle::default_bar()
          .with_template(
              "    {prefix:.bold}  [{elapsed_precise}] {bar:35.cyan/blue} {pos:>5}/{len} genomes  {eta} remaining")
          .with_progress_chars("=>-");
  }
  // Every case above returns, so this is reached only for a value outside the enum's listed
  // members.
  fatal("unknown stage bar");
}

std::string_view stage_bar_prefix(StageBar stage) {
  switch (stage) {
    case StageBar::SubtractionFiles:
      return "Subtracting";
    // The trailing spaces are part of the prefix text, which makes the first two prefixes 11
    // characters and the rest 10.
    case StageBar::InclusionFiles:
      return "Including  ";
    case StageBar::ScanContigs:
      return "Scanning  ";
    case StageBar::CheckPrimers:
      return "Checking  ";
    case StageBar::SearchGenomes:
      return "Searching ";
    case StageBar::VerifyGenomes:
      return "Verifying ";
  }
  fatal("unknown stage bar");
}

ProgressBar start_stage_bar(StageBar stage, std::uint64_t length, DrawTarget target) {
  ProgressBar bar = ProgressBar::bar(length, stage_bar_style(stage), target);
  bar.set_prefix(std::string(stage_bar_prefix(stage)));  // the first frame
  return bar;
}

ProgressStyle reference_spinner_style() {
  return ProgressStyle::default_spinner()
      .with_template("{spinner:.cyan} {msg}")
      .with_tick_strings({"-", "\\", "|", "/"});
}

ProgressBar start_reference_spinner(std::string message, DrawTarget target) {
  ProgressBar spinner = ProgressBar::spinner(reference_spinner_style(), target);
  spinner.set_message(std::move(message));  // the first frame
  // Started last, once style and message are set; it ticks every kReferenceSpinnerTick (80 ms).
  spinner.enable_steady_tick(kReferenceSpinnerTick);
  return spinner;
}

}  // namespace norvane::console
