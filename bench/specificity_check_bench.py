#!/usr/bin/env python3
"""The whole specificity check side by side: the seeded search against the full scan, edlib and sassy.

Parts (--only picks one):
  medium  200 regions (150-300 bases; copies, close copies, copies near the limit, unrelated; half
          reverse-complemented) x 10 targets of 5 Mbp, the data of specificity_bench.py. For each
          threshold: check_specificity as it runs now (targets counted, then streamed and searched
          through seeds) and the full scan of every target (all targets loaded, every candidate
          evaluated by scanning each target whole), each in a fresh process on 2 threads with its
          peak memory; their results must be identical field for field. Beside them, the same
          searches by edlib (infix mode, limit k, both strands) and by sassy (both strands, same k),
          each in 2 worker processes; their best distances must give our max_similarity.
  real    amplicons cut from the regions process_seqs finds on hpylori and saureus (the primer design
          command does not exist yet), checked against the set's comparison genomes, the same four ways.
  many    a folder of N targets of L bases (default 1,000 x 0.5 Mbp): the seeded run's time and peak
          memory, the first pass (counting) alone, and the peak memory of loading every target, which
          the check needed before the targets were streamed.
  genus   60 candidates of 150-300 bases cut from the E. coli reference of the shared data, checked
          against N (--genus, default 200) genomes derived from it by `regions_bench generate-from`
          (about 1 % substitutions, small indels, 10 islands replaced): the seeded check alone, or
          with --genus-all the full scan and the peers as well (long: they read 0.9 Gbp per candidate).

With --baseline SOURCE_DIR (a source tree of an earlier version, e.g. from `git archive`), that
version's seeded check is built in BUILD_DIR-baseline and runs beside this one, alternating, in every
part; its results must be identical. --seeded-only leaves out the full scan and the peers.

Needs cmake and ninja (the test environment has them), edlib and sassy-rs; the real part needs norvane
installed. For example, from the repository:
    python3 -m venv .venv-bench && .venv-bench/bin/pip install edlib sassy-rs cmake ninja .
    PATH=$PWD/.venv-bench/bin:$PATH python bench/specificity_check_bench.py --rounds 2
Data are kept in --data-dir (default build/bench-data/specificity-check) between runs.
"""

import argparse
import multiprocessing
import os
import pathlib
import random
import subprocess
import sys
import time

from bench_data import build_bench_program, default_data_dir, generated_data_dir

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "bench"))
import specificity_bench  # noqa: E402  the medium data set and its FASTA helpers

NO_DISTANCE = 4294967295
COMPLEMENT = bytes.maketrans(b"ACGTacgt", b"TGCATGCA")


def join_genomes(folder, joined_path):
    """The genomes of the folder, in name order, written one after the other into one FASTA file."""
    with open(joined_path, "wb") as joined:
        for path in sorted(folder.iterdir()):
            joined.write(path.read_bytes().rstrip(b"\n") + b"\n")


def distance_limit(threshold, length):
    limit = (1.0 + (threshold / -100.0)) * float(length)
    return int(limit) if limit > 0 else 0


def run_bench(binary, *arguments):
    output = subprocess.run([str(binary), *map(str, arguments)], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in output.splitlines())


# --- the peers, in worker processes that read the targets once --------------------------------------

_TARGETS = None


def _load_targets(path):
    global _TARGETS
    _TARGETS = [sequence.upper() for sequence in specificity_bench.read_fasta(path)]


def _ready(_):
    return _TARGETS is not None


def _edlib_best(job):
    import edlib

    region, limit = job
    best = NO_DISTANCE
    for target in _TARGETS:
        for pattern in (region, region.translate(COMPLEMENT)[::-1]):
            found = edlib.align(pattern, target, mode="HW", task="distance", k=limit)["editDistance"]
            if 0 <= found < best:
                best = found
    return best


