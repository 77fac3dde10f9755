"""In-silico PCR against a generated 3.1 Gbp host: norvane beside the floor and two peers.

    python bench/host_pcr_bench.py [--host DIR] [--size BASES] [--pairs 10,100,1000,10000] [--rounds R]
                                   [--slice-mbp M] [--ipcress-pairs LIST] [--primersearch-pairs LIST]
                                   [--threads T] [--skip floor,norvane,slice,ipcress,primersearch]

The host: `host_genome` (bench/host_genome.cpp) writes DIR/host.fa.gz once (default
build/bench-data/host, 3.1 Gbp in 24 chromosomes with repeat families, microsatellites and N runs,
soft-masked; about 35 s on 2 cores) and it is reused while its recipe.txt matches.

The pairs (written once to DIR/pairs.tsv, the first P of them used for P pairs): 20-mer pairs cut
from random places of the host, 100 to 300 bases between the primers, the whole stretch in plain
upper-case sequence (no repeat copy, no N), 40-60 % GC and no run of 5; every tenth pair from the
slice below, so that the peers find products there; every hundredth pair (the first among them)
has its left primer from a repeat family's consensus instead (a 300-base family, or the 3' end of a
6 kb one), so that it binds thousands of diverged copies.

Rule: 3 mismatches per primer, products up to 3,000 bases, every role combination. Each run is a
child process (wall time; CPU time and peak RSS from wait4), the fastest of R rounds:
- floor: `find_pcr_products` with no pairs reads the host (inflating and parsing every record with
  the core's reader) and searches nothing: what any search of the file costs;
- norvane: `find_pcr_products` on the host for each pair count, at the default perfect_3prime = 2;
- on a slice of the host (the first M Mbp, default 25, of chr21, a plain file holding its telomere,
  its centromere and short N runs): norvane at perfect_3prime = 0, ipcress and primersearch (neither
  reads gzip nor has a perfect 3' end; one process each, single-threaded as they are), their
  times scaled to the host's size as estimates. Their products must equal norvane's
  on the slice (tests/python/pcr_oracles.py brings them to one form; ipcress never finds a site with
  an N among its primer's 5'-most 12 bases, so both sides are compared without those), or the
  script stops with a summary of the differences.
"""

import argparse
import functools
import gzip
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

from bench_data import build_bench_program, generated_data_dir
from pcr_bench import require_identical, run_children, run_ipcress, run_norvane, run_primersearch

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))
import pcr_oracles  # noqa: E402

HOST_SIZE = 3_100_000_000
MAX_MISMATCHES, MAX_PRODUCT, DEFAULT_PERFECT_3PRIME = 3, 3000, 2
PRIMER, MIN_GAP, MAX_GAP = 20, 100, 300
REPEAT_EVERY = 100  # every hundredth pair has a primer from a repeat consensus
SLICE_EVERY = 10  # and every tenth is cut from the peers' slice, so that they find products there
SLICE_RECORD = "chr21"

# Searches one genome file in a child: argv[1] the pairs file (empty: none), argv[2] the genome,
# argv[3] perfect_3prime, argv[4] threads. Prints the products, and those of the repeat pairs, as
# JSON. Status 3 when the function is not there.
HOST_CHILD = r"""
import json, sys
try:
    from norvane.kmer_extractor import PcrPair, find_pcr_products
except ImportError as error:
    print(error, file=sys.stderr)
    sys.exit(3)
pairs = [PcrPair(*line.split()) for line in open(sys.argv[1])]
products = find_pcr_products(pairs, [sys.argv[2]], max_mismatches=MAX_MISMATCHES, perfect_3prime=int(sys.argv[3]),
                             max_product=MAX_PRODUCT, num_threads=int(sys.argv[4]))
repeat = sum(pairs[p.pair_index].id.startswith("repeat") for p in products)
print(json.dumps({"products": len(products), "repeat_products": repeat}))
""".replace("MAX_MISMATCHES", str(MAX_MISMATCHES)).replace("MAX_PRODUCT", str(MAX_PRODUCT))


# ---- Data


