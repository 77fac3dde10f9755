"""process_seqs on one machine against process_seqs_distributed on a local Dask cluster of 1, 2 and 4
worker processes (one thread each), over a folder of comparison genomes such as the one
regions_bench_genus.sh writes (`regions_bench generate-from`).

    python bench/distributed_bench.py REFERENCE COMPARISON_DIR [--workers 1 2 4] [--rounds 3]

Every distributed run is checked against the local one (regions and both files). Prints the fastest
wall time of each, the cluster's start-up left out, for candidates rebuilt on the workers and for
candidates sent to them.
"""

import argparse
import filecmp
import os
import sys
import tempfile
import time


def quiet(call):
    """Runs call() with descriptor 1 sent to /dev/null (the runs' own console lines)."""
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    try:
        return call()
    finally:
        os.dup2(saved, 1)
        os.close(devnull)
        os.close(saved)


def fastest(rounds, call):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        quiet(call)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference")
    parser.add_argument("comparison")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    from norvane.distributed import process_seqs_distributed
    from norvane.kmer_extractor import process_seqs

    files = len(os.listdir(args.comparison))
    with tempfile.TemporaryDirectory() as out:
        local_files = (os.path.join(out, "l.txt"), os.path.join(out, "l.fa"))
        spread_files = (os.path.join(out, "d.txt"), os.path.join(out, "d.fa"))

        def local():
            return process_seqs(args.reference, args.comparison, 31, 2, 100, *local_files, 1)

        seconds = fastest(args.rounds, local)
        print(f"{files} comparison files; process_seqs, 2 threads: {seconds:.2f} s")
        expected = [(c.header, [(r.start, r.end) for r in c.regions]) for c in quiet(local)]
        for workers in args.workers:
            with LocalCluster(
                n_workers=workers, processes=True, threads_per_worker=1, dashboard_address=None
            ) as cluster:
                with Client(cluster) as client:
                    for send in (False, True):

                        def spread(send=send):
                            return process_seqs_distributed(
                                client,
                                args.reference,
                                args.comparison,
                                31,
                                1,
                                100,
                                *spread_files,
                                1,
                                send_candidates=send,
                            )

                        got = [(c.header, [(r.start, r.end) for r in c.regions]) for c in quiet(spread)]
                        same = got == expected and all(
                            filecmp.cmp(a, b, shallow=False) for a, b in zip(local_files, spread_files)
                        )
                        if not same:
                            sys.exit("the distributed run differs from the local one")
                        seconds = fastest(args.rounds, spread)
                        how = "sent" if send else "rebuilt"
                        print(f"{workers} worker process(es), candidates {how} on the workers: {seconds:.2f} s")


if __name__ == "__main__":
    main()
