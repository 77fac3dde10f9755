"""In-silico PCR over a generated genus: norvane beside ipcress and primersearch, on the same rule.

    python bench/pcr_bench.py [--data DIR] [--genomes N] [--ipcress-genomes N] [--primersearch-genomes N]
                              [--pairs P] [--threads T] [--skip ipcress,primersearch,norvane]

Genomes: N (default 200) copies of the E. coli reference of the shared data, mutated by
`regions_bench generate-from` (1 % substitutions, small insertions and deletions, 10 islands of 2 kb
replaced in all of them), written once to DIR (default build/bench-data/pcr-genus) with a gzip copy of
each, and reused. Pairs: P (default 100) 20-mer pairs taken from the reference with 100 to 300 bases
between the primers, a tenth of them inside the islands (so absent from the genus), the rest in the
shared parts, where mutations give products with 0 to 3 mismatches.

Rule: 3 mismatches per primer, products up to 3,000 bases, all four role combinations. Each run is a
child process (wall time; peak RSS from wait4):
- norvane, `find_pcr_products` on T threads, over the plain and the gzip files with
  perfect_3prime = 0, and over the plain files with its default perfect_3prime = 2;
- ipcress and primersearch (single-threaded), each as T processes over equal shares of the plain
  files (neither reads gzip), primersearch with each primer also paired with itself for the
  single-primer products it does not report otherwise. --ipcress-genomes and
  --primersearch-genomes run them on the first N genomes only (primersearch takes about 100 s a
  genome for 100 pairs); figures for the whole genus are then printed as estimates, labelled so.
Products are brought to one form (tests/python/pcr_oracles.py) and must be identical on the genomes
each pair of runs shares; at perfect_3prime = 2 the peers' products are filtered. The script stops
with a summary of the differences otherwise.
"""

import argparse
import gzip
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter

from bench_data import build_bench_program, default_data_dir, generated_data_dir

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))
import pcr_oracles  # noqa: E402

MAX_MISMATCHES, MAX_PRODUCT, DEFAULT_PERFECT_3PRIME = 3, 3000, 2
PRIMER, MIN_GAP, MAX_GAP = 20, 100, 300

# Runs norvane in a child: argv[1] the pairs file, argv[2] the genome list, argv[3] the output,
# argv[4] perfect_3prime, argv[5] threads. Status 3 when the function is not there.
NORVANE_CHILD = r"""
import sys
try:
    from norvane.kmer_extractor import PcrPair, find_pcr_products
except ImportError as error:
    print(error, file=sys.stderr)
    sys.exit(3)
pairs = [PcrPair(*line.split()) for line in open(sys.argv[1])]
files = open(sys.argv[2]).read().split()
products = find_pcr_products(pairs, files, max_mismatches=MAX_MISMATCHES, perfect_3prime=int(sys.argv[4]),
                             max_product=MAX_PRODUCT, num_threads=int(sys.argv[5]))
with open(sys.argv[3], "w") as out:
    for p in products:
        out.write("\t".join(map(str, (p.pair_index, p.file, p.record, p.start, p.end, p.forward_primer,
                                      ",".join(map(str, p.forward_mismatches)), p.reverse_primer,
                                      ",".join(map(str, p.reverse_mismatches))))) + "\n")
""".replace("MAX_MISMATCHES", str(MAX_MISMATCHES)).replace("MAX_PRODUCT", str(MAX_PRODUCT))


# ---- Data


def genus(reference, data, genomes, build_dir, gzip_copies=True):
    """DIR/comparison/genome_NNNN.fa (and comparison-gz/*.fa.gz), written unless already there;
    returns the plain files, the gzip files and the islands [(start, end)]."""
    plain_dir, gz_dir = data / "comparison", data / "comparison-gz"
    plain = [plain_dir / f"genome_{n:04d}.fa" for n in range(1, genomes + 1)]
    compressed = [gz_dir / f"genome_{n:04d}.fa.gz" for n in range(1, genomes + 1)]
    if not (data / "islands.tsv").exists() or not all(path.exists() for path in plain):
        shutil.rmtree(data, ignore_errors=True)
        print(f"writing {genomes} genomes derived from {reference} to {data}", flush=True)
        subprocess.run(
            [
                str(build_bench_program(build_dir, "regions_bench")),
                "generate-from",
                str(reference),
                str(data),
                str(genomes),
                "7",
            ],
            check=True,
        )
    if gzip_copies:
        gz_dir.mkdir(exist_ok=True)
        for source, target in zip(plain, compressed):
            if not target.exists():
                with open(source, "rb") as raw, gzip.open(f"{target}.part", "wb", compresslevel=6) as packed:
                    shutil.copyfileobj(raw, packed)
                os.replace(f"{target}.part", target)
    islands = []
    for line in (data / "islands.tsv").read_text().splitlines():
        if line[:1].isdigit():
            start, end = map(int, line.split())
            islands.append((start, end))
    return plain, compressed, islands