def ensure_host(folder, size, build_dir):
    """folder/host.fa.gz of the given size, written unless its recipe is already there."""
    generator = build_bench_program(build_dir, "host_genome")
    recipe = subprocess.run(
        [str(generator), "--describe", "--size", str(size)], check=True, capture_output=True, text=True
    ).stdout.strip()
    recipe_file = folder / "recipe.txt"
    if recipe_file.exists() and recipe_file.read_text().strip() == recipe:
        return folder / "host.fa.gz"
    shutil.rmtree(folder, ignore_errors=True)
    print(f"writing the host ({size:,} bases) to {folder}", flush=True)
    subprocess.run([str(generator), str(folder), "--size", str(size)], check=True)
    return folder / "host.fa.gz"


def plausible_primer(primer):
    gc = sum(base in "GC" for base in primer) / len(primer)
    return 0.4 <= gc <= 0.6 and not any(base * 5 in primer for base in "ACGT") and set(primer) <= set("ACGT")


def stream_host(host, size, windows_wanted, slice_path, slice_bases, seed):
    """One pass over the host: writes its slice (the first slice_bases of SLICE_RECORD) and returns
    stretches (text) of 2 * PRIMER + MIN_GAP to 2 * PRIMER + MAX_GAP bases from random places, none
    across two records: about windows_wanted from anywhere, and a tenth as many from the slice."""
    rng = random.Random(seed)
    per_line = windows_wanted * 60 / size
    per_slice_line = windows_wanted / 10 * 60 / slice_bases
    anywhere, in_slice = [], []
    active = []  # [bases wanted, the parts read so far, the list it goes to]
    record, written = None, 0
    with gzip.open(host, "rt") as lines, open(f"{slice_path}.part", "w") as out:
        for line in lines:
            if line.startswith(">"):
                record, active = line[1:].split()[0], []
                if record == SLICE_RECORD:
                    out.write(f">{SLICE_RECORD} the first {slice_bases:,} bases of the host's {SLICE_RECORD}\n")
                continue
            bases = line.rstrip("\n")
            slice_line = record == SLICE_RECORD and written + len(bases) + 2 * PRIMER + MAX_GAP < slice_bases
            if record == SLICE_RECORD and written < slice_bases:
                out.write(bases[: slice_bases - written] + "\n")
                written += min(len(bases), slice_bases - written)
            for window in active:
                window[1].append(bases)
            for rate, chosen in ((per_line, anywhere), (per_slice_line if slice_line else 0, in_slice)):
                if rng.random() < rate:
                    wanted = 2 * PRIMER + rng.randint(MIN_GAP, MAX_GAP)
                    active.append([wanted, [bases[rng.randrange(len(bases)) :]], chosen])
            still = []
            for wanted, parts, chosen in active:
                if sum(map(len, parts)) >= wanted:
                    chosen.append("".join(parts)[:wanted])
                else:
                    still.append([wanted, parts, chosen])
            active = still
    if written < slice_bases:
        sys.exit(f"{host}: {SLICE_RECORD} holds only {written:,} bases, fewer than the slice's {slice_bases:,}")
    os.replace(f"{slice_path}.part", slice_path)
    return anywhere, in_slice


def consensus_primers(repeats_file, rng, count):
    """count 20-mers from the repeat consensus sequences: any place of a 300-base family, the last
    1,000 bases of a 6 kb one (its copies are mostly cut at the 5' end)."""
    families = list(pcr_oracles.read_records(repeats_file))
    primers = []
    while len(primers) < count:
        name, consensus = families[len(primers) % len(families)]
        low = max(0, len(consensus) - 1000)
        at = rng.randrange(low, len(consensus) - PRIMER)
        primer = consensus[at : at + PRIMER]
        if plausible_primer(primer):
            primers.append((name, primer))
    return primers


