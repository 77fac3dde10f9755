"""Cost of the Python classes of norvane.kmer_extractor per operation, beside a pure-Python class with
the same fields (slots) as a yardstick.

Run against the installed package (or put a build on PYTHONPATH):
    python bench/python_classes_bench.py [--rounds N]
"""

import argparse
import dataclasses
import timeit

from norvane.kmer_extractor import (
    ContigRegions,
    PrimerCandidate,
    PrimerSpecificityResult,
    PrimerSpecificityTag,
    Region,
)


@dataclasses.dataclass(slots=True)
class PlainRegion:
    start: int
    end: int
    subsequence: str


def measure(statement, setup_globals, number, repeat=5):
    """Best time per operation in nanoseconds over `repeat` runs of `number` operations."""
    timer = timeit.Timer(statement, globals=setup_globals)
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200_000, help="operations per timing run")
    rounds = parser.parse_args().rounds

    sequence = "ACGT" * 50
    region, plain = Region(10, 210, sequence), PlainRegion(10, 210, sequence)
    many = [Region(i, i + 200, sequence) for i in range(10_000)]
    contig = ContigRegions("chr1", many, 5_000_000)
    candidate = PrimerCandidate("c1", sequence, 0, 200, "ACGTACGTACGTACGTACGT", "ACGTACGTACGTACGTACGT", 0, 199)
    result = PrimerSpecificityResult(
        "r1", 10, 250, PrimerSpecificityTag.NonSpecific_Amplification, 87.456, "t7", 3.25, -1.0
    )
    names = dict(globals(), **locals())

    rows = [
        (
            "construct Region(start, end, 200-base text)",
            "Region(10, 210, sequence)",
            "PlainRegion(10, 210, sequence)",
            rounds,
        ),
        ("read an int attribute", "region.start", "plain.start", rounds),
        ("read a 200-base text attribute", "region.subsequence", "plain.subsequence", rounds),
        (
            "assign a 200-base text attribute",
            "region.subsequence = sequence",
            "plain.subsequence = sequence",
            rounds,
        ),
        ("repr of a PrimerSpecificityResult", "repr(result)", None, rounds),
        (
            "read ContigRegions.regions, 10 000 regions",
            "contig.regions",
            "list(many)",
            max(1, rounds // 2000),
        ),
        (
            "construct ContigRegions from 10 000 regions",
            "ContigRegions('chr1', many, 5_000_000)",
            None,
            max(1, rounds // 2000),
        ),
        (
            "construct PrimerCandidate by keyword",
            "PrimerCandidate(header='c1', region_sequence=sequence, start=0, end=200, left_primer_seq='ACGT', "
            "right_primer_seq='ACGT', left_primer_offset=0, right_primer_offset=199)",
            None,
            rounds,
        ),
    ]
    print(f"{'operation':48} {'native ns':>12} {'plain ns':>12}")
    for label, native, baseline, number in rows:
        native_ns = measure(native, names, number)
        baseline_text = f"{measure(baseline, names, number):12.0f}" if baseline else f"{'-':>12}"
        print(f"{label:48} {native_ns:12.0f} {baseline_text}")


if __name__ == "__main__":
    main()
