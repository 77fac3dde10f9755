// The process's own standard descriptors: whole-text writes, terminal queries and column counting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.hpp"

namespace norvane::console {

// Writes the whole text to the descriptor, retrying after signals and short writes. Texts written
// through here never interleave with each other on the same descriptor. A closed descriptor counts
// as a successful write; a write that accepts nothing is the error "failed to write whole buffer".
Result<void> write_to_descriptor(int fd, std::string_view text);

// Writes the text to descriptor 1. A failure is the internal fatal error
// "failed printing to stdout: {error}".
void print_stdout(std::string_view text);

bool is_terminal(int fd);

// The terminal's width in columns, or nothing when the descriptor is no terminal or reports none.
std::optional<std::size_t> terminal_width(int fd);

// The columns the text takes on a terminal: escape sequences take none, combining marks none, wide
// East Asian characters and emoji two, everything else one per character. Control characters
// other than escape sequences count as one column. Expects UTF-8; a stray byte counts as one.
std::size_t display_width(std::string_view text);

// The text cut so that it takes at most `width` columns. Escape sequences inside the kept part
// stay, and a cut line that holds any ends with a reset (ESC [0m) so that no style runs on. Text
// that fits is returned unchanged.
std::string fit_to_width(std::string_view text, std::size_t width);

}  // namespace norvane::console
