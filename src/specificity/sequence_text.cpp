#include "specificity/sequence_text.hpp"

#include <array>
#include <cstddef>

#include "seqio/text.hpp"

namespace norvane::specificity {
namespace {

constexpr std::array<unsigned char, 256> kComplement = [] {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = static_cast<unsigned char>(byte);
  table['A'] = table['a'] = 'T';
  table['C'] = table['c'] = 'G';
  table['G'] = table['g'] = 'C';
  table['T'] = table['t'] = 'A';
  return table;
}();

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The character at the start of `bytes` (size > 0): its length and whether it is valid UTF-8. An
// invalid unit is its maximal subpart: the lead byte and the continuation bytes that could still
// have completed a character, at least one byte.
struct Utf8Unit {
  std::size_t length;
  bool valid;
};

Utf8Unit next_utf8_unit(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {1, true};
  std::size_t continuations;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t index = 1; index <= continuations; ++index) {
    if (index >= size || bytes[index] < low || bytes[index] > high) return {index, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

bool is_ascii(std::string_view text) {
  for (const char byte : text)
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  return true;
}

}  // namespace

std::string reverse_complement(std::string_view text) {
  std::string result(text.size(), '\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (is_ascii(text)) {
    for (std::size_t index = 0; index < size; ++index)
      result[size - 1 - index] = static_cast<char>(kComplement[bytes[index]]);
    return result;
  }
  // Walk the units forwards and write each one, whole, at its mirrored place.
  std::size_t index = 0;
  while (index < size) {
    const std::size_t length = next_utf8_unit(bytes + index, size - index).length;
    char* out = result.data() + (size - index - length);
    if (length == 1) {
      *out = static_cast<char>(kComplement[bytes[index]]);
    } else {
      text.copy(out, length, index);
    }
    index += length;
  }
  return result;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  if (seqio::is_valid_utf8(bytes)) return std::string(bytes);
  std::string result;
  result.reserve(bytes.size() + 16);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const Utf8Unit unit = next_utf8_unit(data + index, bytes.size() - index);
    if (unit.valid) {
      result.append(bytes.substr(index, unit.length));
    } else {
      result.append(kReplacementCharacter);
    }
    index += unit.length;
  }
  return result;
}

}  // namespace norvane::specificity
