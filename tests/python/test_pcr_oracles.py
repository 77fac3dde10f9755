"""The in-silico PCR oracles against the rule in plain Python, on small genomes with planted sites."""

import gzip
import random
import shutil

import pytest

from pcr_oracles import (
    Product,
    ipcress_products,
    perfect_3prime_products,
    primersearch_products,
    reference_products,
    reverse_complement,
    two_primer_products,
)

MAX_PRODUCT = 400

needs_ipcress = pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")
needs_primersearch = pytest.mark.skipif(
    shutil.which("primersearch") is None, reason="primersearch (Debian emboss) not installed"
)
TOOLS = [
    pytest.param(ipcress_products, marks=needs_ipcress, id="ipcress"),
    pytest.param(primersearch_products, marks=needs_primersearch, id="primersearch"),
]


def bases(rng, length):
    return "".join(rng.choice("ACGT") for _ in range(length))


def mutated(rng, word, mismatches):
    """word with substitutions at `mismatches` random places."""
    letters = list(word)
    for at in rng.sample(range(len(word)), mismatches):
        letters[at] = rng.choice([b for b in "ACGT" if b != letters[at]])
    return "".join(letters)


class Genome:
    """A record of random bases in which sites are planted, left to right."""

    def __init__(self, rng, length):
        self.rng, self.text = rng, list(bases(rng, length))

    def plant(self, at, word, mismatches=0, reverse=False):
        site = mutated(self.rng, word, mismatches)
        self.text[at : at + len(word)] = reverse_complement(site) if reverse else site

    def __str__(self):
        return "".join(self.text)


def planted_case(folder, seed):
    """Two genome files (three records, one soft-masked, headers with descriptions) holding every
    kind of product the rule has, with 0 to 3 mismatches per site and one site with 4; returns
    (pairs, files)."""
    rng = random.Random(seed)
    pairs = [("p20", bases(rng, 20), bases(rng, 20)), ("p18_24", bases(rng, 18), bases(rng, 24))]
    (_, a, b), (_, c, d) = pairs
    k = lambda: rng.choice([0, 1, 2, 3])  # noqa: E731

    one = Genome(rng, 3000)
    one.plant(100, a, k()), one.plant(300, b, k(), reverse=True)  # left/right
    one.plant(500, b, k()), one.plant(520, a, k()), one.plant(700, a, k(), reverse=True)  # right/left, left/left
    one.plant(1000, b, k()), one.plant(1100, b, k(), reverse=True)  # right/right
    one.plant(1400, c, k()), one.plant(1400 + MAX_PRODUCT - 24, d, reverse=True)  # exactly max_product
    one.plant(2000, c), one.plant(2000 + MAX_PRODUCT + 1 - 24, d, reverse=True)  # one base more
    two = Genome(rng, 1500)
    two.plant(200, d, k()), two.plant(330, c, k(), reverse=True)
    two.plant(600, c), two.plant(610, d, reverse=True)  # the reverse site overlaps the forward one
    two.plant(900, a, 1), two.plant(903, a, 1, reverse=True)  # overlapping sites of one primer
    three = Genome(rng, 800)
    three.plant(50, a, k()), three.plant(90, b, k(), reverse=True)
    three.plant(200, a, 3), three.plant(260, b, reverse=True)
    three.plant(400, a, 4), three.plant(480, b, reverse=True)  # one mismatch too many
    three.plant(550, c), three.plant(640, d, 4, reverse=True)  # within primersearch's 17 % of 24 bases
    (folder / "first.fa").write_text(f">one first genome\n{one}\n>two\n{str(two).lower()}\n")
    (folder / "second.fa").write_text(f">three of the second file\n{three}\n")
    return pairs, [folder / "first.fa", folder / "second.fa"]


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
    (tmp_path / "g.fa").write_text(f">g\n{text}\n")
    products = reference_products([("p", left, right)], [tmp_path / "g.fa"], 1, 70)
    assert products == {Product("p", str(tmp_path / "g.fa"), "g", 10, 80, "left", "right", (2,), (0,))}
    assert reference_products([("p", left, right)], [tmp_path / "g.fa"], 1, 69) == set()
    assert reference_products([("p", left, right)], [tmp_path / "g.fa"], 0, 70) == set()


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
    left, right = bases(rng, 20), bases(rng, 20)
    genome = Genome(rng, 1000)
    genome.plant(100, left[:3] + "N" + left[4:]), genome.plant(250, right, reverse=True)
    genome.plant(500, left[:17] + "N" + left[18:]), genome.plant(650, right, reverse=True)
    (folder / "n.fa").write_text(f">n\n{genome}\n")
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
        ("short primer", "must be >= 12 bases"),
        ("not a base", "must be >= 12 bases"),
    ],
)
def test_inputs_the_tools_cannot_serve_are_refused(tmp_path, tool, case, message):
    rng = random.Random(5)
    left, right = bases(rng, 20), bases(rng, 20)
    text = bases(rng, 100) + left + bases(rng, 100) + reverse_complement(right) + bases(rng, 100)
    files = [tmp_path / "a.fa", tmp_path / "b.fa"]
    files[0].write_text(f">a\n{text}\n")
    files[1].write_text(f">{'a' if case == 'same record name in two files' else 'b'}\n{text}\n")
    if case == "gzip":
        files[1] = tmp_path / "b.fa.gz"
        files[1].write_bytes(gzip.compress(files[0].read_bytes()))
    pair = {"one primer twice": (left, left), "short primer": (left, right[:11]), "not a base": (left, "N" + right)}
    with pytest.raises(ValueError, match=message):
        tool([("p", *pair.get(case, (left, right)))], files, 2, MAX_PRODUCT)
