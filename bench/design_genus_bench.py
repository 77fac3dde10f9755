"""norvane design over a generated genus: wall time per stage and peak memory.

    python bench/design_genus_bench.py [--neighbours N] [--targets T] [--genus DIR] [--rounds R]
                                       [--threads T] [--pairs P]

Install the package first (pip install .) and run this with that interpreter. The E. coli reference
of the shared data against N (default 1,000) neighbours derived from it by `regions_bench
generate-from` (1 % substitutions, small insertions and deletions, 10 islands of 2 kb replaced in all
of them), gzip-compressed: DIR/comparison holds only the .fa.gz files (about 1.4 MB each; the plain
ones are written to DIR/plain first and deleted once compressed). DIR (default
build/bench-data/design-genus-N) is reused when complete. With --targets T, the targets are a group of T
genomes derived from the same reference with another seed (so their 10 islands are their own, shared
by all of them and by no neighbour), gzip-compressed in DIR/targets-T, and the command designs for
the group (TARGETS a folder, its reference chosen from sketches, --quorum Q, default 0.5: each
generated genome keeps a given 31-mer, islands included, with a chance of about 0.73, so no region is
in all of 100). The run is
design_bench's: the real command in a child process, stages told apart by the lines it prints, peak
RSS from wait4. Beside it, the floor: the same neighbours inflated and parsed once on the same
threads (find_pcr_products without pairs, in a child process), and the run as a multiple of it.

With --copies C the neighbours are the N genomes written C times under other names
(DIR-xC/comparison, reused): as many files to read as C x N derived genomes, without the hours of
gzip -6 that writing them would take (5,000: about 100 minutes); what a file costs does not depend on
whether another holds the same bases.
"""

import argparse
import concurrent.futures
import pathlib
import shutil
import subprocess
import sys

from bench_data import build_bench_program, default_data_dir, generated_data_dir
from design_bench import one_run, print_stages

REPO = pathlib.Path(__file__).resolve().parents[1]


def compressed_genus(reference, folder, genomes, build_dir, seed=7, name="comparison"):
    """folder/NAME/genome_NNNN.fa.gz for the genomes derived with `seed`, written unless already
    there (only the folder itself is replaced)."""
    comparison = folder / name
    wanted = [comparison / f"genome_{n:04d}.fa.gz" for n in range(1, genomes + 1)]
    if all(path.exists() for path in wanted):
        return comparison
    shutil.rmtree(comparison, ignore_errors=True)
    plain = folder / f"plain-{name}"
    shutil.rmtree(plain, ignore_errors=True)
    folder.mkdir(parents=True, exist_ok=True)
    free = shutil.disk_usage(folder).free / 2**30
    print(f"writing {genomes} genomes derived from {reference} to {comparison} ({free:.0f} GiB free)", flush=True)
    subprocess.run(
        [
            str(build_bench_program(build_dir, "regions_bench")),
            "generate-from",
            str(reference),
            str(plain),
            str(genomes),
            str(seed),
        ],
        check=True,
    )
    comparison.mkdir(parents=True)

    def compress(path):
        with open(comparison / f"{path.name}.gz", "wb") as out:
            subprocess.run(["gzip", "-6", "-c", str(path)], stdout=out, check=True)
        path.unlink()

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        list(pool.map(compress, sorted((plain / "comparison").iterdir())))
    shutil.rmtree(plain)
    return comparison


def copied_genus(comparison, copies):
    """`comparison`'s genomes written `copies` times under other names in a sibling folder (reused
    when complete): genome_NNNN.fa.gz numbered on from the last."""
    sources = sorted(comparison.iterdir())
    folder = comparison.parent.with_name(f"{comparison.parent.name}-x{copies}") / "comparison"
    wanted = len(sources) * copies
    if folder.is_dir() and len(list(folder.iterdir())) == wanted:
        return folder
    folder.mkdir(parents=True, exist_ok=True)
    for n in range(wanted):
        target = folder / f"genome_{n + 1:05d}.fa.gz"
        if not target.exists():
            shutil.copyfile(sources[n % len(sources)], target)
    return folder


def floor_seconds(comparison, threads):
    """Wall seconds to inflate and parse every neighbour once: find_pcr_products without pairs."""
    code = (
        "import sys, time; from norvane.kmer_extractor import find_pcr_products; "
        "files = sorted(sys.argv[1:]); start = time.perf_counter(); "
        f"find_pcr_products([], files, num_threads={threads}); print(time.perf_counter() - start)"
    )
    files = [str(path) for path in comparison.iterdir()]
    return float(
        subprocess.run([sys.executable, "-c", code, *files], check=True, capture_output=True, text=True).stdout
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(), help="the real genome sets")
    parser.add_argument("--neighbours", type=int, default=1000)
    parser.add_argument("--targets", type=int, default=0, help="a group of T targets instead of the reference")
    parser.add_argument("--quorum", type=float, default=0.5, help="with --targets: the command's --quorum")
    parser.add_argument("--genus", type=pathlib.Path, help="default build/bench-data/design-genus-N")
    parser.add_argument("--rounds", type=int, default=1, help="runs; the fastest counts")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--pairs", type=int, default=10, help="specific pairs wanted (--pairs of the command)")
    parser.add_argument("--copies", type=int, default=1, help="the N neighbours, each written this many times")
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")
    genus = options.genus or generated_data_dir(f"design-genus-{options.neighbours}")

    (reference,) = sorted((options.data / "ecoli" / "reference").iterdir())
    comparison = compressed_genus(reference, genus, options.neighbours, options.build_dir)
    if options.copies > 1:
        comparison = copied_genus(comparison, options.copies)
    size = sum(path.stat().st_size for path in comparison.iterdir()) / 2**20
    targets = reference
    if options.targets:
        targets = compressed_genus(
            reference, genus, options.targets, options.build_dir, 11, f"targets-{options.targets}"
        )
    extra = ["--quorum", str(options.quorum)] if options.targets else []
    runs = [one_run(targets, comparison, options.threads, options.pairs, extra) for _ in range(options.rounds)]
    stages, total, peak, counts = min(runs, key=lambda run: run[1])
    floor = floor_seconds(comparison, options.threads)

    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    neighbours = options.neighbours * options.copies
    what = f"{options.targets} gzip targets (--quorum {options.quorum:g})" if options.targets else reference.name
    print(
        f"norvane design {what} against {neighbours} gzip neighbours ({size:.0f} MiB) "
        f"--pairs {options.pairs} --threads {options.threads}; fastest of {options.rounds}; load average after: {load}"
    )
    print(
        f"{total:.2f} s ({counts['cpu']:.2f} s of CPU), peak RSS {peak / 1024:.0f} MiB; {counts['regions']} regions, "
        f"{counts['windows']} windows screened, {counts['specific']} specific pairs"
    )
    print(f"floor (the neighbours inflated and parsed once): {floor:.2f} s; the run is {total / floor:.1f} times it")
    print_stages(stages)


if __name__ == "__main__":
    main()
