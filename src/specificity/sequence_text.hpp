// Text operations on sequences held as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace norvane::specificity {

// The text reversed character by character, with A/a -> T, C/c -> G, G/g -> C and T/t -> A (so a
// lower-case base comes out upper case); every other character, N and the other ambiguity letters
// included, is copied unchanged and a multi-byte character stays whole. A stretch of bytes that is
// not valid UTF-8 is kept whole too, as one unit per maximal invalid subpart.
std::string reverse_complement(std::string_view text);

// The bytes with every maximal subpart of an invalid UTF-8 sequence replaced by U+FFFD (EF BF BD),
// the way the usual lossy UTF-8 decoding does it; valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace norvane::specificity
