// The records that region discovery hands back: one ContigRegions per reference contig.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::regions {

struct Region {
  std::string subsequence;  // the region's bases, cut from the contig's sequence text, case kept
  std::uint64_t start = 0;  // 0-based byte offset of the first base in the contig's sequence text
  std::uint64_t end = 0;    // one past the last base

  friend bool operator==(const Region&, const Region&) = default;
};

struct ContigRegions {
  std::string header;                 // the contig's FASTA header as read
  std::vector<Region> regions;        // in increasing start order
  std::uint64_t sequence_length = 0;  // byte length of the contig's whole sequence text

  friend bool operator==(const ContigRegions&, const ContigRegions&) = default;
};

}  // namespace norvane::regions
