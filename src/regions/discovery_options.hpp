// The opt-in ways of a region discovery run; the defaults behave as process_seqs always has.
#pragma once

namespace norvane::regions {

struct DiscoveryOptions {
  // A comparison k-mer also removes its reverse complement, and a reference k-mer's abundance
  // counts the occurrences of its reverse complement: the strand a genome was deposited on no
  // longer matters.
  bool both_strands = false;
  // Gzip-compressed FASTA files are listed (*.fa.gz, *.fas.gz, *.fna.gz, *.fasta.gz) and every
  // input that is gzip data is decompressed while read, the reference included.
  bool read_gzip = false;
};

}  // namespace norvane::regions
