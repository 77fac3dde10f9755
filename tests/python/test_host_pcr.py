"""find_pcr_products on a host genome: a small host written by bench/host_genome.cpp (the generator of
the host benchmark, at 3 Mbp: the same chromosomes, repeat families, microsatellites, N runs and
soft-masking), with primer sites planted where those features make a search go wrong: inside repeat
copies, on and beside N runs, at the records' ends, soft-masked, on both strands, with 0 to 4
mismatches. Its products must equal the brute-force rule's on the records holding the sites, and
ipcress's on the whole host."""

import random
import subprocess
import sys
from typing import NamedTuple

import pytest

from conftest import REPO, read_fasta, reverse_complement, write_fasta
from pcr_oracles import ipcress_products, perfect_3prime_products, reference_products, seen_by_ipcress
from test_pcr import needs_ipcress, search

sys.path.insert(0, str(REPO / "bench"))
from bench_data import build_bench_program

HOST_SIZE = 3_000_000
MAX_MISMATCHES, MAX_PRODUCT = 3, 3000
PRIMER = 20


class Case(NamedTuple):
    """A pair planted as one amplicon of `size` bases from `start` in `record`: the forward primer's
    site at start, the reverse primer's reverse complement ending at start + size. `strand` '+' puts
    the left primer forward, '-' the right one (the amplicon as the reverse strand reads it). Each
    site takes `mismatches` substitutions; a host N under a site stays, one mismatch more, unless
    the sites are written `over_n` (a telomere)."""

    name: str
    record: str
    start: int
    size: int
    strand: str
    mismatches: tuple  # (forward site, reverse site)
    lower: bool = False
    over_n: bool = False


def random_primer(rng):
    return "".join(rng.choice("ACGT") for _ in range(PRIMER))


def host_generator():
    return build_bench_program(REPO / "build" / "bench", "host_genome")


def features(folder):
    """{record: [(start, end, kind, name)]} of the generator's table."""
    table = {}
    for line in (folder / "features.tsv").read_text().splitlines():
        if not line.startswith("#"):
            record, start, end, kind, name, *_ = line.split("\t")
            table.setdefault(record, []).append((int(start), int(end), kind, name))
    return table


def free_stretch(spans, length, after):
    """The first start at or after `after` of `length` bases that no feature touches."""
    at = after
    for start, end, *_ in sorted(spans):
        if end <= at:
            continue
        if start >= at + length:
            return at
        at = end
    return at


def cases_for(host, table):
    """The planted cases, placed by the features of the generated host."""
    lengths = {header.split()[0]: len(text) for header, text in host}

    def n_run(record, kind, which=0):
        start, end, *_ = [f for f in table[record] if f[2] == kind][which]
        return start, end

    centromere_19, centromere_22 = n_run("chr19", "centromere"), n_run("chr22", "centromere")
    telomere_22 = n_run("chr22", "telomere", -1)
    repeat = next(f for f in table["chr21"] if f[2] == "repeat" and f[3].startswith("short") and f[0] > 20_000)
    free = [free_stretch(table["chrY"], 600, after) for after in (22_500, 32_000, 37_000)]
    chr21_end = lengths["chr21"]
    return [
        Case("exact", "chrY", free[0], 250, "+", (0, 0)),
        Case("three mismatches in each site, reverse strand", "chrY", free[1], 300, "-", (3, 3)),
        Case("four mismatches: no product", "chrY", free[2], 200, "+", (4, 0)),
        Case("inside a soft-masked repeat copy", "chr21", repeat[0] + 20, 200, "-", (2, 1), lower=True),
        Case("first site at the record's start", "chr21", 0, 900, "+", (1, 2), over_n=True),
        Case("last site at the record's end", "chr21", chr21_end - 700, 700, "-", (0, 3), lower=True, over_n=True),
        Case("5' end of a site on a run of N", "chr22", centromere_22[1] - 2, 260, "+", (1, 1)),
        Case("reverse site right before a run of N", "chr22", telomere_22[0] - 350, 350, "+", (2, 2)),
        Case("forward site right after a run of N", "chr19", centromere_19[1], 400, "-", (2, 0)),
        Case(
            "3' end on a run of N, the amplicon across it",
            "chr19",
            centromere_19[0] - 19,
            centromere_19[1] - centromere_19[0] + 119,
            "+",
            (0, 1),
        ),
    ]


def planted_site(rng, host_text, start, primer, case, mismatches):
    """The text planted at start: primer with `mismatches` substitutions, and an N wherever the host
    has one unless the case writes over them."""
    site = list(primer.lower() if case.lower else primer)
    kept = []
    for i in range(len(site)):
        if case.over_n or host_text[start + i] not in "Nn":
            kept.append(i)
        else:
            site[i] = "N"
    for i in rng.sample(kept, mismatches):
        site[i] = rng.choice([b for b in "ACGT" if b != site[i].upper()])
        site[i] = site[i].lower() if case.lower else site[i]
    return "".join(site)


