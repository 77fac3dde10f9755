"""norvane panel of generated targets against a generated genus: wall time per stage and peak memory.

    python bench/panel_genus_bench.py [--targets 20] [--genomes 1] [--neighbours 1000] [--quorum 1.0]
                                      [--pools 3] [--threads 2]

Install the package first (pip install .) and run this with that interpreter. The neighbours are
design_genus_bench.py's (the E. coli reference of the shared data, N derived genomes, gzip, in
build/bench-data/design-genus-N, reused). Each target is a folder of G genomes derived from the same
reference with a seed of its own, so its 10 islands of 2 kb are its own: held by no neighbour and
no other target (build/bench-data/design-genus-N/panel-target-K-of-G, reused).

Targets of one genome each by default: the generator mutates every genome on its own (1 % of its
bases), islands included, so in a group of 5 the k-mers that a quorum holds come in runs too short
for a region of 100 bases (at --quorum 0.4 the 20 targets of 5 genomes kept 0-1 regions each).

Three tubes by default: products of 80-200 bases (the design's default) told apart by 10 % hold
at most 9 sizes in a tube (one tube of the 20 targets placed 7 of them).

The stages are told apart by the lines the command prints: each target's reference, then each
target's regions and primer3's pairs in them, then the verification pass of every target's pairs
together (and a further batch of a target that falls short, on its own), then the search of every
two oligos of all candidates, the choice, the check and the tables. Peak RSS is the child's, from
wait4.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

from bench_data import default_data_dir, generated_data_dir
from design_genus_bench import REPO, compressed_genus


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(), help="the real genome sets")
    parser.add_argument("--targets", type=int, default=20, help="targets")
    parser.add_argument("--genomes", type=int, default=1, help="genomes of each target")
    parser.add_argument("--neighbours", type=int, default=1000)
    parser.add_argument("--quorum", type=float, default=1.0, help="the command's --quorum")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--pools", type=int, default=3, help="the command's --pools")
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")
    genus = generated_data_dir(f"design-genus-{options.neighbours}")
    (reference,) = sorted((options.data / "ecoli" / "reference").iterdir())
    comparison = compressed_genus(reference, genus, options.neighbours, options.build_dir)
    groups = [
        compressed_genus(
            reference, genus, options.genomes, options.build_dir, 100 + k, f"panel-target-{k}-of-{options.genomes}"
        )
        for k in range(1, options.targets + 1)
    ]
    out = genus / "panel-out"
    command = [
        sys.executable,
        "-m",
        "norvane",
        "panel",
        str(comparison),
        "-o",
        str(out),
        "--quorum",
        str(options.quorum),
    ]
    command += ["--threads", str(options.threads), "--pools", str(options.pools)]
    for k, group in enumerate(groups, start=1):
        command += ["--target", f"T{k}={group}"]
    subprocess.run(["rm", "-rf", str(out)], check=True)

    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    stages: list[list] = [["start-up", start]]
    for line in child.stdout:
        now = time.perf_counter()
        if line.startswith("[panel] Target 1 of"):
            stages.append(["each target's reference (sketches of a group's genomes)", now])
        elif line.startswith("[panel] Regions of "):
            stages.append([line.split()[3] + " (regions, primer3)", now])
        elif line.startswith("[verify]") and "target(s), each against" in line:
            stages.append(["one verification pass for every target, then any target's own", now])
        elif line.startswith("[panel] Searching"):
            stages.append(["search of all candidates' oligos, choice, check, tables", now])
    _, status, usage = os.wait4(child.pid, 0)
    end = time.perf_counter()
    if status != 0:
        sys.exit(f"norvane panel failed: {child.stderr.read()}")
    panel = [line.split("\t") for line in (out / "panel.tsv").read_text().splitlines() if not line.startswith("#")]
    passing = sum(row[-1] == "pass" for row in panel[1:])
    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(
        f"norvane panel of {options.targets} targets of {options.genomes} gzip genome(s) against "
        f"{options.neighbours} gzip neighbours, --threads {options.threads}; load average after: {load}"
    )
    cpu = usage.ru_utime + usage.ru_stime
    print(
        f"{end - start:.1f} s ({cpu:.1f} s of CPU), peak RSS {usage.ru_maxrss / 1024:.0f} MiB; "
        f"{len(panel) - 1} rows in panel.tsv, {passing} pass"
    )
    for (name, began), (_, ended) in zip(stages, [*stages[1:], ["end", end]]):
        print(f"  {name:<60} {ended - began:8.2f} s")


if __name__ == "__main__":
    main()
