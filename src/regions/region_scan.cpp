/*
 * Finds reference regions covered by exclusive k-mers and drives the contig pass that writes them.
 * The reference is read twice: count_contigs() first totals its records for the observer, then
 * process_reference_contigs() reads it again. That second pass scans each contig with
 * find_exclusive_regions(), writes it through a RegionFileWriter and hands it to the observer.
 */
#include "regions/region_scan.hpp"

#include "regions/region_output.hpp"
#include "seqio/fasta_reader.hpp"

namespace norvane::regions {

std::vector<Region> find_exclusive_regions(std::string_view sequence, const KmerSet& exclusive, std::uint64_t k,
                                           std::uint64_t min_region_length) {
  std::vector<Region> regions;
  if (exclusive.empty()) return regions;

  // The current run of exclusive k-mers, merged as their offsets arrive in increasing order.
  bool in_run = false;
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  const auto close_run = [&] {
    // With min_region_length 50, a run covering [100, 140) is dropped and one covering [100, 160)
    // is kept.
    if (run_end - run_start >= min_region_length)
      regions.push_back({std::string(sequence.substr(run_start, run_end - run_start)), run_start, run_end});
  };
  for_each_kmer_prefetched<kTablePrefetchDepth>(
      sequence, k, [&](KmerCode code) { exclusive.prefetch(code); },
      [&](std::size_t last_base, KmerCode code) {
        if (!exclusive.contains(code)) return;
        // last_base indexes the k-mer's final base: with k = 5 and last_base 9, the window is [5,
        // 10).
        const std::uint64_t start = last_base + 1 - k;
        // A window that overlaps or touches the run extends it: run [5, 10) with a k-mer starting
        // at 6 gives [5, 11), and one starting at 10 gives [5, 15).
        if (in_run && start <= run_end) {
          run_end = last_base + 1;
          return;
        }
        if (in_run) close_run();
        in_run = true;
        run_start = start;
        run_end = last_base + 1;
      });
  if (in_run) close_run();
  return regions;
}

Result<std::uint64_t> count_contigs(const std::string& reference_path, const DiscoveryOptions& options) {
  auto file = seqio::InputFile::open(reference_path, options.read_gzip);
  if (!file) return std::unexpected(file.error());
  seqio::MultiFastaReader reader(std::move(*file));
  seqio::FastaRecord record;
  std::uint64_t contigs = 0;
  for (;;) {
    auto got = reader.next(record);
    // A read error counts as one more contig and yields the count, not the error; the second pass
    // returns read errors.
    if (got && !*got) return contigs;
    ++contigs;
    if (!got) return contigs;
  }
}

Result<std::vector<ContigRegions>> process_reference_contigs(
    const std::string& reference_path, const KmerSet& exclusive, std::uint64_t k, std::uint64_t min_region_length,
    const std::string& regions_output_path, const std::string& fasta_output_path, DiscoveryObserver& observer,
    const DiscoveryOptions& options) {
  auto contigs = count_contigs(reference_path, options);
  if (!contigs) return std::unexpected(contigs.error());
  observer.contigs_counted(*contigs);

  // Output files are opened only after the counting pass succeeds, so a reference that cannot be
  // opened leaves them untouched.
  auto writer = RegionFileWriter::create(regions_output_path, fasta_output_path);
  if (!writer) return std::unexpected(writer.error());
  auto file = seqio::InputFile::open(reference_path, options.read_gzip);
  if (!file) return std::unexpected(file.error());

  seqio::MultiFastaReader reader(std::move(*file));
  seqio::FastaRecord record;
  std::vector<ContigRegions> result;
  for (;;) {
    auto got = reader.next(record);
    if (!got) return std::unexpected(got.error());
    if (!*got) return result;
    check_kmer_length(k);
    ContigRegions contig;
    contig.regions = find_exclusive_regions(record.sequence, exclusive, k, min_region_length);
    contig.sequence_length = record.sequence.size();
    contig.header = std::move(record.header);
    if (auto written = writer->write_contig(contig); !written) return std::unexpected(written.error());
    result.push_back(std::move(contig));
    // The observer gets the copy stored in result, after the contig is already on disk.
    observer.contig_done(result.back());
  }
}

}  // namespace norvane::regions