def _sassy_best(job):
    import sassy

    region, limit = job
    searcher = sassy.Searcher("dna", rc=True)
    best = NO_DISTANCE
    for target in _TARGETS:
        for match in searcher.search(region, target, limit):
            best = min(best, match.cost)
    return best


def peer_search(function, targets_path, regions, threshold, workers=2):
    """Seconds and best distances of every region over all targets and both strands."""
    jobs = [(region.upper(), distance_limit(threshold, len(region))) for region in regions]
    with multiprocessing.Pool(workers, initializer=_load_targets, initargs=(str(targets_path),)) as pool:
        assert all(pool.map(_ready, range(workers * 4), chunksize=1))
        start = time.perf_counter()
        distances = pool.map(function, jobs, chunksize=1)
        return time.perf_counter() - start, distances


def similarities(regions, distances):
    return [((1.0 - distance / len(region)) * 100.0).hex() for region, distance in zip(regions, distances)]


def our_similarities(results_path):
    return [float.fromhex(line.split("\t")[4]).hex() for line in open(results_path)]


# --- one comparison ---------------------------------------------------------------------------------


def compare(binary, label, regions_path, targets_dir, targets_file, threshold, args, scratch, peers=True, full=True):
    """Times the seeded check (and the baseline's, when given), the full scan and the peers on one
    set, alternating the sides; every side's results must be the seeded check's."""
    peers, full = peers and not args.seeded_only, full and not args.seeded_only
    regions = specificity_bench.read_fasta(regions_path)
    sides = {"seeded": binary, "before": args.baseline_binary, "full": binary if full else None}
    sides = {mode: program for mode, program in sides.items() if program is not None}
    times = {mode: [] for mode in [*sides, "edlib", "sassy"]}
    peaks = {mode: 0.0 for mode in sides}
    expected = None
    for _ in range(args.rounds):  # the sides alternate; the fastest run of each counts
        for mode, program in sides.items():
            results = scratch / f"{mode}.tsv"
            run_mode = "full" if mode == "full" else "seeded"
            summary = run_bench(program, "check", regions_path, targets_dir, threshold, 2, run_mode, results)
            times[mode].append(float(summary["seconds"]))
            peaks[mode] = max(peaks[mode], float(summary["peak_rss_mib"]))
        for mode in sides:
            if (scratch / f"{mode}.tsv").read_text() != (scratch / "seeded.tsv").read_text():
                raise SystemExit(f"{label} T={threshold}: the {mode} results differ from the seeded check's")
        expected = our_similarities(scratch / "seeded.tsv")
        if peers:
            for name, function in (("edlib", _edlib_best), ("sassy", _sassy_best)):
                seconds, distances = peer_search(function, targets_file, regions, threshold)
                times[name].append(seconds)
                if similarities(regions, distances) != expected:
                    raise SystemExit(f"{label} T={threshold}: {name}'s best distances differ from ours")
    seeded = min(times["seeded"])
    print(
        f"{label}, T = {threshold}: {len(regions)} candidates; results identical"
        + (", peers' best distances identical" if peers else "")
    )
    print(f"    seeded check  {seeded:8.3f} s   peak {peaks['seeded']:7.1f} MiB")
    names = {"before": "baseline", "full": "full scan"}
    for mode in ("before", "full"):
        if mode in sides:
            print(
                f"    {names[mode]:<13} {min(times[mode]):8.3f} s   peak {peaks[mode]:7.1f} MiB   "
                f"{min(times[mode]) / seeded:7.1f}x the seeded time"
            )
    for name in ("edlib", "sassy") if peers else ():
        print(
            f"    {name:<13} {min(times[name]):8.3f} s (searches only, 2 processes)   "
            f"{min(times[name]) / seeded:7.1f}x the seeded time"
        )
    sys.stdout.flush()


def medium(binary, args):
    data = args.data_dir / "medium"
    specificity_bench.generate(data, argparse.Namespace(seed=1, regions=200, targets=10, target_length=5_000_000))
    targets_dir = data / "targets"
    targets_dir.mkdir(exist_ok=True)
    if not (targets_dir / "targets.fa").exists():
        os.link(data / "targets.fa", targets_dir / "targets.fa")
    for threshold in args.thresholds:
        compare(binary, "medium set", data / "regions.fa", targets_dir, data / "targets.fa", threshold, args, data)


