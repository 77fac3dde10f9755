"""norvane pcr with a primers table of 100,000 pairs on a real genome set: wall time, CPU and peak memory.

    python bench/pcr_table_bench.py [--data DIR] [--set saureus] [--pairs 100000] [--rounds R] [--threads T]

Install the package first (pip install .) and run this with that interpreter. The pairs are drawn
(fixed seed) from the set's reference genome: a left primer of 20 bases and the reverse complement of
the 20 bases ending 150-300 bases further on, on the forward strand; most lie in stretches the
set's comparison genomes share, with 0 to 3 mismatches, so that nearly every pair gives a product
in every genome. Each round runs, in a child process (peak RSS from wait4):
- the whole command, `norvane pcr PAIRS SET/comparison -o products.tsv`: reading and checking the
  table, the search, each product's binding temperatures and the table written;
- the search alone, `find_pcr_products` on the same pairs and genomes.
The script checks that both find the same number of products.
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

COMPLEMENT = str.maketrans("ACGT", "TGCA")

# argv[1] the pairs table, argv[2] the threads, argv[3:] the genomes; prints the products' count.
SEARCH_CHILD = r"""
import sys
from norvane.kmer_extractor import PcrPair, find_pcr_products
lines = open(sys.argv[1]).read().splitlines()[1:]
pairs = [PcrPair(*line.split("\t")) for line in lines]
print(len(find_pcr_products(pairs, sys.argv[3:], num_threads=int(sys.argv[2]))))
"""


def sequence_of(path):
    return "".join(line.strip() for line in open(path) if not line.startswith(">")).upper()


def draw_pairs(reference, count, seed=7):
    genome = sequence_of(reference)
    rng = random.Random(seed)
    pairs = []
    while len(pairs) < count:
        size = rng.randrange(150, 301)
        start = rng.randrange(0, len(genome) - size)
        left, right = genome[start : start + 20], genome[start + size - 20 : start + size].translate(COMPLEMENT)[::-1]
        if set(left + right) <= set("ACGT"):
            pairs.append((f"p{len(pairs) + 1}", left, right))
    return pairs


def timed(command):
    """Runs the command as a child: (wall s, CPU s, peak RSS MiB, its standard output)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    stdout, stderr = child.stdout.read(), child.stderr.read()
    if status != 0:
        sys.exit(f"{' '.join(command[:4])} ... failed: {stderr.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir())
    parser.add_argument("--set", default="saureus")
    parser.add_argument("--pairs", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--threads", type=int, default=2)
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: set NORVANE_DATA_DIR or put the shared data beside the repository")
    folder = options.data / options.set
    genomes = sorted(str(path) for path in (folder / "comparison").iterdir())
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        pairs = draw_pairs(next((folder / "reference").iterdir()), options.pairs)
        primers = scratch / "pairs.tsv"
        primers.write_text("id\tleft_primer\tright_primer\n" + "".join("\t".join(p) + "\n" for p in pairs))
        command = [sys.executable, "-m", "norvane", "pcr", str(primers), str(folder / "comparison")]
        search = [sys.executable, "-c", SEARCH_CHILD, str(primers), str(options.threads), *genomes]
        runs = {"whole command": [], "search alone": []}
        for _ in range(options.rounds):
            products = scratch / "products.tsv"
            wall, cpu, peak, _ = timed([*command, "-o", str(products), "--threads", str(options.threads)])
            rows = sum(1 for line in open(products) if not line.startswith("#")) - 1
            runs["whole command"].append((wall, cpu, peak))
            wall, cpu, peak, found = timed(search)
            assert int(found) == rows, (found, rows)
            runs["search alone"].append((wall, cpu, peak))
        print(
            f"norvane pcr of {len(pairs):,} pairs in the {len(genomes)} {options.set} comparison genomes, "
            f"--threads {options.threads}: {rows:,} products, products.tsv {products.stat().st_size / 2**20:.0f} MiB; "
            f"fastest of {options.rounds}; load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}"
        )
        for name, measured in runs.items():
            wall, cpu, peak = min(measured)
            print(f"{name:14} {wall:7.1f} s ({cpu:.1f} s of CPU), peak RSS {peak:.0f} MiB")


if __name__ == "__main__":
    main()
