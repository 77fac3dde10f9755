"""The in-silico PCR oracles against the rule in plain Python, on small genomes with planted sites."""

import gzip
import random
import shutil

import pytest

from conftest import random_bases, write_fasta
from pcr_oracles import (
    MAX_PRODUCT,
    Genome,
    Product,
    degenerate_case,
    ipcress_products,
    perfect_3prime_products,
    planted_case,
    primersearch_products,
    reference_products,
    reverse_complement,
    two_primer_products,
)

needs_ipcress = pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")
needs_primersearch = pytest.mark.skipif(
    shutil.which("primersearch") is None, reason="primersearch (Debian emboss) not installed"
)
TOOLS = [
    pytest.param(ipcress_products, marks=needs_ipcress, id="ipcress"),
    pytest.param(primersearch_products, marks=needs_primersearch, id="primersearch"),
]


@pytest.mark.parametrize("tool", TOOLS)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_the_tools_give_the_rules_products(tmp_path, tool, seed):
    pairs, files = planted_case(tmp_path, seed)
    for max_mismatches in range(4):
        expected = reference_products(pairs, files, max_mismatches, MAX_PRODUCT)
        assert tool(pairs, files, max_mismatches, MAX_PRODUCT) == expected, f"max_mismatches {max_mismatches}"
    # the planted case holds what it is meant to
    roles = {(p.forward_role, p.reverse_role) for p in expected}
    assert roles == {("left", "right"), ("right", "left"), ("left", "left"), ("right", "right")}
    assert max(p.end - p.start for p in expected) == MAX_PRODUCT
    assert {"one", "two", "three"} <= {p.record for p in expected}
    assert any(len(p.forward_mismatches) == 3 for p in expected)
    assert not any(p.record == "three" and p.start in (400, 550) for p in expected)


def test_reference_reads_the_rule_literally(tmp_path):
    """The brute force itself, on one record whose products are known by hand."""
    left, right = "ACGTTGCAAGGCTTAACCGG", "TTGACCAGTAGGCATCGATC"
    # left at 10 with a mismatch 2 bases from its 3' end; right's site at 60 with one at its 3' end
    left_site = left[:17] + "A" + left[18:]
    right_site = reverse_complement(right)
    right_site = ("G" if right_site[0] != "G" else "C") + right_site[1:]
    text = "C" * 10 + left_site + "C" * 30 + right_site + "C" * 10
    write_fasta(tmp_path / "g.fa", ("g", text))
    products = reference_products([("p", left, right)], [tmp_path / "g.fa"], 1, 70)
    assert products == {Product("p", str(tmp_path / "g.fa"), "g", 10, 80, "left", "right", (2,), (0,))}
    assert reference_products([("p", left, right)], [tmp_path / "g.fa"], 1, 69) == set()
    assert reference_products([("p", left, right)], [tmp_path / "g.fa"], 0, 70) == set()


@needs_ipcress
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_ipcress_gives_the_rules_products_of_degenerate_primers(tmp_path, seed):
    pairs, files = degenerate_case(tmp_path, seed)
    for max_mismatches in range(4):
        expected = reference_products(pairs, files, max_mismatches, MAX_PRODUCT)
        assert ipcress_products(pairs, files, max_mismatches, MAX_PRODUCT) == expected, max_mismatches
    roles = {(p.forward_role, p.reverse_role) for p in expected}
    assert roles == {("left", "right"), ("right", "left"), ("left", "left"), ("right", "right")}
    assert any(len(p.forward_mismatches) == 3 for p in expected) and {p.record for p in expected} == {"one", "two"}


def test_reference_reads_codes_as_the_bases_they_stand_for(tmp_path):
    """A code matches each of its bases and nothing else; a genome's N matches no primer letter, N
    included; on the reverse strand a code stands for its bases' complements."""
    left, right = "ACGTTGCAAGNCTTAACCRG", "TTGACCAGTAGGCATCGAYC"
    right_site = reverse_complement("TTGACCAGTAGGCATCGATC")  # Y read as T
    cases = [
        ("ACGTTGCAAGTCTTAACCGG", {()}),  # N read as T, R as G
        ("ACGTTGCAAGNCTTAACCAG", {(9,)}),  # the genome's N against the primer's N
        ("ACGTTGCAAGACTTAACCCG", {(1,)}),  # C is not one of R's bases
    ]
    for left_site, distances in cases:
        text = "C" * 10 + left_site + "C" * 30 + right_site + "C" * 10
        write_fasta(tmp_path / "g.fa", ("g", text))
        products = reference_products([("p", left, right)], [tmp_path / "g.fa"], 1, 80)
        assert {p.forward_mismatches for p in products if p.start == 10 and p.end == 80} == distances, left_site
        assert {p.reverse_mismatches for p in products} <= {()}