def real(binary, args):
    from norvane.kmer_extractor import process_seqs

    data_root = default_data_dir()
    for name in ("hpylori", "saureus"):
        folder = data_root / name if data_root is not None else None
        if folder is None or not folder.is_dir():
            print(f"{name}: not on this machine, skipped")
            continue
        scratch = args.data_dir / name
        scratch.mkdir(parents=True, exist_ok=True)
        reference = next((folder / "reference").iterdir())
        with open(scratch / "process_seqs.log", "w") as log:
            saved = os.dup(1)
            os.dup2(log.fileno(), 1)
            try:
                contigs = process_seqs(
                    str(reference),
                    str(folder / "comparison"),
                    31,
                    2,
                    100,
                    str(scratch / "regions.txt"),
                    str(scratch / "regions.fa"),
                    1,
                )
            finally:
                os.dup2(saved, 1)
                os.close(saved)
        regions = [r.subsequence for contig in contigs for r in contig.regions if len(r.subsequence) >= 150]
        rng = random.Random(1)
        amplicons = []
        for number in range(200):
            region = rng.choice(regions)
            length = rng.randint(150, min(300, len(region)))
            start = rng.randrange(len(region) - length + 1)
            amplicons.append((f"{name}{number}", region[start : start + length].encode()))
        specificity_bench.write_fasta(scratch / "amplicons.fa", amplicons)
        join_genomes(folder / "comparison", scratch / "targets.fa")  # the peers read one file
        for threshold in args.thresholds:
            compare(
                binary,
                f"{name} ({len(regions)} regions of at least 150 bases)",
                scratch / "amplicons.fa",
                folder / "comparison",
                scratch / "targets.fa",
                threshold,
                args,
                scratch,
            )


def many(binary, args):
    folder = args.data_dir / f"many-{args.many}x{args.many_length}"
    stamp = folder / "parameters"
    if not stamp.exists():
        folder.mkdir(parents=True, exist_ok=True)
        rng = random.Random(7)
        for number in range(args.many):
            sequence = rng.randbytes(args.many_length).translate(specificity_bench.BASES)
            specificity_bench.write_fasta(folder / f"genome{number:04}.fa", [(f"genome{number}", sequence)])
        stamp.write_text("done\n")
    medium_data = args.data_dir / "medium"
    specificity_bench.generate(
        medium_data, argparse.Namespace(seed=1, regions=200, targets=10, target_length=5_000_000)
    )
    total = args.many * args.many_length / 1e6
    print(f"{args.many} targets of {args.many_length / 1e6:g} Mbp ({total:g} Mbp), 200 candidates, 2 threads")
    sides = {"seeded": binary, "baseline": args.baseline_binary}
    sides = {name: program for name, program in sides.items() if program is not None}
    for threshold in args.thresholds:
        best = {name: [] for name in sides}
        peak = dict.fromkeys(sides, 0.0)
        for _ in range(args.rounds):
            for name, program in sides.items():
                results = args.data_dir / f"many-{name}.tsv"
                summary = run_bench(
                    program, "check", medium_data / "regions.fa", folder, threshold, 2, "seeded", results
                )
                best[name].append(float(summary["seconds"]))
                peak[name] = max(peak[name], float(summary["peak_rss_mib"]))
        results = {(args.data_dir / f"many-{name}.tsv").read_text() for name in sides}
        if len(results) > 1:
            raise SystemExit(f"many T={threshold}: the baseline's results differ from the seeded check's")
        for name in sides:
            print(f"    {name} check, T = {threshold}: {min(best[name]):8.2f} s   peak {peak[name]:7.1f} MiB")
    counts = [run_bench(binary, "count", folder) for _ in range(args.rounds)]
    print(
        f"    first pass (count the records): {min(float(c['seconds']) for c in counts):8.2f} s   "
        f"peak {max(float(c['peak_rss_mib']) for c in counts):7.1f} MiB"
    )
    loaded = run_bench(binary, "load", folder)
    print(
        f"    every target loaded at once (the check before streaming held this): "
        f"{float(loaded['seconds']):8.2f} s   peak {float(loaded['peak_rss_mib']):7.1f} MiB"
    )


