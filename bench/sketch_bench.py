"""Genome sketches (sketch_genomes) beside `jellyfish count -C` on the same files.

Sketches every FASTA file of the real genome sets (18 files, about 41 Mbp), then the same list ten
times over (as a folder of hundreds of genomes would be), each in a fresh process, on 1 and THREADS
threads; jellyfish counts the canonical k-mers of each file in turn, the one pass over every k-mer a
peer makes. Prints wall time, throughput and peak memory (the sketching process's, its interpreter
included; an interpreter that only imports norvane is shown for scale).

    .venv-bench/bin/python bench/sketch_bench.py [--threads 2] [--repeat 3] [--k 21] [--scale 1000]

Needs norvane installed in the running interpreter; jellyfish is optional (Debian: jellyfish).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from bench_data import default_data_dir


def genome_files():
    folder = default_data_dir()
    if folder is not None:
        files = sorted(p for p in folder.glob("*/*/*") if p.suffix in (".fa", ".fasta", ".fna"))
        if files:
            return files
    sys.exit("no genome sets: set NORVANE_DATA_DIR to the folder of the real genome sets")


def measured(command):
    """Runs the command; returns its wall time in seconds, its peak RSS in MiB and its output."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return wall, usage.ru_maxrss / 1024, output


SKETCH = """
import sys, time
from norvane.kmer_extractor import sketch_genomes
files = sys.argv[5:]
start = time.monotonic()
sketches = sketch_genomes(files, k=int(sys.argv[1]), scale=int(sys.argv[2]), num_threads=int(sys.argv[3]))
print(time.monotonic() - start, sum(map(len, sketches)))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--k", type=int, default=21)
    parser.add_argument("--scale", type=int, default=1000)
    args = parser.parse_args()
    files = [str(f) for f in genome_files()]
    bases = sum(f.stat().st_size for f in map(pathlib.Path, files)) / 1e6  # close enough: 60-80 column lines
    print(f"{len(files)} files, {bases:.0f} MB; k {args.k}, scale {args.scale}; load {os.getloadavg()[0]:.2f}")
    _, baseline, _ = measured([sys.executable, "-c", "import norvane.kmer_extractor"])
    print(f"{'run':44} {'files':>5} {'wall s':>7} {'MB/s':>6} {'peak MiB':>9}")
    print(f"{'interpreter importing norvane':44} {'':>5} {'':>7} {'':>6} {baseline:9.0f}")
    runs = []
    for threads in sorted({1, args.threads}):
        for copies in (1, 10):
            listed = files * copies
            command = [sys.executable, "-c", SKETCH, str(args.k), str(args.scale), str(threads), "--", *listed]
            runs.append((f"sketch_genomes, {threads} thread(s)", len(listed), bases * copies, command))
    if shutil.which("jellyfish"):
        scratch = tempfile.mkdtemp()
        size = str(int(max(pathlib.Path(f).stat().st_size for f in files) * 1.5))
        for threads in sorted({1, args.threads}):
            loop = 'for f in "${@:5}"; do jellyfish count -C -m "$1" -s "$2" -t "$3" -o "$4" "$f" || exit 1; done'
            command = ["bash", "-c", loop, "_", str(args.k), size, str(threads), f"{scratch}/counts.jf", *files]
            runs.append((f"jellyfish count -C, each file, {threads} thread(s)", len(files), bases, command))
    else:
        print("(jellyfish is not installed: no peer run)")
    for label, count, megabytes, command in runs:
        best_wall, peak = None, 0.0
        for _ in range(args.repeat):
            wall, rss, output = measured(command)
            if output.strip():  # the sketching child times the call itself, without the interpreter's start
                wall = float(output.split()[0])
            best_wall = wall if best_wall is None else min(best_wall, wall)
            peak = max(peak, rss)
        print(f"{label:44} {count:5d} {best_wall:7.2f} {megabytes / best_wall:6.0f} {peak:9.0f}")


if __name__ == "__main__":
    main()
