#!/usr/bin/env python3
"""Side-by-side benchmark of the specificity kernels against edlib and parasail.

1. Search: every region (150-300 bases) against every target, both strands, within the distance
   limit of T = 90; norvane's best occurrence against edlib in infix mode with the same k. The
   results must agree (best distance and its first end) before the times are compared.
2. Alignment: region of 200 bases inside a window of 300, repeated; norvane's aligner against
   parasail's serial semiglobal aligner with traceback (free window ends, gap of n = -1 - n). The
   score sums must agree.
3. Whole candidate evaluations with norvane (for reference; no peer).

Data are generated from a fixed seed and kept in --data-dir (default build/bench-data/specificity)
between runs. Build and run, from the repository with a virtual environment of its own:
    python3 -m venv .venv-bench && .venv-bench/bin/pip install cmake ninja edlib parasail
    export PATH=$PWD/.venv-bench/bin:$PATH
    python3 bench/specificity_bench.py            # full size: 200 regions x 10 targets of 5 Mbp
    python3 bench/specificity_bench.py --regions 20 --targets 2 --target-length 1000000   # quick
"""

import argparse
import math
import pathlib
import random
import subprocess
import sys
import time

from bench_data import build_bench_program, generated_data_dir

REPO = pathlib.Path(__file__).resolve().parents[1]
COMPLEMENT = bytes.maketrans(b"ACGTacgt", b"TGCATGCA")
BASES = bytes(b"ACGT"[value & 3] for value in range(256))
SIMILARITY_THRESHOLD = 90.0


def distance_limit(length):
    return max(0, math.trunc((1.0 + (SIMILARITY_THRESHOLD / -100.0)) * float(length)))


def reverse_complement(sequence):
    return sequence.translate(COMPLEMENT)[::-1]


def mutated(rng, sequence, rate):
    out = bytearray()
    for base in sequence:
        roll = rng.random()
        if roll < rate / 3:
            out += BASES[rng.randrange(256) :][:1]
        elif roll < 2 * rate / 3:
            out += BASES[rng.randrange(256) :][:1] + bytes([base])
        elif roll >= rate:
            out.append(base)
    return bytes(out)


def write_fasta(path, records):
    with open(path, "wb") as out:
        for header, sequence in records:
            out.write(b">" + header.encode() + b"\n")
            for start in range(0, len(sequence), 80):
                out.write(sequence[start : start + 80] + b"\n")


def generate(data_dir, args):
    """Writes targets.fa, regions.fa and pairs.tsv unless files of the same parameters exist."""
    stamp = f"{args.seed} {args.regions} {args.targets} {args.target_length} 2\n"
    stamp_path = data_dir / "parameters"
    if stamp_path.exists() and stamp_path.read_text() == stamp:
        return
    data_dir.mkdir(parents=True, exist_ok=True)
    rng = random.Random(args.seed)
    targets = [rng.randbytes(args.target_length).translate(BASES) for _ in range(args.targets)]
    regions = []
    for index in range(args.regions):
        length = rng.randint(150, 300)
        source = targets[rng.randrange(len(targets))]
        start = rng.randrange(len(source) - length)
        copy = source[start : start + length]
        kind = index % 4  # an exact copy, a close copy, a copy near the limit, unrelated bases
        region = [copy, mutated(rng, copy, 0.03), mutated(rng, copy, 0.08), rng.randbytes(length).translate(BASES)][
            kind
        ]
        if index % 8 < 4:
            region = reverse_complement(region)  # found on the reverse strand
        regions.append((f"region{index}", region))
    write_fasta(data_dir / "targets.fa", [(f"target{index}", sequence) for index, sequence in enumerate(targets)])
    write_fasta(data_dir / "regions.fa", regions)
    with open(data_dir / "pairs.tsv", "wb") as out:
        for _ in range(1000):
            region = rng.randbytes(200).translate(BASES)
            window = (
                rng.randbytes(50).translate(BASES) + mutated(rng, region, 0.05) + rng.randbytes(60).translate(BASES)
            )[:300]
            out.write(region + b"\t" + window + b"\n")
    stamp_path.write_text(stamp)


def read_fasta(path):
    records, header, parts = [], None, []
    for line in open(path, "rb"):
        line = line.strip()
        if line.startswith(b">"):
            if header is not None:
                records.append(b"".join(parts))
            header, parts = line[1:], []
        else:
            parts.append(line)
    if header is not None:
        records.append(b"".join(parts))
    return records


def run_bench(binary, *arguments):
    output = subprocess.run([str(binary), *map(str, arguments)], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in output.splitlines())


def edlib_search(edlib, regions, targets):
    """Forward and reverse best occurrences of every region in every target, as result lines."""
    lines = []
    for r, region in enumerate(regions):
        limit = distance_limit(len(region))
        for t, target in enumerate(targets):
            line = [str(r), str(t)]
            for pattern in (region, reverse_complement(region)):
                found = edlib.align(pattern, target, mode="HW", task="distance", k=limit)
                line += [str(found["editDistance"]), str(found["locations"][0][1] if found["locations"] else -1)]
            lines.append(line)
    return lines


