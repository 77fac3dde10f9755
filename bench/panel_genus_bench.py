"""norvane panel of generated target groups against a generated genus: wall time per stage and peak
memory.

    python bench/panel_genus_bench.py [--targets 20] [--genomes 5] [--neighbours 1000] [--quorum 0.4]
                                      [--threads 2]

Install the package first (pip install .) and run this with that interpreter. The neighbours are
design_genus_bench.py's (the E. coli reference of the shared data, N derived genomes, gzip, in
build/bench-data/design-genus-N, reused). Each target group holds G genomes derived from the same
reference with a seed of its own, so its 10 islands are its own: shared by its genomes and held by
no neighbour and no other group (build/bench-data/design-genus-N/panel-target-K, reused).

The command designs the panel of all the groups at --quorum 0.4. A generated genome keeps a given
31-mer with a chance of about 0.73, so at least 2 of 5 hold it with a chance of 0.98, and the
islands keep regions of 100 bases (70 k-mers in a row); at 0.5 (3 of 5, 0.86) they keep none.

The stages are told apart by the lines the command prints: each target's design, then the search
of every two oligos of all candidates, then the tables. Peak RSS is the child's, from wait4.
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
    parser.add_argument("--targets", type=int, default=20, help="target groups")
    parser.add_argument("--genomes", type=int, default=5, help="genomes of each group")
    parser.add_argument("--neighbours", type=int, default=1000)
    parser.add_argument("--quorum", type=float, default=0.4, help="the command's --quorum")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")
    genus = generated_data_dir(f"design-genus-{options.neighbours}")
    (reference,) = sorted((options.data / "ecoli" / "reference").iterdir())
    comparison = compressed_genus(reference, genus, options.neighbours, options.build_dir)
    groups = [
        compressed_genus(reference, genus, options.genomes, options.build_dir, 100 + k, f"panel-target-{k}")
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
    command += ["--threads", str(options.threads)]
    for k, group in enumerate(groups, start=1):
        command += ["--target", f"T{k}={group}"]
    subprocess.run(["rm", "-rf", str(out)], check=True)

    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    stages: list[list] = [["start-up", start]]
    for line in child.stdout:
        now = time.perf_counter()
        if line.startswith("[panel] Target "):
            stages.append([line.split(":", 1)[1].strip() + " (design)", now])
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
        f"norvane panel of {options.targets} groups of {options.genomes} gzip genomes against "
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
