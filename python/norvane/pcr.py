"""Exact-match in-silico PCR: where two primers, matching letter for letter, would amplify a genome.

The specificity check judges a pair by the copy of its amplicon most similar to each target, so it
cannot see primer sites that flank a copy with a long insertion or deletion. This search looks at
the primer sites alone: a primer that occurs on the forward strand, and a primer whose reverse
complement occurs downstream of it within the longest product, face each other and amplify.
"""

from __future__ import annotations

import bisect
from collections.abc import Iterable
from dataclasses import dataclass

from .genomes import Record

# The longest product taken to amplify: beyond it a PCR run with detection-length extension times
# yields nothing to speak of.
MAX_PRODUCT = 2000

_COMPLEMENT = bytes.maketrans(b"ACGTRYKMBVDHNacgtrykmbvdhn", b"TGCAYRMKVBHDNtgcayrmkvbhdn")


def reverse_complement(sequence: str) -> str:
    return sequence.encode("ascii").translate(_COMPLEMENT)[::-1].decode("ascii")


@dataclass(frozen=True)
class Product:
    header: str  # the record that holds it
    start: int  # 0-based, half-open, on the record's forward strand
    end: int


def _sites(pattern: bytes, text: bytes) -> list[int]:
    """Start offsets of every occurrence of pattern in text, overlapping ones included."""
    found = []
    at = text.find(pattern)
    while at != -1:
        found.append(at)
        at = text.find(pattern, at + 1)
    return found


def _products(forward: list[bytes], reverse: list[bytes], text: bytes, max_product: int) -> Iterable[tuple[int, int]]:
    """(start, end) of every product from a forward-strand site of one primer of `forward` to a
    reverse-strand site (its reverse complement in text) of one primer of `reverse`."""
    reverse_sites = sorted((at, at + len(pattern)) for pattern in set(reverse) for at in _sites(pattern, text))
    if not reverse_sites:
        return
    starts = [at for at, _ in reverse_sites]
    for pattern in set(forward):
        for at in _sites(pattern, text):
            first = bisect.bisect_left(starts, at)
            for start, end in reverse_sites[first:]:
                if start - at > max_product:
                    break
                if end - at <= max_product:
                    yield at, end


def amplifies(left: str, right: str, records: Iterable[Record], max_product: int = MAX_PRODUCT) -> Product | None:
    """The first product of any two of the pair's primers (left with right, or either alone from
    both ends) in the records, or None."""
    primers = [left.upper().encode("ascii"), right.upper().encode("ascii")]
    complements = [reverse_complement(p.decode("ascii")).encode("ascii") for p in primers]
    for record in records:
        for start, end in _products(primers, complements, record.sequence, max_product):
            return Product(record.header, start, end)
    return None


def intended_product(
    left: str, right: str, records: Iterable[Record], max_product: int = MAX_PRODUCT
) -> Product | None:
    """The first product of the left primer with the right one (on either strand of the records), or None."""
    left_b, right_b = left.upper().encode("ascii"), right.upper().encode("ascii")
    left_rc = reverse_complement(left.upper()).encode("ascii")
    right_rc = reverse_complement(right.upper()).encode("ascii")
    for record in records:
        # Left on the forward strand facing right's site, or the amplicon on the reverse strand.
        for forward, reverse in ((left_b, right_rc), (right_b, left_rc)):
            for start, end in _products([forward], [reverse], record.sequence, max_product):
                return Product(record.header, start, end)
    return None
