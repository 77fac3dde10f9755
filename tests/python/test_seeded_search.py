"""check_specificity searches through seeds; its results must be those of scanning every target whole.

Two references for every candidate: edlib in infix mode (best distance per target and strand, letter
case folded), which fixes max_similarity and most_similar_target on its own; and the C++ test helper
`specificity_oracle` (built with the C++ tests), which evaluates the candidate with the full scan and
gives every field, doubles in hexadecimal, to be compared bit for bit."""

import os
import pathlib
import random
import subprocess

import pytest

from conftest import REPO, genome_set, random_bases, reverse_complement, write_fasta
from norvane.kmer_extractor import PrimerCandidate, check_specificity, process_seqs

edlib = pytest.importorskip("edlib")

CASE_EQUALITIES = [(lower, lower.upper()) for lower in "acgtn"]
NO_DISTANCE = 4294967295
TAG_NAMES = ["Specific_LowGlobalSim", "NonSpecific_Amplification", "Specific_PositionalMismatches"]
# Thresholds from 50 to 100: the limit of a long region at 63, 64 and 65 (78.5, 79), pieces just long
# enough or just too short to serve as seeds (87.5 to 89), and the usual ones.
THRESHOLDS = [50.0, 70.0, 78.5, 79.0, 85.0, 87.5, 88.0, 89.0, 90.0, 92.5, 95.0, 97.0, 99.0, 100.0]
LENGTHS = [1, 2, 9, 10, 31, 63, 64, 65, 100, 127, 128, 129, 150, 191, 192, 193, 200, 255, 256, 257, 300]


def distance_limit(threshold, length):
    limit = (1.0 + (threshold / -100.0)) * float(length)
    return int(limit) if limit > 0 else 0


def oracle_program():
    path = (
        os.environ.get("NORVANE_SPECIFICITY_ORACLE") or REPO / "build/cpp-release/tests/cpp/oracle/specificity_oracle"
    )
    if not pathlib.Path(path).is_file():
        pytest.skip("the C++ test helper specificity_oracle is not built (bash scripts/test.sh builds it)")
    return str(path)


def make_candidate(header, region):
    flank = len(region) // 10
    primer = "A" * min(20, len(region))
    return PrimerCandidate(
        header=header,
        region_sequence=region,
        start=7,
        end=7 + len(region),
        left_primer_seq=primer,
        right_primer_seq=primer,
        left_primer_offset=flank,
        right_primer_offset=len(region) - 1 - flank,
    )


def with_edits(rng, text, edits):
    """The text with edits at distinct positions: substitutions, insertions and deletions."""
    text = list(text)
    for at in sorted(rng.sample(range(len(text)), min(edits, len(text))), reverse=True):
        kind = rng.randrange(3)
        if kind == 0:
            text[at] = rng.choice([b for b in "ACGT" if b != text[at].upper()])
        elif kind == 1:
            text.insert(at, rng.choice("ACGT"))
        else:
            del text[at]
    return "".join(text)


def random_case(rng, threshold, folder):
    """Regions of every length of interest and target files holding copies near the limit."""
    regions = []
    for length in LENGTHS:
        region = random_bases(length, rng)
        if rng.randrange(4) == 0:
            region = region.lower()
        if rng.randrange(6) == 0:
            at = rng.randrange(length)
            region = region[:at] + rng.choice("Nn") + region[at + 1 :]
        regions.append(region)
    for number in range(3):
        parts = [random_bases(rng.randrange(3000), rng)]
        for region in regions:
            if rng.randrange(3) == 0:
                continue
            limit = distance_limit(threshold, len(region))
            edits = max(0, limit + rng.choice([-1, 0, 1]))
            forward = with_edits(rng, region, edits)
            reverse = reverse_complement(with_edits(rng, region, edits))
            kind = rng.randrange(4)
            copies = [[forward, forward], [reverse, forward], [reverse.lower()], [forward]][kind]
            for copy in copies:  # the same copy twice: a tie between ends; both strands: a tie between them
                parts += [copy, random_bases(rng.randrange(400), rng)]
        text = list("".join(parts))
        for _ in range(5):
            text[rng.randrange(len(text))] = "N"
        write_fasta(folder / f"t{number}.fa", (f"t{number}", "".join(text)))
    return [make_candidate(f"r{len(region)}", region) for region in regions]


def read_targets(folder):
    targets = []
    for name in os.listdir(folder):  # the load order is the listing order
        if name.rsplit(".", 1)[-1] in ("fa", "fas", "fna", "fasta"):
            header, sequence = None, []
            for line in (folder / name).read_text().splitlines():
                line = line.strip()
                if line.startswith(">"):
                    if header is not None:
                        targets.append((header, "".join(sequence)))
                    header, sequence = line[1:].strip(), []
                elif line:
                    sequence.append(line)
            if header is not None:
                targets.append((header, "".join(sequence)))
    return targets


