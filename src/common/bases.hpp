// DNA bases as two bits, the encoding every k-mer code and seed of the system uses: A 0, C 1, G 2,
// T 3, lower case like upper case.
#pragma once

#include <array>
#include <cstdint>

namespace norvane {

inline constexpr std::uint8_t kNotABase = 4;

// Byte to 2-bit base value; every byte other than A, C, G, T (either case) is kNotABase.
inline constexpr std::array<std::uint8_t, 256> kBaseValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotABase);
  values['A'] = values['a'] = 0;
  values['C'] = values['c'] = 1;
  values['G'] = values['g'] = 2;
  values['T'] = values['t'] = 3;
  return values;
}();

}  // namespace norvane
