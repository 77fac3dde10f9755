// Byte-level text rules of the FASTA input: UTF-8 validity and Unicode white-space trimming.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvane::seqio {

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every character of the Unicode White_Space property removed from both ends.
// The input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace norvane::seqio
