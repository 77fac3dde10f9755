"""The rules that judge the products the in-silico PCR finds for a designed pair: how many mismatches
a product has, whether a target or inclusion genome gives the designed product (its probe bound
exactly, when the pair has one), why a genome lacks it, and how a product is described. Pure
functions of products, pairs and the rule, read by the design, the tables and the report.

A product's primers are named by their role: a left-right product has the left primer's site at its
start and the right primer's at its end when the genome holds it on the reference's strand
(`forward_primer == "left"`), and the other way round on the other strand."""

from __future__ import annotations

import pathlib
from collections.abc import Sequence
from typing import TYPE_CHECKING, NamedTuple, Protocol

from .kmer_extractor import PcrProduct

if TYPE_CHECKING:
    from .model import PrimerPair
    from .settings import DesignedProductRule


class OligoProduct:
    """A product found by searching a probe as a pair's left primer with one of its primers: the
    product as the in-silico PCR gave it, with its primers named after the oligos they stand for
    ("probe", then "left" or "right") wherever a table or the report names them."""

    def __init__(self, product: PcrProduct, names: tuple[str, str]):
        self._product = product
        self._names = names  # what the searched pair's left and right primer stand for

    def __getattr__(self, name: str):
        return getattr(self._product, name)

    @property
    def forward_primer(self) -> str:
        return self._names[0 if self._product.forward_primer == "left" else 1]

    @property
    def reverse_primer(self) -> str:
        return self._names[0 if self._product.reverse_primer == "left" else 1]


class Oligos(Protocol):
    """A pair's oligos as a search names them; the probe is empty when there is none."""

    @property
    def id(self) -> str: ...
    @property
    def left(self) -> str: ...
    @property
    def right(self) -> str: ...
    @property
    def probe(self) -> str: ...


def named_roles(product: Product) -> tuple[str, str]:
    """The names of a product's forward and reverse primer."""
    return product.forward_primer, product.reverse_primer


def searched_oligos(pairs: Sequence[Oligos], background: bool) -> list[tuple[str, str, str]]:
    """What the in-silico PCR searches for a list of pairs, as (id, left, right): every pair, then
    each probe as the left primer with the pair's right primer, then, with a `background` searched,
    with its left primer. In a genome giving the designed product the probe binding it exactly gives
    a product from its site to the right primer's (see probe_binds); in a background genome a probe
    that gives a product with either primer is as unwanted as the pair's own."""
    probed = [pair for pair in pairs if pair.probe]
    return [
        *((pair.id, pair.left, pair.right) for pair in pairs),
        *((f"{pair.id} probe", pair.probe, pair.right) for pair in probed),
        *((f"{pair.id} probe and left", pair.probe, pair.left) for pair in probed if background),
    ]


def search_of(product: PcrProduct, pairs: int, probed: int, first_index: int = 0) -> tuple[int, int]:
    """Which search of searched_oligos gave the product (0: the pairs, 1: probe and right primer, 2:
    probe and left primer), and the index of its pair among the pairs or among those with a probe.
    The searches were the pass's from `first_index` on (a pass searching for several lists at once)."""
    index = product.pair_index - first_index
    if index < pairs:
        return 0, index
    return 1 + (index - pairs) // probed, (index - pairs) % probed


class BackgroundProducts:
    """Collects the products of a search of searched_oligos in background genomes, each once, with
    its primers named after the oligos they stand for: the pair's search and the probe's find the
    products of a primer with itself twice."""

    def __init__(self, pairs: int, probed: int, first_index: int = 0):
        self._pairs, self._probed, self._first_index = pairs, probed, first_index
        self._seen: set[tuple] = set()

    def add(self, into: list, product: PcrProduct) -> None:
        """Appends the product to `into`, its pair's list (which tells pairs apart), unless there."""
        search, _ = search_of(product, self._pairs, self._probed, self._first_index)
        named = product if search == 0 else OligoProduct(product, ("probe", "right" if search == 1 else "left"))
        key = (id(into), product.file, product.record_index, product.start, product.end, *named_roles(named))
        if key not in self._seen:
            self._seen.add(key)
            into.append(named)


# A product as the design keeps it: as found, or with its primers named after the oligos searched.
Product = PcrProduct | OligoProduct


def product_mismatches(product: Product) -> int:
    """The mismatches of both primers together."""
    return len(product.forward_mismatches) + len(product.reverse_mismatches)


