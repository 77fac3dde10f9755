"""process_seqs end to end on the real genome sets: wall time, peak memory and regions found.

    python bench/process_seqs_real_bench.py [--data DIR] [--rounds N] [--threads T]

Install the package first (pip install --no-deps --force-reinstall .). Every run is a fresh
interpreter, so that each call sets up its own worker pool and the peak resident memory is that of
one call: it imports norvane.kmer_extractor, calls process_seqs once (k = 31, max_abundance 1,
min_region_length 100) with its console output sent to a file, and reports the call's wall time,
the process's peak resident memory before and after the call, the number of regions and the
counts of the console's summary lines. The rounds run every set once each; the fastest run counts.
"""

import argparse
import json
import os
import pathlib
import re
import resource
import subprocess
import sys
import tempfile
import time

from bench_data import default_data_dir

# name, reference folder, comparison folder (inside the data folder)
SETS = [
    ("lambda", "lambda/reference", "lambda/comparison"),
    ("hpylori", "hpylori/reference", "hpylori/comparison"),
    ("saureus", "saureus/reference", "saureus/comparison"),
    ("ecoli", "ecoli/reference", "ecoli/comparison_same_strand"),
]
K = 31
MAX_ABUNDANCE = 1
MIN_REGION_LENGTH = 100
# Console summary lines whose counts are reported beside the regions.
CONSOLE_COUNTS = {
    "candidates": r"(\d+) candidate k-mers retained",
    "exclusive": r"(\d+) exclusive k-mers remaining",
}


def fasta_files(folder):
    return sorted(p for p in folder.iterdir() if p.suffix in (".fa", ".fas", ".fna", ".fasta"))


def one_call(arguments):
    """In the child: one process_seqs call; prints its figures as one JSON line."""
    from norvane.kmer_extractor import process_seqs

    with tempfile.TemporaryDirectory() as scratch:
        console = os.path.join(scratch, "console.txt")
        peak_before_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        saved = os.dup(1), os.dup(2)
        with open(console, "wb") as out, open(os.devnull, "wb") as null:
            os.dup2(out.fileno(), 1)
            os.dup2(null.fileno(), 2)
            try:
                start = time.perf_counter()
                contigs = process_seqs(
                    arguments["reference"],
                    arguments["comparison"],
                    K,
                    arguments["threads"],
                    MIN_REGION_LENGTH,
                    os.path.join(scratch, "regions.txt"),
                    os.path.join(scratch, "regions.fa"),
                    MAX_ABUNDANCE,
                )
                seconds = time.perf_counter() - start
            finally:
                os.dup2(saved[0], 1)
                os.dup2(saved[1], 2)
        peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        text = pathlib.Path(console).read_text()
    figures = {
        "seconds": seconds,
        "peak_before_kib": peak_before_kib,
        "peak_kib": peak_kib,
        "contigs": len(contigs),
        "regions": sum(len(contig.regions) for contig in contigs),
        "region_bases": sum(r.end - r.start for contig in contigs for r in contig.regions),
    }
    for name, pattern in CONSOLE_COUNTS.items():
        found = re.search(pattern, text)
        figures[name] = int(found.group(1)) if found else None
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(), help="the genome sets")
    parser.add_argument("--rounds", type=int, default=3, help="runs of every set; the fastest counts")
    parser.add_argument("--threads", type=int, default=2, help="num_threads of process_seqs")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        one_call(json.loads(options.child))
        return
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")

    runs = {name: [] for name, _, _ in SETS}
    for _ in range(options.rounds):
        for name, reference_dir, comparison_dir in SETS:
            (reference,) = fasta_files(options.data / reference_dir)
            arguments = {
                "reference": str(reference),
                "comparison": str(options.data / comparison_dir),
                "threads": options.threads,
            }
            child = subprocess.run(
                [sys.executable, __file__, "--child", json.dumps(arguments)],
                check=True,
                capture_output=True,
                text=True,
            )
            runs[name].append(json.loads(child.stdout))

    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(
        f"process_seqs, k={K}, max_abundance={MAX_ABUNDANCE}, min_region_length={MIN_REGION_LENGTH}, "
        f"{options.threads} threads; fastest of {options.rounds} runs; load average after: {load}"
    )
    header = (
        "set",
        "reference bp",
        "files",
        "wall s",
        "peak MiB",
        "before MiB",
        "candidates",
        "exclusive",
        "regions",
        "region bp",
    )
    print("{:<8} {:>12} {:>5} {:>8} {:>9} {:>10} {:>10} {:>9} {:>7} {:>9}".format(*header))
    for name, reference_dir, comparison_dir in SETS:
        fastest = min(runs[name], key=lambda run: run["seconds"])
        outcomes = {(run["regions"], run["region_bases"], run["exclusive"]) for run in runs[name]}
        if len(outcomes) != 1:
            sys.exit(f"{name}: the runs disagree: {sorted(outcomes)}")
        (reference,) = fasta_files(options.data / reference_dir)
        bases = sum(len(line.strip()) for line in reference.read_text().splitlines() if not line.startswith(">"))
        peaks = [run["peak_kib"] / 1024 for run in runs[name]]
        print(
            f"{name:<8} {bases:>12,} {len(fasta_files(options.data / comparison_dir)):>5} "
            f"{fastest['seconds']:>8.3f} {min(peaks):>4.0f}-{max(peaks):<4.0f} "
            f"{fastest['peak_before_kib'] / 1024:>10.0f} {fastest['candidates']:>10,} "
            f"{fastest['exclusive']:>9,} {fastest['regions']:>7,} {fastest['region_bases']:>9,}"
        )
    print("peak MiB: the process's peak resident memory after the call (lowest-highest over the runs);")
    print("before MiB: its peak before the call, the interpreter with the module imported")


if __name__ == "__main__":
    main()
