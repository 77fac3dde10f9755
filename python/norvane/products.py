"""The rules that judge the products the in-silico PCR finds for a designed pair: how many mismatches
a product has, whether a target or inclusion genome gives the designed product, and how a product is
described. Pure functions of products and the design's settings, read by the design, the tables and
the report."""

from __future__ import annotations

import pathlib
from typing import TYPE_CHECKING

from .kmer_extractor import PcrProduct

if TYPE_CHECKING:
    from .model import PrimerPair
    from .settings import DesignRequest


def product_mismatches(product: PcrProduct) -> int:
    return len(product.forward_mismatches) + len(product.reverse_mismatches)


def describe_product(product: PcrProduct) -> str:
    """Where a product lies and how well its primers bind: genome file name, record (its first word),
    span, size and each primer's mismatches."""
    words = product.record.split()
    return (
        f"{pathlib.Path(product.file).name} {words[0] if words else '(no header)'}:{product.start}-{product.end}, "
        f"{product.end - product.start} bp, mismatches {len(product.forward_mismatches)} "
        f"({product.forward_primer}) + {len(product.reverse_mismatches)} ({product.reverse_primer})"
    )


def binds_strictly(request: DesignRequest, product: PcrProduct) -> bool:
    """A left-right product with at most the strict number of mismatches in each primer."""
    return (
        product.forward_primer != product.reverse_primer
        and max(len(product.forward_mismatches), len(product.reverse_mismatches)) <= request.include_mismatches
    )


def is_designed_product(request: DesignRequest, pair: PrimerPair, product: PcrProduct) -> bool:
    """The pair's designed product in a target or inclusion genome: bound strictly, and of the
    designed size within the tolerance."""
    return binds_strictly(request, product) and abs((product.end - product.start) - pair.product_size) <= (
        request.size_tolerance
    )
