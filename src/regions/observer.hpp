// What region discovery reports while it works, so that the stage code can draw spinners, bars and
// warnings without the algorithms knowing about the console. Every method does nothing by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/io_error.hpp"
#include "regions/records.hpp"

namespace norvane::regions {

class DiscoveryObserver {
 public:
  virtual ~DiscoveryObserver() = default;

  // Reference pass: every k-mer of the reference is counted; the abundance filter comes next.
  virtual void reference_counted(std::size_t /*distinct_kmers*/) {}

  // A comparison file was read to its end; the candidates it holds are marked for removal. When
  // files are read in parallel these two are called from the reading threads.
  virtual void comparison_file_done(const std::string& /*path*/) {}
  // A comparison file could not be opened or read; it is left out and removes nothing.
  virtual void comparison_file_failed(const std::string& /*path*/, const IoError& /*error*/) {}

  // The same for a file of the inclusion set, whose genomes must hold a candidate for it to stay.
  virtual void inclusion_file_done(const std::string& /*path*/) {}
  virtual void inclusion_file_failed(const std::string& /*path*/, const IoError& /*error*/) {}

  // Contig scan: the reference holds this many contigs (a read error counts as one).
  virtual void contigs_counted(std::uint64_t /*contigs*/) {}
  // A contig is scanned and written to both output files.
  virtual void contig_done(const ContigRegions& /*contig*/) {}
};

// An observer that ignores everything.
inline DiscoveryObserver& silent_observer() {
  static DiscoveryObserver observer;
  return observer;
}

}  // namespace norvane::regions
