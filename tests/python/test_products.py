"""The product rules on hand-made products, on both strands: a genome holding the designed product on
the reference's strand gives it with the left primer's site at its start (`forward_primer` "left");
one holding it on the other strand gives it the other way round."""

import pytest

from norvane.kmer_extractor import PcrProduct
from norvane.model import PrimerPair, Region
from norvane.products import binds_strictly, designed_product_in, is_designed_product, probe_binds, probe_site
from norvane.settings import DesignedProductRule

GENOME = "genomes/t1.fa"
RULE = DesignedProductRule(size_tolerance=10, mismatches=1)
# The pair's amplicon is [1000, 1100) on the reference; the probe lies 30 bases into it.
START, SIZE, PROBE_OFFSET, PROBE_LENGTH = 1000, 100, 30, 24


def pair_with(products=(), probe_products=(), probe=True):
    region = Region("chrom", 0, 1, 900, 1300, "A" * 400)
    pair = PrimerPair(
        id="chrom_region_1_pair_1",
        region=region,
        left="A" * 20,
        right="C" * 20,
        left_start=START,
        left_end=START + 20,
        right_start=START + SIZE - 20,
        right_end=START + SIZE,
        left_tm=60.0,
        right_tm=60.0,
        left_gc=50.0,
        right_gc=50.0,
        penalty=0.5,
        amplicon="A" * SIZE,
    )
    if probe:
        pair.probe = "G" * PROBE_LENGTH
        pair.probe_start, pair.probe_end = START + PROBE_OFFSET, START + PROBE_OFFSET + PROBE_LENGTH
    pair.inclusion_products.extend(products)
    pair.probe_products.extend(probe_products)
    return pair


def product(start, end, roles=("left", "right"), mismatches=((), ()), file=GENOME, record=0):
    """A product from `start` to `end`: the primer of roles[0] at its start, the one of roles[1] at its end."""
    return PcrProduct(
        0, file, record, f"rec{record}", start, end, roles[0], mismatches[0], roles[1], mismatches[1], "", ""
    )


FORWARD, REVERSE = ("left", "right"), ("right", "left")


@pytest.mark.parametrize(
    "roles, mismatches, binds",
    [
        (FORWARD, ((), ()), True),
        (REVERSE, ((4,), (9,)), True),  # one mismatch in each primer: within the rule
        (FORWARD, ((4, 5), ()), False),  # two in one primer
        (REVERSE, ((), (0, 1)), False),
        (("left", "left"), ((), ()), False),  # a primer with itself is not the pair's product
        (("right", "right"), ((), ()), False),
    ],
)
def test_binds_strictly(roles, mismatches, binds):
    assert binds_strictly(product(0, SIZE, roles, mismatches), RULE) is binds


@pytest.mark.parametrize("roles", [FORWARD, REVERSE])
@pytest.mark.parametrize(
    "size, mismatches, designed",
    [
        (SIZE, ((), ()), True),
        (SIZE + 10, ((), ()), True),  # the tolerance's edges
        (SIZE - 10, ((), ()), True),
        (SIZE + 11, ((), ()), False),
        (SIZE - 11, ((), ()), False),
        (SIZE, ((1, 2), ()), False),  # the designed size, bound with too many mismatches
    ],
)
def test_is_designed_product(roles, size, mismatches, designed):
    assert is_designed_product(pair_with(), product(5000, 5000 + size, roles, mismatches), RULE) is designed


def test_the_probe_site_follows_the_strand():
    """On the reference's strand the probe's product with the right primer ends where the designed
    product ends; on the other strand it starts where it starts."""
    pair = pair_with()
    assert probe_site(pair, product(500, 600, FORWARD)) == (530, 600)
    assert probe_site(pair, product(500, 600, REVERSE)) == (500, 570)


@pytest.mark.parametrize(
    "designed, probe_product, binds",
    [
        (product(500, 600, FORWARD), product(530, 600, FORWARD), True),
        (product(500, 600, REVERSE), product(500, 570, REVERSE), True),
        # A mismatch in the probe (it is searched as the left primer), on either strand.
        (product(500, 600, FORWARD), product(530, 600, FORWARD, ((3,), ())), False),
        (product(500, 600, REVERSE), product(500, 570, REVERSE, ((), (3,))), False),
        # A mismatch in the right primer of the probe's product does not matter.
        (product(500, 600, FORWARD), product(530, 600, FORWARD, ((), (2,))), True),
        # Elsewhere: shifted by a base, the other strand's geometry, another record, another genome.
        (product(500, 600, FORWARD), product(531, 600, FORWARD), False),
        (product(500, 600, FORWARD), product(500, 570, REVERSE), False),
        (product(500, 600, FORWARD), product(530, 600, FORWARD, record=1), False),
        (product(500, 600, FORWARD), product(530, 600, FORWARD, file="genomes/t2.fa"), False),
        # The probe with itself.
        (product(500, 600, FORWARD), product(530, 600, ("left", "left")), False),
    ],
)
def test_probe_binds(designed, probe_product, binds):
    assert probe_binds(pair_with(probe_products=[probe_product]), designed) is binds


ANOTHER_SIZE = "t1.fa: a product of 150 bp (designed 100 bp)"


@pytest.mark.parametrize("roles", [FORWARD, REVERSE])
@pytest.mark.parametrize(
    "case, products, probe_shift, missing, other_sizes",
    [
        ("designed", [(500, 600, ((), ()))], 0, None, None),
        ("designed, and another size", [(500, 650, ((), ())), (500, 600, ((), ()))], 0, None, ANOTHER_SIZE),
        ("another size only", [(500, 650, ((), ()))], None, ANOTHER_SIZE, ANOTHER_SIZE),
        (
            "only with mismatches",
            [(500, 600, ((1, 2, 3), (4,))), (500, 600, ((1, 2), ()))],
            None,
            "t1.fa: a product only with mismatches (2 in the {0} primer, 0 in the {1})",
            None,
        ),
        ("nothing", [], None, "t1.fa: no product", None),
        (
            "the probe misses",
            [(500, 600, ((), ()))],
            1,
            "t1.fa: the probe does not bind the designed product exactly",
            None,
        ),
    ],
)
def test_why_a_genome_lacks_the_designed_product(roles, case, products, probe_shift, missing, other_sizes):
    """`probe_shift`: the probe's product lies that many bases off its site in the product of
    [500, 600) (None: the probe gives no product)."""
    found = [product(start, end, roles, mismatches) for start, end, mismatches in products]
    probe_products = []
    if probe_shift is not None:
        site = (530 + probe_shift, 600) if roles == FORWARD else (500, 570 - probe_shift)
        probe_products.append(product(*site, roles))
    # Products in another genome and of a primer with itself never count.
    found += [product(500, 600, roles, file="genomes/t2.fa"), product(500, 600, ("left", "left"))]
    pair = pair_with(found, probe_products)
    expected = None if missing is None else missing.format(*roles)
    assert designed_product_in(pair, GENOME, RULE) == (expected, other_sizes), case


def test_without_a_probe_the_designed_product_is_enough():
    pair = pair_with([product(500, 600, REVERSE)], probe=False)
    assert designed_product_in(pair, GENOME, RULE) == (None, None)
