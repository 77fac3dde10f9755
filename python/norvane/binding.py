"""How firmly a primer holds the site a product has it on: primer3's thermodynamic alignment of the
primer with the site's complementary strand, at the concentrations the design uses (primer3's
defaults, which its primer design uses too). The verdicts stay those of the mismatch rule; these
temperatures tell how close a neighbour or the host comes.

A product reads each site as its primer would (the in-silico PCR's `forward_site` and
`reverse_site`), so the primer pairs with the reverse complement of that text. A degenerate primer
is taken as the one of its variants that fits the site best: each code stands for the site's base
when it can."""

from __future__ import annotations

import functools
from collections.abc import Callable

from .dna import IUPAC_BASES, reverse_complement

# The concentrations of primer3's thermodynamic calls and of its primer design alike: monovalent
# and divalent cations and dNTPs in mM, the oligo in nM.
CONDITIONS = {"mv_conc": 50.0, "dv_conc": 1.5, "dntp_conc": 0.6, "dna_conc": 50.0}
# primer3 aligns nothing longer than this (one of the two strands must fit).
LONGEST_ALIGNED = 60


def _variant_on(primer: str, site: str) -> str:
    """The primer with each degenerate code resolved to the site's base where it stands for it, and
    to its first base where it does not."""
    resolved = []
    for code, base in zip(primer.upper(), site.upper()):
        bases = IUPAC_BASES.get(code, code)
        resolved.append(base if base in bases else bases[0])
    return "".join(resolved)


@functools.lru_cache(maxsize=65536)
def binding_tm(primer: str, site: str) -> float | None:
    """The melting temperature (C) of the primer on a site read as the primer reads it (equal to the
    primer where it matches); None when primer3 cannot align them (too long) or finds no duplex."""
    if not primer or len(primer) != len(site) or len(primer) > LONGEST_ALIGNED:
        return None
    import primer3

    strand = reverse_complement(site.upper())
    try:
        result = primer3.bindings.calc_heterodimer(_variant_on(primer, site), strand, **CONDITIONS)
    except (RuntimeError, ValueError, OSError):
        return None
    return result.tm if result.structure_found else None


def product_tms(
    product, oligo: Callable[[str], str], tm: Callable[[str, str], float | None] = binding_tm
) -> tuple[float | None, float | None]:
    """The binding temperatures of a product's forward and reverse primer on their sites; `oligo`
    gives the sequence of a primer from its name in the product ("left", "right", "probe"), and `tm`
    the temperature of a primer on a site (binding_tm, or a memo of it over many products)."""
    return (
        tm(oligo(product.forward_primer), product.forward_site),
        tm(oligo(product.reverse_primer), product.reverse_site),
    )


def product_tm(product, oligo: Callable[[str], str]) -> float | None:
    """A product's binding temperature: the lower of its two primers' (both must hold for it to
    form); None when either is unknown."""
    forward, reverse = product_tms(product, oligo)
    return None if forward is None or reverse is None else min(forward, reverse)