def host_pairs(folder, host, size, count, slice_bases, seed=11):
    """The first `count` pairs of folder/pairs.tsv and the slice's path, both written once."""
    pairs_file, slice_path = folder / "pairs.tsv", folder / f"slice-{slice_bases // 1_000_000}M.fa"
    if pairs_file.exists() and slice_path.exists():
        pairs = [tuple(line.split("\t")) for line in pairs_file.read_text().splitlines()]
        if len(pairs) >= count:
            return pairs[:count], slice_path
    rng = random.Random(seed)
    print(f"sampling {count:,} pairs from the host and writing its slice {slice_path}", flush=True)
    anywhere, in_slice = stream_host(host, size, 10 * count, slice_path, slice_bases, seed)

    def usable(windows):
        rng.shuffle(windows)
        for text in windows:
            left, right = text[:PRIMER], pcr_oracles.reverse_complement(text[-PRIMER:])
            if set(text) <= set("ACGT") and plausible_primer(left) and plausible_primer(right) and left != right:
                yield left, right

    from_slice = usable(in_slice)
    pairs = [next(from_slice, None) if i % SLICE_EVERY == SLICE_EVERY // 2 else None for i in range(count)]
    from_anywhere = usable(anywhere)
    pairs = [pair or next(from_anywhere, None) for pair in pairs]
    repeats = consensus_primers(folder / "repeats.fa", rng, (count + REPEAT_EVERY - 1) // REPEAT_EVERY)
    if None in pairs:
        sys.exit(f"too few stretches of the host passed the primer rules for {count} pairs")
    named = []
    for i in range(count):
        left, right = pairs[i]
        if i % REPEAT_EVERY == 0:
            family, left = repeats[i // REPEAT_EVERY]
            named.append((f"repeat_{i + 1:05d}_{family}", left, right))
        else:
            named.append((f"host_{i + 1:05d}", left, right))
    pairs_file.write_text("".join("\t".join(pair) + "\n" for pair in named))
    return named, slice_path


# ---- Runs


def search_host(python, pairs, genome, perfect_3prime, threads, scratch):
    """(wall, CPU seconds, peak MiB, products, products of the repeat pairs) of one child, or None when
    the module has no find_pcr_products."""
    pairs_file = scratch / "host.pairs"
    pairs_file.write_text("".join(f"{pair_id} {left} {right}\n" for pair_id, left, right in pairs))
    out = scratch / "host.out"
    command = [python, "-c", HOST_CHILD, str(pairs_file), str(genome), str(perfect_3prime), str(threads)]
    wall, (peak,), (status,), (error,), cpu = run_children([command], [out])
    if status == 3:
        print(f"norvane: cannot import find_pcr_products ({error.strip()}); its rows stay empty", flush=True)
        return None
    if status != 0:
        sys.exit(f"norvane's find_pcr_products failed with status {status}: {error.strip()[-500:]}")
    counts = json.loads(out.read_text())
    return wall, cpu, peak, counts["products"], counts["repeat_products"]


def fastest(rounds, run):
    best = None
    for _ in range(rounds):
        result = run()
        if result is None:
            return None
        best = result if best is None or result[0] < best[0] else best
    return best


def pair_counts(text):
    return [int(n) for n in text.split(",") if n]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", type=pathlib.Path, default=generated_data_dir("host"), help="the host's folder")
    parser.add_argument("--size", type=int, default=HOST_SIZE, help="the host's bases (default 3.1 Gbp)")
    parser.add_argument("--pairs", default="10,100,1000,10000", help="pair counts searched on the host")
    parser.add_argument("--rounds", type=int, default=1, help="each host run's fastest of R")
    parser.add_argument("--slice-mbp", type=int, default=25, help="the peers' slice: the first M Mbp of chr21")
    parser.add_argument("--ipcress-pairs", default="10,100,1000", help="pair counts ipcress searches the slice for")
    parser.add_argument("--primersearch-pairs", default="10", help="pair counts primersearch searches the slice for")
    parser.add_argument("--threads", type=int, default=2, help="norvane's threads")
    parser.add_argument("--skip", default="", help="comma-separated: floor, norvane, slice, ipcress, primersearch")
    parser.add_argument("--python", default=sys.executable, help="the interpreter with norvane installed")
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    options = parser.parse_args()
    skip = set(filter(None, options.skip.split(",")))
    host_counts = pair_counts(options.pairs)
    peer_counts = {
        "ipcress": pair_counts(options.ipcress_pairs),
        "primersearch": pair_counts(options.primersearch_pairs),
    }
    most = max(host_counts + peer_counts["ipcress"] + peer_counts["primersearch"])
    slice_bases = options.slice_mbp * 1_000_000

    host = ensure_host(options.host, options.size, options.build_dir)
    all_pairs, slice_path = host_pairs(options.host, host, options.size, most, slice_bases)
    scale = options.size / slice_bases
    print(
        f"host {host} ({options.size:,} bases, {host.stat().st_size / 2**20:,.0f} MiB gzip); slice {slice_path} "
        f"({slice_bases:,} bases); {MAX_MISMATCHES} mismatches, products up to {MAX_PRODUCT} bases; norvane on "
        f"{options.threads} threads; fastest of {options.rounds}",
        flush=True,
    )

    rows = []  # (run, pairs, input, seconds, CPU seconds, peak MiB, products, estimate for the host or None)
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        floor = None
        if "floor" not in skip:
            run = fastest(options.rounds, lambda: search_host(options.python, [], host, 2, options.threads, scratch))
            if run is not None:
                floor, cpu, peak, _, _ = run
                rows.append(("floor: read the host, no pairs", 0, "host", floor, cpu, peak, 0, None))
                print(f"floor: {floor:.1f} s ({cpu:.1f} s of CPU), peak {peak:.0f} MiB", flush=True)
        if "norvane" not in skip:
            for count in host_counts:
                pairs = all_pairs[:count]
                run = fastest(
                    options.rounds,
                    functools.partial(
                        search_host, options.python, pairs, host, DEFAULT_PERFECT_3PRIME, options.threads, scratch
                    ),
                )
                if run is None:
                    break
                wall, cpu, peak, products, repeat = run
                label = f"norvane, perfect_3prime {DEFAULT_PERFECT_3PRIME}"
                rows.append((label, count, "host", wall, cpu, peak, products, None))
                print(
                    f"norvane, {count} pairs: {wall:.1f} s ({cpu:.1f} s of CPU), peak {peak:.0f} MiB, "
                    f"{products:,} products "
                    f"({repeat:,} of the {sum(p[0].startswith('repeat') for p in pairs)} repeat pairs)",
                    flush=True,
                )
        if "slice" not in skip:
            slice_rows(options, all_pairs, peer_counts, slice_path, scale, scratch, rows, skip)

    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(f"\nload average after: {load}")
    header = f"{'run':<34} {'pairs':>6} {'input':>6} {'seconds':>9} {'CPU s':>8} {'peak MiB':>9} {'x floor':>8}"
    print(f"{header} {'products':>10}  estimate for the host")
    for run, count, place, seconds, cpu, peak, products, estimate in rows:
        multiple = (estimate or seconds) / floor if floor else None
        print(
            f"{run:<34} {count:>6,} {place:>6} {seconds:>9.1f} {cpu:>8.1f} {peak:>9.0f} "
            f"{f'{multiple:.1f}' if multiple else '-':>8} {products:>10,}"
            + (f"  ~{estimate:,.0f} s (scaled x{scale:.0f}, an estimate)" if estimate else "")
        )


def slice_rows(options, all_pairs, peer_counts, slice_path, scale, scratch, rows, skip):
    """norvane and the peers on the slice for the peers' pair counts; their products must agree."""
    counts = sorted(set(peer_counts["ipcress"]) | set(peer_counts["primersearch"]))
    for count in counts:
        pairs = all_pairs[:count]
        results = {}
        wall, cpu, peaks, products = run_norvane(pairs, [slice_path], 0, options.threads, scratch, options.python)
        results["norvane"] = products
        label = "norvane on the slice, perfect 0"
        rows.append((label, count, "slice", wall, cpu, peaks[0], len(products), wall * scale))
        for peer, run in (("ipcress", run_ipcress), ("primersearch", run_primersearch)):
            if peer in skip or count not in peer_counts[peer]:
                continue
            wall, cpu, peaks, found = run(pairs, [slice_path], 1, scratch)
            results[peer] = found
            rows.append((f"{peer} on the slice", count, "slice", wall, cpu, peaks[0], len(found), wall * scale))
            print(f"{peer}, {count} pairs on the slice: {wall:.1f} s, {len(found):,} products", flush=True)
        names = {slice_path.name}
        for peer, found in results.items():
            if peer == "norvane":
                continue
            ours = results["norvane"]
            if peer == "ipcress":
                ours = pcr_oracles.seen_by_ipcress(ours)
                found = pcr_oracles.seen_by_ipcress(found)
            require_identical("norvane", ours, peer, found, names)
        print(f"{count} pairs on the slice: products identical between {', '.join(results)}", flush=True)


if __name__ == "__main__":
    main()