@pytest.fixture(scope="module")
def planted_host(tmp_path_factory):
    """The small host with the cases planted (plain FASTA), the pairs (the cases', then two cut from
    repeat families' consensus, so that they bind diverged copies), the cases, and a file holding
    only the records with planted sites."""
    folder = tmp_path_factory.mktemp("host")
    generator = host_generator()
    subprocess.run([generator, folder / "base", "--size", str(HOST_SIZE), "--plain"], check=True)
    host = read_fasta(folder / "base" / "host.fa")
    texts = {header.split()[0]: text for header, text in host}
    cases = cases_for(host, features(folder / "base"))
    rng = random.Random(5)
    pairs, plants = [], []
    for number, case in enumerate(cases):
        left, right = random_primer(rng), random_primer(rng)
        pairs.append((f"case{number}", left, right))
        forward, reverse = (left, right) if case.strand == "+" else (right, left)
        text, end = texts[case.record], case.start + case.size
        plants.append((case.record, case.start, planted_site(rng, text, case.start, forward, case, case.mismatches[0])))
        reverse_site = reverse_complement(reverse)
        plants.append(
            (case.record, end - PRIMER, planted_site(rng, text, end - PRIMER, reverse_site, case, case.mismatches[1]))
        )
    consensus = dict((header.split()[0], text) for header, text in read_fasta(folder / "base" / "repeats.fa"))
    for family, at in (("short_1", 100), ("long_1", 5800)):
        amplicon = consensus[family][at : at + 170]
        pairs.append((f"repeat_{family}", amplicon[:PRIMER], reverse_complement(amplicon[-PRIMER:])))
    (folder / "plants.tsv").write_text("".join(f"{record}\t{start}\t{site}\n" for record, start, site in plants))
    subprocess.run(
        [generator, folder / "planted", "--size", str(HOST_SIZE), "--plain", "--plant", folder / "plants.tsv"],
        check=True,
    )
    planted = folder / "planted" / "host.fa"
    records = {case.record for case in cases}
    sampled = write_fasta(folder / "sampled.fa", *(r for r in read_fasta(planted) if r[0].split()[0] in records))
    return {"host": planted, "sampled": sampled, "records": records, "pairs": pairs, "cases": cases}


def within(products, max_mismatches):
    return {p for p in products if max(len(p.forward_mismatches), len(p.reverse_mismatches)) <= max_mismatches}


def test_planted_sites_give_the_rules_products(planted_host):
    """On the records holding the planted sites, every rule from 0 to 3 mismatches, with and without
    a perfect 3' end: exactly the brute-force products, the planted amplicons among them."""
    pairs, host, sampled = planted_host["pairs"], planted_host["host"], planted_host["sampled"]
    expected = reference_products(pairs, [sampled], MAX_MISMATCHES, MAX_PRODUCT)
    for max_mismatches in range(MAX_MISMATCHES + 1):
        for perfect in (0, 2):
            found = {
                p._replace(file=str(sampled))
                for p in search(pairs, [host], max_mismatches, MAX_PRODUCT, perfect)
                if p.record in planted_host["records"]
            }
            wanted = perfect_3prime_products(within(expected, max_mismatches), perfect)
            assert found == wanted, (max_mismatches, perfect, sorted(found ^ wanted)[:4])
    amplicons = {(p.pair_id, p.record, p.start, p.end): p for p in expected}
    for number, case in enumerate(planted_host["cases"]):
        product = amplicons.get((f"case{number}", case.record, case.start, case.start + case.size))
        roles = ("left", "right") if case.strand == "+" else ("right", "left")
        if case.mismatches[0] > MAX_MISMATCHES:
            assert product is None, case.name
            continue
        assert product is not None, case.name
        assert (product.forward_role, product.reverse_role) == roles, case.name
        if case.name.startswith("3' end on a run of N"):
            assert 0 in product.forward_mismatches  # so the rule with a perfect 3' end drops it
    copies = {(p.record, p.start) for p in expected if p.pair_id.startswith("repeat")}
    assert len(copies) >= 5, copies  # the consensus primers bind diverged copies


@needs_ipcress
def test_the_whole_host_gives_ipcress_products(planted_host):
    """Every record of the small host, the repeat copies' many sites included; ipcress never finds a
    site with an N among its primer's 5'-most bases, so those products are left out of ours."""
    pairs, host = planted_host["pairs"], planted_host["host"]
    expected = ipcress_products(pairs, [host], MAX_MISMATCHES, MAX_PRODUCT, allow_ambiguous_bases=True)
    found = search(pairs, [host], MAX_MISMATCHES, MAX_PRODUCT)
    assert seen_by_ipcress(found) == expected
    assert found - expected  # the planted sites on N runs: the comparison above left something out
    assert len({p.record for p in expected}) > 10
