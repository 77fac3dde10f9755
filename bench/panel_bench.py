"""norvane panel --check of a 96-plex on the real genome sets: wall time, CPU and peak memory.

    python bench/panel_bench.py [--data DIR] [--pairs 96] [--rounds R] [--threads T]

Install the package first (pip install .) and run this with that interpreter. The 17 genomes of the
shared data make three targets and the neighbours: S. aureus (7 genomes), H. pylori (5), E. coli
(MG1655 and DH1), against the 3 lambda genomes. The pairs are drawn (fixed seed) from the targets'
reference genomes, a third from each: a left primer of 20 bases and a right primer 20 bases from
the other end of a stretch of 100-400 bases, on the forward strand. Every two of their 2 x PAIRS
oligos are searched in the 17 genomes and scored by primer3, in the real command in a child process
(peak RSS from wait4). The script checks that interactions.tsv holds a row for every two oligos.
"""

import argparse
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

from bench_data import default_data_dir

SETS = {"SA": "saureus", "HP": "hpylori", "EC": "ecoli"}
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def sequence_of(path):
    return "".join(line.strip() for line in open(path) if not line.startswith(">")).upper()


def draw_pairs(data, count, seed=11):
    rng = random.Random(seed)
    pairs = []
    names = list(SETS)
    references = {name: sequence_of(next((data / SETS[name] / "reference").iterdir())) for name in names}
    while len(pairs) < count:
        target = names[len(pairs) % len(names)]
        genome = references[target]
        size = rng.randrange(100, 401)
        start = rng.randrange(0, len(genome) - size)
        left, right = genome[start : start + 20], genome[start + size - 20 : start + size].translate(COMPLEMENT)[::-1]
        if set(left + right) <= set("ACGT"):
            pairs.append((target, f"p{len(pairs) + 1:03d}", left, right))
    return pairs


def link_folders(data, scratch):
    folders = {}
    for name, folder in [*SETS.items(), ("neighbours", "lambda")]:
        linked = scratch / name
        linked.mkdir()
        for path in sorted((data / folder).glob("*/*")):
            if path.parent.name in ("reference", "comparison"):
                os.symlink(path, linked / path.name)
        folders[name] = linked
    return folders


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir())
    parser.add_argument("--pairs", type=int, default=96)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=2)
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: set NORVANE_DATA_DIR or put the shared data beside the repository")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        folders = link_folders(options.data, scratch)
        pairs = draw_pairs(options.data, options.pairs)
        primers = scratch / "pairs.tsv"
        primers.write_text("target\tid\tleft_primer\tright_primer\n" + "".join("\t".join(p) + "\n" for p in pairs))
        genomes = sum(len(list(folder.iterdir())) for folder in folders.values())
        command = [sys.executable, "-m", "norvane", "panel", str(folders["neighbours"])]
        for name in SETS:
            command += ["--target", f"{name}={folders[name]}"]
        command += ["--check", str(primers), "--threads", str(options.threads)]
        best = None
        for round_number in range(options.rounds):
            out = scratch / f"out-{round_number}"
            start = time.perf_counter()
            child = subprocess.Popen([*command, "-o", str(out)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.perf_counter() - start
            if status != 0:
                sys.exit(f"norvane panel failed: {child.stderr.read().decode()}")
            rows = [line for line in (out / "interactions.tsv").read_text().splitlines() if not line.startswith("#")]
            oligos = 2 * len(pairs)
            assert len(rows) - 1 == oligos * (oligos + 1) // 2, len(rows)
            run = (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024)
            best = run if best is None or run[0] < best[0] else best
        wall, cpu, peak = best
        print(
            f"norvane panel --check of {len(pairs)} pairs ({2 * len(pairs)} oligos, {len(rows) - 1:,} oligo pairs "
            f"scored) in {genomes} genomes, --threads {options.threads}; fastest of {options.rounds}; load average "
            f"after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}"
        )
        print(f"{wall:.2f} s ({cpu:.2f} s of CPU), peak RSS {peak:.0f} MiB")


if __name__ == "__main__":
    main()