def genus(binary, args):
    data_root = default_data_dir()
    reference_dir = data_root / "ecoli" / "reference" if data_root is not None else None
    if reference_dir is None or not reference_dir.is_dir():
        print("ecoli: not on this machine, genus part skipped")
        return
    reference = next(reference_dir.iterdir())
    folder = args.data_dir / f"genus-{args.genus}"
    targets_dir = folder / "comparison"
    if not (folder / "written").exists():
        generator = build_bench_program(args.build_dir, "regions_bench")
        subprocess.run([str(generator), "generate-from", str(reference), str(folder), str(args.genus), "1"], check=True)
        (folder / "written").write_text("done\n")
    genome = b"".join(line.strip() for line in open(reference, "rb") if not line.startswith(b">")).upper()
    rng = random.Random(3)
    candidates = []
    while len(candidates) < args.genus_candidates:
        length = rng.randint(150, 300)
        start = rng.randrange(len(genome) - length)
        region = genome[start : start + length]
        if set(region) <= set(b"ACGT"):
            candidates.append((f"ecoli{len(candidates)}", region))
    specificity_bench.write_fasta(folder / "candidates.fa", candidates)
    targets_file = folder / "targets.fa"
    if args.genus_all and not targets_file.exists():
        join_genomes(targets_dir, targets_file)  # the peers read one file
    for threshold in args.thresholds:
        compare(
            binary,
            f"genus: {args.genus} genomes derived from {reference.name}",
            folder / "candidates.fa",
            targets_dir,
            targets_file,
            threshold,
            args,
            folder,
            peers=args.genus_all,
            full=args.genus_all,
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench")
    parser.add_argument("--data-dir", type=pathlib.Path, default=generated_data_dir("specificity-check"))
    parser.add_argument("--thresholds", type=lambda text: [float(t) for t in text.split(",")], default=[90.0, 95.0])
    parser.add_argument("--rounds", type=int, default=1, help="runs of each side, alternating; the fastest counts")
    parser.add_argument("--many", type=int, default=1000, help="targets of the many part")
    parser.add_argument("--many-length", type=int, default=500_000, help="bases per target of the many part")
    parser.add_argument("--genus", type=int, default=200, help="genomes of the genus part")
    parser.add_argument("--genus-candidates", type=int, default=60, help="candidates of the genus part")
    parser.add_argument(
        "--genus-all", action="store_true", help="the full scan and the peers in the genus part too (long)"
    )
    parser.add_argument(
        "--baseline",
        type=pathlib.Path,
        help="a source tree of the code to compare with (say, `git archive` of an earlier commit unpacked): "
        "its seeded check runs beside this one's, alternating, and must give the same results",
    )
    parser.add_argument(
        "--seeded-only",
        action="store_true",
        help="time the seeded check (and the baseline's) alone: no full scan, no peers",
    )
    parser.add_argument("--only", choices=["medium", "real", "many", "genus"])
    args = parser.parse_args()
    binary = build_bench_program(args.build_dir, "specificity_check_bench")
    args.baseline_binary = None
    if args.baseline is not None:
        baseline_build = args.build_dir.with_name(args.build_dir.name + "-baseline")
        args.baseline_binary = build_bench_program(baseline_build, "specificity_check_bench", source=args.baseline)
    args.data_dir.mkdir(parents=True, exist_ok=True)
    for part, run in (("medium", medium), ("real", real), ("many", many), ("genus", genus)):
        if args.only in (None, part):
            run(binary, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