def test_perfect_3prime_drops_products_with_a_mismatch_near_either_3prime_end():
    products = {
        Product("p", "f", "r", 0, 100, "left", "right", (), ()),
        Product("p", "f", "r", 0, 101, "left", "right", (1, 5), ()),
        Product("p", "f", "r", 0, 102, "left", "right", (2,), (7,)),
        Product("p", "f", "r", 0, 103, "left", "right", (), (0,)),
    }
    ends = lambda kept: sorted(p.end for p in kept)  # noqa: E731
    assert ends(perfect_3prime_products(products, 0)) == [100, 101, 102, 103]
    assert ends(perfect_3prime_products(products, 1)) == [100, 101, 102]
    assert ends(perfect_3prime_products(products, 2)) == [100, 102]
    assert ends(perfect_3prime_products(products, 3)) == [100]


@needs_primersearch
def test_primersearch_alone_gives_the_two_primer_products(tmp_path):
    pairs, files = planted_case(tmp_path, 4)
    expected = reference_products(pairs, files, 3, MAX_PRODUCT)
    alone = primersearch_products(pairs, files, 3, MAX_PRODUCT, single_primer=False)
    assert alone == two_primer_products(expected) != expected


def ambiguous_case(folder):
    """A left site with an N 3 bases from its 5' end, one with an N 2 bases from its 3' end, each
    facing an exact right site."""
    rng = random.Random(7)
    left, right = random_bases(20, rng), random_bases(20, rng)
    genome = Genome(rng, 1000)
    genome.plant(100, left[:3] + "N" + left[4:]), genome.plant(250, right, reverse=True)
    genome.plant(500, left[:17] + "N" + left[18:]), genome.plant(650, right, reverse=True)
    write_fasta(folder / "n.fa", ("n", genome))
    return [("p", left, right)], [folder / "n.fa"]


@needs_primersearch
def test_primersearch_counts_n_as_a_mismatch(tmp_path):
    pairs, files = ambiguous_case(tmp_path)
    expected = reference_products(pairs, files, 1, MAX_PRODUCT)
    assert {p.start for p in expected} == {100, 500}
    assert primersearch_products(pairs, files, 1, MAX_PRODUCT) == expected


@needs_ipcress
def test_ipcress_misses_an_n_near_the_5prime_end_and_is_refused_for_it(tmp_path):
    pairs, files = ambiguous_case(tmp_path)
    with pytest.raises(ValueError, match="allow_ambiguous_bases"):
        ipcress_products(pairs, files, 1, MAX_PRODUCT)
    found = ipcress_products(pairs, files, 1, MAX_PRODUCT, allow_ambiguous_bases=True)
    assert found == {p for p in reference_products(pairs, files, 1, MAX_PRODUCT) if p.start == 500}


@pytest.mark.parametrize("tool", TOOLS)
@pytest.mark.parametrize(
    "case, message",
    [
        ("gzip", "gzip"),
        ("same record name in two files", "cannot tell them apart"),
        ("one primer twice", "one primer"),
        ("short primer", "must be >= 12 bases"),  # ipcress's seed; primersearch takes any length
        ("not a base", r"must be >= \d+ bases of"),
    ],
)
def test_inputs_the_tools_cannot_serve_are_refused(tmp_path, tool, case, message):
    if case == "short primer" and tool is primersearch_products:
        pytest.skip("primersearch serves primers of any length")
    rng = random.Random(5)
    left, right = random_bases(20, rng), random_bases(20, rng)
    text = random_bases(100, rng) + left + random_bases(100, rng) + reverse_complement(right) + random_bases(100, rng)
    files = [tmp_path / "a.fa", tmp_path / "b.fa"]
    write_fasta(files[0], ("a", text))
    write_fasta(files[1], (f"{'a' if case == 'same record name in two files' else 'b'}", text))
    if case == "gzip":
        files[1] = tmp_path / "b.fa.gz"
        files[1].write_bytes(gzip.compress(files[0].read_bytes()))
    pair = {"one primer twice": (left, left), "short primer": (left, right[:11]), "not a base": (left, "X" + right)}
    with pytest.raises(ValueError, match=message):
        tool([("p", *pair.get(case, (left, right)))], files, 2, MAX_PRODUCT)


@needs_primersearch
def test_primersearch_is_refused_primers_with_codes(tmp_path):
    """It misses some of their sites (see pcr_oracles)."""
    pairs, files = degenerate_case(tmp_path, 1)
    with pytest.raises(ValueError, match="bases of ACGT"):
        primersearch_products(pairs, files, 2, MAX_PRODUCT)