def paired(line):
    """The evaluation's choice between the two strands: the smaller distance, forward on a tie."""
    forward, reverse = (int(line[2]), int(line[3])), (int(line[4]), int(line[5]))
    if forward[0] >= 0 and (reverse[0] < 0 or forward[0] <= reverse[0]):
        return [str(forward[0]), str(forward[1]), "0"]
    if reverse[0] >= 0:
        return [str(reverse[0]), str(reverse[1]), "1"]
    return ["-1", "-1", "-1"]


def bench_search(binary, data_dir, rounds):
    import edlib

    regions, targets = read_fasta(data_dir / "regions.fa"), read_fasta(data_dir / "targets.fa")
    results_path = data_dir / "norvane-search.tsv"
    ours, ours_paired, theirs = [], [], []
    for _ in range(rounds):  # alternate the two sides; the best round of each counts
        summary = run_bench(binary, "search", data_dir / "regions.fa", data_dir / "targets.fa", results_path)
        ours.append(float(summary["search_seconds"]))
        ours_paired.append(float(summary["paired_search_seconds"]))
        start = time.perf_counter()
        expected = edlib_search(edlib, regions, targets)
        theirs.append(time.perf_counter() - start)
    got = [line.split("\t") for line in results_path.read_text().splitlines()]
    if [line[:6] for line in got] != expected:
        raise SystemExit("search results differ from edlib's")
    if [line[6:] for line in got] != [paired(line) for line in expected]:
        raise SystemExit("paired search results differ from edlib's results combined")
    found = sum(1 for line in got if line[8] != "-1")
    print(f"search   {len(got)} region-target pairs, both strands ({found} with an occurrence); results identical")
    print(
        f"         each strand alone: norvane {min(ours):8.2f} s   edlib {min(theirs):8.2f} s   "
        f"edlib / norvane = {min(theirs) / min(ours):.2f}"
    )
    print(
        f"         strands paired as the evaluation does: norvane {min(ours_paired):8.2f} s   "
        f"edlib / norvane = {min(theirs) / min(ours_paired):.2f}"
    )


def bench_align(binary, data_dir, total, rounds):
    import parasail

    pairs = [line.rstrip(b"\n").split(b"\t") for line in open(data_dir / "pairs.tsv", "rb")]
    pairs = [(region.decode(), window.decode()) for region, window in pairs]
    matrix = parasail.matrix_create("ACGT", 1, -1)
    ours, table_only, with_cigar = [], [], []
    for _ in range(rounds):  # alternate the sides; the best round of each counts
        summary = run_bench(binary, "align", data_dir / "pairs.tsv", total)
        ours.append(float(summary["align_seconds"]))
        score_sum = 0
        start = time.perf_counter()
        for n in range(total):
            region, window = pairs[n % len(pairs)]
            score_sum += parasail.sg_dx_trace(region, window, 2, 1, matrix).score
        table_only.append(time.perf_counter() - start)
        start = time.perf_counter()
        for n in range(total):
            region, window = pairs[n % len(pairs)]
            _ = parasail.sg_dx_trace(region, window, 2, 1, matrix).cigar  # the traceback is what is timed
        with_cigar.append(time.perf_counter() - start)
        if score_sum != int(summary["align_score_sum"]):
            raise SystemExit(f"alignment scores differ: parasail {score_sum}, norvane {summary['align_score_sum']}")
    print(f"align    {total} alignments of 200 x 300, score sums identical")
    print(
        f"         norvane {min(ours):8.2f} s   parasail sg_dx_trace {min(table_only):8.2f} s "
        f"(norvane / parasail = {min(ours) / min(table_only):.2f}), with its cigar {min(with_cigar):8.2f} s "
        f"({min(ours) / min(with_cigar):.2f})"
    )


def bench_evaluate(binary, data_dir):
    summary = run_bench(binary, "evaluate", data_dir / "regions.fa", data_dir / "targets.fa")
    low, amplification, positional = summary["evaluate_tags"].split(",")
    print(
        f"evaluate whole candidates: {float(summary['evaluate_seconds']):8.2f} s  (tags: {low} low similarity, "
        f"{amplification} amplification, {positional} positional mismatches)"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    parser.add_argument("--data-dir", type=pathlib.Path, default=generated_data_dir("specificity"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--regions", type=int, default=200)
    parser.add_argument("--targets", type=int, default=10)
    parser.add_argument("--target-length", type=int, default=5_000_000)
    parser.add_argument("--alignments", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=1, help="runs of each side, alternating; the best counts")
    parser.add_argument("--only", choices=["search", "align", "evaluate"])
    args = parser.parse_args()

    binary = build_bench_program(args.build_dir, "specificity_bench")
    generate(args.data_dir, args)
    print(f"data: {args.regions} regions, {args.targets} targets of {args.target_length} bases in {args.data_dir}")
    if args.only in (None, "search"):
        bench_search(binary, args.data_dir, args.rounds)
    if args.only in (None, "align"):
        bench_align(binary, args.data_dir, args.alignments, args.rounds)
    if args.only in (None, "evaluate"):
        bench_evaluate(binary, args.data_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
