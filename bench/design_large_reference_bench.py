"""norvane design on references of unusual shape: 100,000 contigs, and one record of 250 Mbp.

    python bench/design_large_reference_bench.py [--shapes contigs,long] [--rounds N] [--threads T]
                                                 [--contigs 100000] [--long-bases 250000000]

Install the package first (pip install .). Each reference is generated once into
build/bench-data/design-large-reference/ (random bases, seeded) with two neighbours: the reference
with the same 20 islands of 2,000 bases replaced by other random bases in each (for the contigs, the
same 20 whole contigs replaced), so that the design finds about 20 regions and reads every base of the neighbours twice.
Each run is design_bench.py's: the real command in a child process, `--pairs 10`, stages told apart
by its console lines, the peak RSS from wait4 and per stage from /proc.
"""

import argparse
import pathlib
import random
import sys

from bench_data import generated_data_dir
from design_bench import one_run, print_stages

ISLANDS = 20
ISLAND_BASES = 2000
NEIGHBOURS = 2
LINE = 80
BASES = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)


def random_bases(rng, length):
    return rng.randbytes(length).translate(BASES)


def write_fasta(path, records):
    """Writes (header, bases) records with lines of LINE bases, through a temporary name."""
    partial = path.with_suffix(".partial")
    with open(partial, "wb") as out:
        for header, bases in records:
            out.write(b">" + header.encode() + b"\n")
            for at in range(0, len(bases), LINE * 1000):
                block = bases[at : at + LINE * 1000]
                out.write(b"\n".join(block[i : i + LINE] for i in range(0, len(block), LINE)) + b"\n")
    partial.rename(path)


def contig_set(folder, contigs, seed):
    """A reference of `contigs` contigs of 1,000 to 2,000 bases; each neighbour holds the same
    contigs but the same ISLANDS of them, replaced by others of its own."""
    rng = random.Random(seed)
    records = [(f"contig_{i + 1} generated", random_bases(rng, rng.randint(1000, 2000))) for i in range(contigs)]
    write_fasta(folder / "reference.fa", records)
    replaced = set(rng.sample(range(contigs), ISLANDS))
    for neighbour in range(NEIGHBOURS):
        write_fasta(
            folder / "neighbours" / f"n{neighbour + 1}.fa",
            [
                (header, random_bases(rng, len(bases)) if index in replaced else bases)
                for index, (header, bases) in enumerate(records)
            ],
        )


def long_record(folder, length, seed):
    """A reference of one record of `length` bases; each neighbour is that record with the same
    ISLANDS stretches of ISLAND_BASES replaced by bases of its own."""
    rng = random.Random(seed)
    reference = random_bases(rng, length)
    write_fasta(folder / "reference.fa", [("chromosome generated", reference)])
    islands = sorted(rng.sample(range(0, length - ISLAND_BASES, ISLAND_BASES), ISLANDS))
    for neighbour in range(NEIGHBOURS):
        bases = bytearray(reference)
        for start in islands:
            bases[start : start + ISLAND_BASES] = random_bases(rng, ISLAND_BASES)
        write_fasta(folder / "neighbours" / f"n{neighbour + 1}.fa", [("chromosome neighbour", bytes(bases))])
        del bases


def prepared(shape, size):
    """The folder of one shape's reference.fa and neighbours/, generated when missing."""
    folder = generated_data_dir("design-large-reference") / f"{shape}-{size}"
    if not (folder / "neighbours" / f"n{NEIGHBOURS}.fa").exists():
        (folder / "neighbours").mkdir(parents=True, exist_ok=True)
        print(f"writing {folder} ...", file=sys.stderr)
        (contig_set if shape == "contigs" else long_record)(folder, size, seed=31)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shapes", default="contigs,long", help="comma-separated: contigs, long")
    parser.add_argument("--rounds", type=int, default=1, help="runs of every shape; the fastest counts")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--contigs", type=int, default=100_000, help="contigs of the contigs reference")
    parser.add_argument("--long-bases", type=int, default=250_000_000, help="bases of the long record")
    parser.add_argument("--generate-only", action="store_true", help="write the data and stop")
    options = parser.parse_args()

    sizes = {"contigs": options.contigs, "long": options.long_bases}
    folders = {shape: prepared(shape, sizes[shape]) for shape in options.shapes.split(",")}
    if options.generate_only:
        return
    load_before = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    runs = {shape: [] for shape in folders}
    for _ in range(options.rounds):
        for shape, folder in folders.items():
            runs[shape].append(one_run(folder / "reference.fa", folder / "neighbours", options.threads, 10))
    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(
        f"norvane design --pairs 10 --threads {options.threads}; fastest of {options.rounds} run(s); "
        f"load average before: {load_before}, after: {load}"
    )
    for shape, shape_runs in runs.items():
        stages, total, _, counts = min(shape_runs, key=lambda run: run[1])
        peaks = sorted(run[2] / 1024 for run in shape_runs)
        what = f"{sizes['contigs']:,} contigs" if shape == "contigs" else f"one record of {sizes['long']:,} bases"
        print(
            f"\n{what}: {total:.2f} s ({counts['cpu']:.2f} s of CPU), peak RSS {peaks[0]:.0f}-{peaks[-1]:.0f} MiB; "
            f"{counts['regions']} regions, {counts['windows']} windows screened, {counts['specific']} specific pairs"
        )
        print_stages(stages)


if __name__ == "__main__":
    main()