def plausible_primer(primer):
    gc = sum(base in "GC" for base in primer) / len(primer)
    return 0.4 <= gc <= 0.6 and not any(base * 5 in primer for base in "ACGT")


def choose_pairs(reference_text, islands, count, seed=11):
    """count pairs from the reference: a tenth inside the islands, the rest at least 5 kb from any."""
    rng = random.Random(seed)
    inside = max(1, count // 10)
    pairs = []
    while len(pairs) < count:
        length = 2 * PRIMER + rng.randint(MIN_GAP, MAX_GAP)
        if len(pairs) < inside:
            island_start, island_end = islands[len(pairs) % len(islands)]
            start = rng.randrange(island_start, island_end - length)
        else:
            start = rng.randrange(len(reference_text) - length)
            if any(a - 5000 < start + length and start < b + 5000 for a, b in islands):
                continue
        left = reference_text[start : start + PRIMER]
        right = pcr_oracles.reverse_complement(reference_text[start + length - PRIMER : start + length])
        if plausible_primer(left) and plausible_primer(right) and left != right:
            pairs.append((f"pair_{len(pairs) + 1:03d}{'_island' if len(pairs) < inside else ''}", left, right))
    return pairs


# ---- Runs


def run_children(commands, stdout_paths):
    """Starts the commands at once; returns the wall time until the last ends, the peak RSS of
    each (MiB), their statuses and standard errors, and their CPU seconds in all."""
    start = time.perf_counter()
    children = []
    for command, out in zip(commands, stdout_paths):
        with open(out, "w") as stdout:
            children.append(subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, text=True))
    peaks, statuses, errors, cpu = [], [], [], 0.0
    for child in children:
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        statuses.append(child.returncode)
        peaks.append(usage.ru_maxrss / 1024)
        cpu += usage.ru_utime + usage.ru_stime
        errors.append(child.stderr.read())
        child.stderr.close()
    return time.perf_counter() - start, peaks, statuses, errors, cpu


def shares(files, parts):
    return [files[i::parts] for i in range(parts)]


def genome_name(path):
    name = os.path.basename(str(path))
    return name[: -len(".gz")] if name.endswith(".gz") else name


def comparable(products):
    """Products keyed by genome name (the plain and the gzip file of a genome are one) and record
    name (the header's first word)."""
    return {
        (
            p.pair_id,
            genome_name(p.file),
            p.record.split()[0] if p.record.split() else "",
            p.start,
            p.end,
            p.forward_role,
            p.reverse_role,
            tuple(sorted(p.forward_mismatches)),
            tuple(sorted(p.reverse_mismatches)),
        )
        for p in products
    }


def run_ipcress(pairs, files, threads, scratch):
    experiments = scratch / "pairs.ipcress"
    pcr_oracles.write_ipcress_experiments(pairs, MAX_PRODUCT, experiments)
    parts = shares(files, threads)
    outs = [scratch / f"ipcress.{i}.out" for i in range(len(parts))]
    wall, peaks, statuses, errors, cpu = run_children(
        [pcr_oracles.ipcress_command(experiments, part, MAX_MISMATCHES) for part in parts], outs
    )
    for status, error in zip(statuses, errors):
        if status != 0:
            sys.exit(f"ipcress failed with status {status}: {error.strip()[-500:]}")
    products = set()
    for part, out in zip(parts, outs):
        hits = pcr_oracles.parse_ipcress(out.read_text(), pairs)
        products |= pcr_oracles.normalize(hits, pairs, part, MAX_MISMATCHES, MAX_PRODUCT)
    return wall, cpu, peaks, products