def describe_product(product: Product) -> str:
    """Where a product lies and how well its primers bind: genome file name, record (its first word),
    span, size and each primer's mismatches."""
    words = product.record.split()
    return (
        f"{pathlib.Path(product.file).name} {words[0] if words else '(no header)'}:{product.start}-{product.end}, "
        f"{product.end - product.start} bp, mismatches {len(product.forward_mismatches)} "
        f"({product.forward_primer}) + {len(product.reverse_mismatches)} ({product.reverse_primer})"
    )


def binds_strictly(product: PcrProduct, rule: DesignedProductRule) -> bool:
    """A left-right product with at most the rule's mismatches in each primer."""
    return (
        product.forward_primer != product.reverse_primer
        and max(len(product.forward_mismatches), len(product.reverse_mismatches)) <= rule.mismatches
    )


def is_designed_product(pair: PrimerPair, product: PcrProduct, rule: DesignedProductRule) -> bool:
    """The pair's designed product in a target or inclusion genome: bound strictly, and of the
    designed size within the rule's tolerance."""
    return binds_strictly(product, rule) and abs((product.end - product.start) - pair.product_size) <= (
        rule.size_tolerance
    )


def probe_site(pair: PrimerPair, product: PcrProduct) -> tuple[int, int]:
    """Where the product of the pair's probe with its right primer lies in a genome giving `product`
    (a left-right product of the pair): it ends where the product ends (starts where it starts on
    the other strand) and is as much shorter as the probe lies inside the amplicon."""
    offset = pair.probe_start - pair.start
    if product.forward_primer == "left":
        return product.start + offset, product.end
    return product.start, product.end - offset


def probe_binds(pair: PrimerPair, product: PcrProduct) -> bool:
    """Whether the pair's probe binds `product` exactly where it lies in the reference's amplicon: a
    product of the probe (searched as the left primer) with the right primer in the same record, at
    the probe's site, with no mismatch in the probe."""
    site = probe_site(pair, product)
    for probe_product in pair.probe_products:
        if probe_product.file != product.file or probe_product.record_index != product.record_index:
            continue
        if probe_product.forward_primer == probe_product.reverse_primer:
            continue
        probe_mismatches = (
            probe_product.forward_mismatches
            if probe_product.forward_primer == "left"
            else probe_product.reverse_mismatches
        )
        if not probe_mismatches and (probe_product.start, probe_product.end) == site:
            return True
    return False


class GenomeFinding(NamedTuple):
    """What a target or inclusion genome gives for a pair: why it lacks the designed product (None
    when it gives it), and a note on the products of another size it gives (None without any)."""

    missing: str | None
    other_sizes: str | None


def designed_product_in(pair: PrimerPair, genome: str, rule: DesignedProductRule) -> GenomeFinding:
    """Whether the genome (a path, as the products name it) gives the pair's designed product, from
    the pair's products in targets and inclusion genomes, and its probe's."""
    name = pathlib.Path(genome).name
    here = [p for p in pair.inclusion_products if p.file == genome and p.forward_primer != p.reverse_primer]
    strict = [p for p in here if binds_strictly(p, rule)]
    designed = [p for p in strict if is_designed_product(pair, p, rule)]
    others = sorted({p.end - p.start for p in strict if p not in designed})
    note = None
    if others:
        sizes = ", ".join(f"{size:,}" for size in others)
        note = f"{name}: a product of {sizes} bp (designed {pair.product_size} bp)"
    if designed and pair.probe and not any(probe_binds(pair, product) for product in designed):
        return GenomeFinding(f"{name}: the probe does not bind the designed product exactly", note)
    if designed:
        return GenomeFinding(None, note)
    if note:
        return GenomeFinding(note, note)
    if here:
        fewest = min(here, key=product_mismatches)
        return GenomeFinding(
            f"{name}: a product only with mismatches ({len(fewest.forward_mismatches)} in the "
            f"{fewest.forward_primer} primer, {len(fewest.reverse_mismatches)} in the {fewest.reverse_primer})",
            note,
        )
    return GenomeFinding(f"{name}: no product", note)


def secondary_products_in(pair: PrimerPair, genome: str, rule: DesignedProductRule) -> list[PcrProduct]:
    """The pair's products in a target or inclusion genome besides its designed product (one of them,
    when the genome gives it more than once): the extra bands a lab would see."""
    here = [p for p in pair.inclusion_products if p.file == genome]
    designed = next((p for p in here if is_designed_product(pair, p, rule)), None)
    return [p for p in here if p is not designed]
