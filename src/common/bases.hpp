// DNA bases as two bits, the encoding every k-mer code and seed of the system uses: A 0, C 1, G 2,
// T 3, lower case like upper case; and the sets of bases that the letters of a primer stand for.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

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

// Byte to the set of bases it stands for, bit v for base value v: A, C, G, T and the IUPAC codes
// R, Y, S, W, K, M, B, D, H, V and N, lower case like upper case; 0 for every other byte.
inline constexpr std::array<std::uint8_t, 256> kBaseSets = [] {
  std::array<std::uint8_t, 256> sets{};
  constexpr std::uint8_t a = 1, c = 2, g = 4, t = 8;
  const std::pair<char, std::uint8_t> letters[] = {
      {'A', a},         {'C', c},         {'G', g},         {'T', t},         {'R', a | g},
      {'Y', c | t},     {'S', c | g},     {'W', a | t},     {'K', g | t},     {'M', a | c},
      {'B', c | g | t}, {'D', a | g | t}, {'H', a | c | t}, {'V', a | c | g}, {'N', a | c | g | t},
  };
  for (const auto& [letter, set] : letters)
    sets[static_cast<unsigned char>(letter)] = sets[static_cast<unsigned char>(letter - 'A' + 'a')] = set;
  return sets;
}();

inline constexpr std::uint8_t kAnyBase = 0xf;

// The complements of a set's bases: A and T, C and G trade places, so the four bits reverse.
constexpr std::uint8_t complement_set(std::uint8_t set) {
  return static_cast<std::uint8_t>(((set & 1) << 3) | ((set & 2) << 1) | ((set & 4) >> 1) | ((set & 8) >> 3));
}

}  // namespace norvane
