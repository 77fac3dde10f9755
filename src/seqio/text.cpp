#include "seqio/text.hpp"

#include <cstdint>
#include <cstring>

namespace norvane::seqio {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The offset of the first byte at or above 0x80, or size when there is none.
std::size_t ascii_prefix_length(const unsigned char* p, std::size_t size) {
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    std::memcpy(&c, p + i + 16, 8);
    std::memcpy(&d, p + i + 24, 8);
    if (((a | b | c | d) & kHighBits) != 0) break;
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kHighBits) != 0) break;
  }
  while (i < size && p[i] < 0x80) ++i;
  return i;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Length of the non-ASCII white-space character that the text starts with, or 0.
std::size_t leading_wide_space(const unsigned char* p, std::size_t size) {
  if (size >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;  // U+0085, U+00A0
  if (size >= 3) {
    if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
    if (p[0] == 0xE2 && p[1] == 0x80 && (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF))
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F (p[2] >= 0x80 as a continuation byte)
    if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
    if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the non-ASCII white-space character that the text ends with, or 0. In valid UTF-8 the
// lead bytes C2, E1, E2 and E3 always start a character, so a matching suffix is a whole character.
std::size_t trailing_wide_space(const unsigned char* p, std::size_t size) {
  if (size >= 2 && leading_wide_space(p + size - 2, 2) == 2) return 2;
  if (size >= 3 && leading_wide_space(p + size - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    i += ascii_prefix_length(p + i, size - i);
    if (i == size) break;
    const unsigned char lead = p[i];
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (i + 1 >= size || !is_continuation(p[i + 1])) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (i + 2 >= size) return false;
      const unsigned char second = p[i + 1];
      // E0 needs A0..BF (no overlong form); ED needs 80..9F (no surrogates).
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      if (second < low || second > high || !is_continuation(p[i + 2])) return false;
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (i + 3 >= size) return false;
      const unsigned char second = p[i + 1];
      // F0 needs 90..BF (no overlong form); F4 needs 80..8F (nothing above U+10FFFF).
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      if (second < low || second > high || !is_continuation(p[i + 2]) || !is_continuation(p[i + 3])) return false;
      i += 4;
    } else {
      return false;  // a stray continuation byte, C0, C1 or F5..FF
    }
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    if (is_ascii_white_space(p[begin])) {
      ++begin;
    } else if (std::size_t n = p[begin] >= 0x80 ? leading_wide_space(p + begin, end - begin) : 0) {
      begin += n;
    } else {
      break;
    }
  }
  while (end > begin) {
    if (is_ascii_white_space(p[end - 1])) {
      --end;
    } else if (std::size_t n = p[end - 1] >= 0x80 ? trailing_wide_space(p + begin, end - begin) : 0) {
      end -= n;
    } else {
      break;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace norvane::seqio
