#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs Debian's clang-16 and libclang-rt-16-dev. Run a target with, for example:
#   fuzz/build.sh && build/fuzz/fasta_reader_fuzz -max_total_time=300 build/fuzz/corpus-fasta fuzz/seeds/fasta
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz
mkdir -p "$out" "$out/corpus-fasta"
# This libstdc++ gates std::expected on a concepts level that clang 16 handles but does not announce.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -Isrc
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
clang++-16 "${flags[@]}" fuzz/fasta_reader_fuzz.cpp src/seqio/fasta_reader.cpp src/seqio/text.cpp \
  src/common/file.cpp src/common/io_error.cpp -o "$out/fasta_reader_fuzz"
echo "built $out/fasta_reader_fuzz"
