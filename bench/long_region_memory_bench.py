"""Memory of check_specificity around a call with one long region: the aligner's tables grow to
(L + 1) x (L + 101) bytes for a region of L bases, and must be given back when the call ends.

    python bench/long_region_memory_bench.py [--length 20000] [--threads 2]

Prints the resident memory (VmRSS) after a warm-up call with a short region, at the peak of the long
call (VmHWM), and after it; the last should be back at the first.
"""

import argparse
import os
import random
import tempfile

from norvane.kmer_extractor import PrimerCandidate, check_specificity


def status_mib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise KeyError(field)


def candidate(region):
    return PrimerCandidate("c", region, 0, len(region), "A" * 20, "A" * 20, 0, len(region) - 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--length", type=int, default=20000)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    rng = random.Random(1)
    target = "".join(rng.choice("ACGT") for _ in range(args.length + 2000))
    region = target[1000 : 1000 + args.length]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "t.fa"), "w") as out:
            out.write(">t\n" + target + "\n")
        devnull = os.open(os.devnull, os.O_WRONLY)
        saved = os.dup(1)
        os.dup2(devnull, 1)  # the run's own console lines
        try:
            check_specificity([candidate(region[:200])], folder, 90.0, 3, args.threads, [])
            baseline = status_mib("VmRSS")
            check_specificity([candidate(region)], folder, 90.0, 3, args.threads, [])
            peak = status_mib("VmHWM")
            after = status_mib("VmRSS")
        finally:
            os.dup2(saved, 1)
    print(f"region of {args.length} bases, {args.threads} thread(s)")
    print(f"  resident after a short-region call: {baseline:8.1f} MiB")
    print(f"  peak during the long-region call:   {peak:8.1f} MiB")
    print(f"  resident after the long-region call: {after:7.1f} MiB ({after - baseline:+.1f} MiB)")


if __name__ == "__main__":
    main()