def run_primersearch(pairs, files, threads, scratch):
    given = pcr_oracles.primersearch_pairs(pairs, single_primer=True)
    pairs_file = scratch / "pairs.primersearch"
    pcr_oracles.write_primersearch_pairs(given, pairs_file)
    percent = pcr_oracles.primersearch_percent(pairs, MAX_MISMATCHES)
    parts = shares(files, threads)
    commands, outs = [], []
    for i, part in enumerate(parts):
        (scratch / f"genomes.{i}").write_text("".join(f"{os.path.abspath(path)}\n" for path in part))
        commands.append(
            pcr_oracles.primersearch_command(
                pairs_file, scratch / f"genomes.{i}", percent, scratch / f"primersearch.{i}.out"
            )
        )
        outs.append(scratch / f"primersearch.{i}.stdout")
    wall, peaks, statuses, errors, cpu = run_children(commands, outs)
    for status, error in zip(statuses, errors):
        if status != 0:
            sys.exit(f"primersearch failed with status {status}: {error.strip()[-500:]}")
    products = set()
    for i, part in enumerate(parts):
        hits = pcr_oracles.parse_primersearch((scratch / f"primersearch.{i}.out").read_text(), given, pairs)
        products |= pcr_oracles.normalize(hits, pairs, part, MAX_MISMATCHES, MAX_PRODUCT)
    return wall, cpu, peaks, products


def run_norvane(pairs, files, perfect_3prime, threads, scratch, python):
    """(wall, CPU seconds, [peak], products), or None when the module has no find_pcr_products."""
    (scratch / "norvane.pairs").write_text("".join(f"{i} {left} {right}\n" for i, left, right in pairs))
    (scratch / "norvane.genomes").write_text("".join(f"{path}\n" for path in files))
    out = scratch / "norvane.products"
    command = [
        python,
        "-c",
        NORVANE_CHILD,
        scratch / "norvane.pairs",
        scratch / "norvane.genomes",
        out,
        str(perfect_3prime),
        str(threads),
    ]
    wall, peaks, (status,), (error,), cpu = run_children([list(map(str, command))], [scratch / "norvane.stdout"])
    if status == 3:
        print(f"norvane: cannot import find_pcr_products ({error.strip()}); its column stays empty", flush=True)
        return None
    if status != 0:
        sys.exit(f"norvane's find_pcr_products failed with status {status}: {error.strip()[-500:]}")
    products = set()
    for line in out.read_text().splitlines():
        index, path, record, start, end, forward, forward_mm, reverse, reverse_mm = line.split("\t")
        distances = lambda text: tuple(int(d) for d in text.split(",") if d)  # noqa: E731
        products.add(
            pcr_oracles.Product(
                pairs[int(index)][0],
                path,
                record,
                int(start),
                int(end),
                forward,
                reverse,
                distances(forward_mm),
                distances(reverse_mm),
            )
        )
    return wall, cpu, peaks, products


def require_identical(label_a, a, label_b, b, genomes):
    """Stops with a summary unless the two runs' products on the given genome names are equal."""
    a = {p for p in comparable(a) if p[1] in genomes}
    b = {p for p in comparable(b) if p[1] in genomes}
    if a == b:
        return
    only_a, only_b = sorted(a - b), sorted(b - a)
    lines = [
        f"{label_a} and {label_b} differ on {len(genomes)} genomes: {len(only_a)} products only in "
        f"{label_a}, {len(only_b)} only in {label_b} (of {len(a)} and {len(b)})"
    ]
    for label, only in ((label_a, only_a), (label_b, only_b)):
        kinds = Counter((p[5], p[6], max(len(p[7]), len(p[8]))) for p in only)
        lines.append(f"  only in {label} by roles and mismatches: {dict(kinds.most_common(8))}")
        lines += [f"    {p}" for p in only[:5]]
    sys.exit("\n".join(lines))