def edlib_similarity(candidate, targets, threshold):
    """max_similarity and most_similar_target from edlib's best distances on both strands."""
    region = candidate.region_sequence
    limit = distance_limit(threshold, len(region))
    best, header = NO_DISTANCE, ""
    for name, sequence in targets:
        for pattern in (region, reverse_complement(region)):
            found = edlib.align(
                pattern, sequence, mode="HW", task="distance", k=limit, additionalEqualities=CASE_EQUALITIES
            )["editDistance"]
            if 0 <= found < best:
                best, header = found, name
    return (1.0 - best / len(region)) * 100.0, header


def oracle_results(candidates, folder, threshold, theta):
    requests = "".join(
        "\t".join(
            [
                "evaluate",
                str(folder),
                repr(threshold),
                str(theta),
                c.header,
                c.region_sequence,
                str(c.start),
                str(c.end),
                c.left_primer_seq,
                str(c.left_primer_offset),
                c.right_primer_seq,
                str(c.right_primer_offset),
            ]
        )
        + "\n"
        for c in candidates
    )
    answer = subprocess.run([oracle_program()], input=requests, capture_output=True, text=True, check=True)
    results = []
    for line in answer.stdout.splitlines():
        target, similarity, left, right, tag = line.split("\t")
        results.append(
            (target, float.fromhex(similarity).hex(), float.fromhex(left).hex(), float.fromhex(right).hex(), tag)
        )
    return results


def fields(result):
    return (
        result.most_similar_target,
        result.max_similarity.hex(),
        result.left_primer_penalty.hex(),
        result.right_primer_penalty.hex(),
        TAG_NAMES[int(result.tag)],
    )


def check_against_references(candidates, folder, threshold, theta=3):
    results = check_specificity(candidates, str(folder), threshold, theta, 2, [])
    assert [(r.region_header, r.region_start, r.region_end) for r in results] == [
        (c.header, c.start, c.end) for c in candidates
    ]
    targets = read_targets(folder)
    for candidate, result in zip(candidates, results):
        similarity, header = edlib_similarity(candidate, targets, threshold)
        assert (result.max_similarity.hex(), result.most_similar_target) == (similarity.hex(), header), candidate.header
    assert [fields(r) for r in results] == oracle_results(candidates, folder, threshold, theta)
    return results


@pytest.mark.parametrize("threshold", THRESHOLDS)
def test_seeded_results_equal_the_full_scan_on_random_cases(tmp_path, threshold, capfd):
    oracle_program()
    rng = random.Random(int(threshold * 10))
    candidates = random_case(rng, threshold, tmp_path)
    results = check_against_references(candidates, tmp_path, threshold, theta=rng.choice([0, 3, 10]))
    out = capfd.readouterr().out
    assert out.startswith(
        f"      Loaded 3 target sequence(s) from disk\n\n[3/3] Specificity check  --  "
        f"{len(candidates)} candidate(s)  x  3 target sequence(s)\n"
    )
    if threshold >= 90:  # the seeds find the planted copies
        assert any(r.most_similar_target for r in results)


@pytest.mark.parametrize("genomes, threshold", [("hpylori", 90.0), ("saureus", 95.0)])
def test_seeded_results_equal_the_full_scan_on_the_real_sets(tmp_path, genomes, threshold):
    """Amplicons cut from the regions process_seqs finds, some mutated or reverse-complemented,
    checked against the set's comparison genomes (the reference's near neighbours)."""
    oracle_program()
    folder = genome_set(genomes)
    reference = next((folder / "reference").iterdir())
    contigs = process_seqs(
        str(reference),
        str(folder / "comparison"),
        31,
        2,
        100,
        str(tmp_path / "regions.txt"),
        str(tmp_path / "regions.fa"),
        1,
    )
    regions = [r.subsequence for contig in contigs for r in contig.regions if len(r.subsequence) >= 150]
    genome = "".join(line.strip() for line in reference.read_text().splitlines()[1:] if not line.startswith(">"))
    rng = random.Random(3)
    candidates = []
    for number in range(12):
        if number % 4 == 3:  # shared with the neighbours: a stretch of the genome at large
            start = rng.randrange(len(genome) - 300)
            amplicon = genome[start : start + rng.randint(150, 300)]
        else:
            region = rng.choice(regions)
            length = rng.randint(150, min(300, len(region)))
            start = rng.randrange(len(region) - length + 1)
            amplicon = region[start : start + length]
        amplicon = with_edits(rng, amplicon, rng.randrange(len(amplicon) // 12))
        if number % 3 == 0:
            amplicon = reverse_complement(amplicon)
        candidates.append(make_candidate(f"{genome_set}{number}", amplicon))
    results = check_against_references(candidates, folder / "comparison", threshold)
    assert len({str(r.tag) for r in results}) >= 2
