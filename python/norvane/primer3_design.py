"""Everything that speaks to primer3: its settings for pairs and probes, one design call per region,
the pairs read from its answer, the probe search, the choice of distinct pairs and the structures'
melting temperatures."""

from __future__ import annotations

from collections.abc import Callable, Iterable
from typing import TypedDict

from .model import PrimerPair

# With several pairs per region, primer3 is asked for this many candidates per pair wanted, so that
# enough of them are distinct assays. With a probe wanted in each, for this many: in lambda a
# quarter of primer3's best amplicons hold no probe of the rules, and a probe search costs
# milliseconds.
CANDIDATES_PER_PAIR = 4


CANDIDATES_PER_PROBED_PAIR = 25


class StructureTms(TypedDict):
    left_hairpin_tm: float
    right_hairpin_tm: float
    left_homodimer_tm: float
    right_homodimer_tm: float
    heterodimer_tm: float


def structure_tms(left: str, right: str) -> StructureTms:
    """The melting temperatures of each primer's hairpin and homodimer and of the pair's
    heterodimer, by primer3's thermodynamic model at its default conditions (0.0: no structure)."""
    import primer3

    def tm(result) -> float:
        return result.tm if result.structure_found else 0.0

    return {
        "left_hairpin_tm": tm(primer3.bindings.calc_hairpin(left)),
        "right_hairpin_tm": tm(primer3.bindings.calc_hairpin(right)),
        "left_homodimer_tm": tm(primer3.bindings.calc_homodimer(left)),
        "right_homodimer_tm": tm(primer3.bindings.calc_homodimer(right)),
        "heterodimer_tm": tm(primer3.bindings.calc_heterodimer(left, right)),
    }


def distinct_pairs(
    pairs: Iterable[PrimerPair], wanted: int, accept: Callable[[PrimerPair], bool] = lambda pair: True
) -> list[PrimerPair]:
    """At most `wanted` of the pairs, in their order, each sharing no more than half of the shorter
    amplicon with any pair kept before it: different assays, not shifts of one amplicon. `accept` is
    asked, last, of each pair that would be kept (it may complete the pair, as with a probe). Kept
    pairs are numbered again 1, 2, ... within their region."""
    kept: list[PrimerPair] = []
    for pair in pairs:
        if len(kept) == wanted:
            break
        if all(
            min(pair.end, other.end) - max(pair.start, other.start) <= min(pair.product_size, other.product_size) / 2
            for other in kept
        ) and accept(pair):
            kept.append(pair)
    for number, pair in enumerate(kept, start=1):
        pair.id = f"{pair.region.name}_pair_{number}"
    return kept


class ProbeSearch:
    """Places a hydrolysis probe between the primers of candidate pairs, one primer3 search per
    amplicon, and keeps primer3's account of why the last search found none."""

    def __init__(self, settings: dict):
        self.settings = settings
        self.tried = 0
        self.explain = ""

    def place(self, pair: PrimerPair) -> bool:
        """Gives the pair the best probe on the forward strand between its primers; False when none
        fits the rules."""
        import primer3

        self.tried += 1
        inside = pair.left_end - pair.start, pair.right_start - pair.left_end
        found = primer3.bindings.design_primers(
            {"SEQUENCE_ID": pair.id, "SEQUENCE_TEMPLATE": pair.amplicon, "SEQUENCE_INCLUDED_REGION": list(inside)},
            self.settings,
        )
        if not found.get("PRIMER_INTERNAL_NUM_RETURNED"):
            self.explain = found.get("PRIMER_INTERNAL_EXPLAIN", "")
            return False
        start, length = found["PRIMER_INTERNAL_0"]
        pair.probe = found["PRIMER_INTERNAL_0_SEQUENCE"].upper()
        pair.probe_start, pair.probe_end = pair.start + start, pair.start + start + length
        pair.probe_tm, pair.probe_gc = found["PRIMER_INTERNAL_0_TM"], found["PRIMER_INTERNAL_0_GC_PERCENT"]
        return True

    def why_none(self) -> str:
        text = f"no probe fits between the primers of {self.tried} candidate pair(s)"
        return f"{text}; last probe search: {self.explain}" if self.explain else text