def describe(products):
    by_mismatches = Counter(max(len(p.forward_mismatches), len(p.reverse_mismatches)) for p in products)
    by_roles = Counter(f"{p.forward_role}/{p.reverse_role}" for p in products)
    pairs_found = {p.pair_id for p in products}
    return (
        f"{len(products)} products of {len(pairs_found)} pairs ({sum('_island' in p for p in pairs_found)} "
        f"island pairs); most mismatches per product {dict(sorted(by_mismatches.items()))}; roles {dict(by_roles)}"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(), help="the real genome sets")
    parser.add_argument("--genus", type=pathlib.Path, default=generated_data_dir("pcr-genus"))
    parser.add_argument("--genomes", type=int, default=200, help="genomes in the genus")
    parser.add_argument("--ipcress-genomes", type=int, help="run ipcress on the first N genomes only")
    parser.add_argument("--primersearch-genomes", type=int, help="run primersearch on the first N genomes only")
    parser.add_argument("--pairs", type=int, default=100)
    parser.add_argument("--threads", type=int, default=2, help="norvane's threads, the peers' processes")
    parser.add_argument("--skip", default="", help="comma-separated runs to leave out: norvane, ipcress, primersearch")
    parser.add_argument("--python", default=sys.executable, help="the interpreter with norvane installed")
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")
    skip = set(filter(None, options.skip.split(",")))

    (reference,) = sorted((options.data / "ecoli" / "reference").iterdir())
    plain, compressed, islands = genus(reference, options.genus, options.genomes, options.build_dir)
    reference_text = "".join(text.upper() for _, text in pcr_oracles.read_records(reference))
    pairs = choose_pairs(reference_text, islands, options.pairs)
    names = [genome_name(path) for path in plain]
    print(
        f"{len(pairs)} pairs ({sum('_island' in p[0] for p in pairs)} in islands) against {len(plain)} genomes "
        f"of {options.genus}; {MAX_MISMATCHES} mismatches, products up to {MAX_PRODUCT} bases; "
        f"{options.threads} threads / processes",
        flush=True,
    )

    rows, results = [], {}
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)

        def record(label, genomes, input_kind, run):
            if run is None:
                rows.append((label, genomes, input_kind, None, None, None, None))
                return
            wall, cpu, peaks, products = run
            results[label] = (set(names[:genomes]), products)
            rows.append((label, genomes, input_kind, wall, cpu, peaks, len(products)))
            print(
                f"{label}: {wall:.1f} s ({cpu:.1f} s of CPU), peak {' + '.join(f'{p:.0f}' for p in peaks)} MiB; "
                f"{describe(products)}",
                flush=True,
            )

        if "ipcress" not in skip:
            n = options.ipcress_genomes or len(plain)
            record("ipcress", n, "plain", run_ipcress(pairs, plain[:n], options.threads, scratch))
        if "primersearch" not in skip:
            n = options.primersearch_genomes or len(plain)
            record("primersearch", n, "plain", run_primersearch(pairs, plain[:n], options.threads, scratch))
        if "norvane" not in skip:
            for label, files, perfect in (
                ("norvane", plain, 0),
                ("norvane gzip", compressed, 0),
                ("norvane perfect_3prime=2", plain, DEFAULT_PERFECT_3PRIME),
            ):
                run = run_norvane(pairs, files, perfect, options.threads, scratch, options.python)
                record(label, len(files), "gzip" if files is compressed else "plain", run)
                if run is None:
                    break

    labels = list(results)
    for i, a in enumerate(labels):
        for b in labels[i + 1 :]:
            (genomes_a, products_a), (genomes_b, products_b) = results[a], results[b]
            if "perfect_3prime" in a or "perfect_3prime" in b:
                products_a = pcr_oracles.perfect_3prime_products(products_a, DEFAULT_PERFECT_3PRIME)
                products_b = pcr_oracles.perfect_3prime_products(products_b, DEFAULT_PERFECT_3PRIME)
            require_identical(a, products_a, b, products_b, genomes_a & genomes_b)
    if len(labels) > 1:
        print(
            f"products identical between {', '.join(labels)} on the genomes each pair of runs shares"
            + (
                f" (norvane at perfect_3prime = {DEFAULT_PERFECT_3PRIME} against the others' products filtered so)"
                if any("perfect_3prime" in label for label in labels)
                else ""
            )
        )

    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(f"\nload average after: {load}")
    print(
        f"{'run':<26} {'genomes':>7} {'input':>6} {'wall s':>9} {'CPU s':>9} {'peak MiB (each process)':>24} "
        f"{'products':>9}"
        f"  {'estimate for ' + str(len(plain)) + ' genomes':>26}"
    )
    for label, genomes, input_kind, wall, cpu, peaks, count in rows:
        if wall is None:
            print(f"{label:<26} {genomes:>7} {input_kind:>6} {'-':>9} {'-':>9} {'-':>24} {'-':>9}")
            continue
        estimate = f"~{wall * len(plain) / genomes:.0f} s (scaled)" if genomes < len(plain) else ""
        peak_text = " + ".join(f"{p:.0f}" for p in peaks)
        print(
            f"{label:<26} {genomes:>7} {input_kind:>6} {wall:>9.1f} {cpu:>9.1f} {peak_text:>24} {count:>9}  "
            f"{estimate:>26}"
        )


if __name__ == "__main__":
    main()
