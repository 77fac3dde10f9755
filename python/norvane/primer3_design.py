"""Everything that speaks to primer3: its settings for pairs and probes, one design call per region,
the pairs read from its answer, the probe search, the choice of distinct pairs and the structures'
melting temperatures. primer3 is imported when first called, so that the command starts fast."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator
from typing import NamedTuple, TypedDict

from .genomes import InputError
from .model import PrimerPair, Region
from .settings import PrimerSettings

# With several pairs per region, primer3 is asked for this many candidates per pair wanted, so that
# enough of them are distinct assays. With a probe wanted in each, for this many: in lambda a
# quarter of primer3's best amplicons hold no probe of the rules, and a probe search costs
# milliseconds.
CANDIDATES_PER_PAIR = 4
CANDIDATES_PER_PROBED_PAIR = 25


def pair_settings(settings: PrimerSettings) -> dict:
    """primer3's global settings for the pairs. With several pairs per region, primer3 offers more
    candidates than wanted, their primers' 3' ends at least half the smallest product apart, and
    distinct_pairs keeps those that are different assays."""
    several = settings.pairs_per_region > 1
    per_pair = CANDIDATES_PER_PROBED_PAIR if settings.probe else CANDIDATES_PER_PAIR if several else 1
    offered = settings.pairs_per_region * per_pair
    spread = {
        "PRIMER_MIN_LEFT_THREE_PRIME_DISTANCE": max(settings.product_size[0] // 2, 1),
        "PRIMER_MIN_RIGHT_THREE_PRIME_DISTANCE": max(settings.product_size[0] // 2, 1),
    }
    return {
        "PRIMER_NUM_RETURN": offered,
        **(spread if several else {}),
        "PRIMER_PRODUCT_SIZE_RANGE": [list(settings.product_size)],
        "PRIMER_MIN_SIZE": settings.primer_size[0],
        "PRIMER_OPT_SIZE": settings.primer_size[1],
        "PRIMER_MAX_SIZE": settings.primer_size[2],
        "PRIMER_MIN_TM": settings.tm[0],
        "PRIMER_OPT_TM": settings.tm[1],
        "PRIMER_MAX_TM": settings.tm[2],
        "PRIMER_MIN_GC": settings.gc[0],
        "PRIMER_MAX_GC": settings.gc[1],
        "PRIMER_EXPLAIN_FLAG": 1,
    }


def probe_rules(settings: PrimerSettings) -> str:
    """The rules a probe must meet (probe_settings), as the report and the console state them."""
    probe = probe_settings(settings)
    return (
        f"{probe['PRIMER_INTERNAL_MIN_SIZE']}-{probe['PRIMER_INTERNAL_MAX_SIZE']} bp, Tm "
        f"{probe['PRIMER_INTERNAL_MIN_TM']:g}-{probe['PRIMER_INTERNAL_MAX_TM']:g} C, GC "
        f"{probe['PRIMER_INTERNAL_MIN_GC']:g}-{probe['PRIMER_INTERNAL_MAX_GC']:g} %, no 5' G"
    )


def probe_settings(settings: PrimerSettings) -> dict:
    """primer3's settings for a hydrolysis probe alone, searched between the primers of one pair: 18
    to 30 bases, its Tm 5 to 10 C above the primers' optimum, GC 30 to 80 %, no G at the 5' end (it
    would quench the reporter dye). Designing probe and pairs in one primer3 call weighs every pair
    of a region against every probe: minutes for a few hundred bases, where a probe search inside
    each candidate amplicon takes milliseconds."""
    return {
        "PRIMER_PICK_LEFT_PRIMER": 0,
        "PRIMER_PICK_RIGHT_PRIMER": 0,
        "PRIMER_PICK_INTERNAL_OLIGO": 1,
        "PRIMER_NUM_RETURN": 1,
        "PRIMER_EXPLAIN_FLAG": 1,
        "PRIMER_INTERNAL_MIN_SIZE": 18,
        "PRIMER_INTERNAL_OPT_SIZE": 24,
        "PRIMER_INTERNAL_MAX_SIZE": 30,
        "PRIMER_INTERNAL_MIN_TM": settings.tm[1] + 5,
        "PRIMER_INTERNAL_OPT_TM": settings.tm[1] + 7,
        "PRIMER_INTERNAL_MAX_TM": settings.tm[1] + 10,
        "PRIMER_INTERNAL_MIN_GC": 30.0,
        "PRIMER_INTERNAL_MAX_GC": 80.0,
        "PRIMER_INTERNAL_MUST_MATCH_FIVE_PRIME": "hnnnn",  # h: A, C or T
    }


class RegionDesign(NamedTuple):
    """What primer3 made of a region: the distinct pairs kept, and when there are none, its account of
    why (`no_probe`: it offered pairs, but none holds a probe)."""

    pairs: list[PrimerPair]
    why_none: str
    no_probe: bool = False


class RegionDesigner:
    """Designs pairs region by region with one set of settings, made once."""

    def __init__(self, settings: PrimerSettings):
        self.settings = settings
        self._pair_settings = pair_settings(settings)
        self._probe_settings = probe_settings(settings)

    def design(self, region: Region, window: tuple[int, int]) -> RegionDesign:
        """One primer3 call for the region, its primers kept inside the window (region-relative
        [start, end)), then the distinct pairs of its answer (each holding a probe, when probes are
        wanted). primer3's refusal of the settings is an InputError."""
        import primer3

        template = region.sequence.upper()
        sequence: dict[str, object] = {"SEQUENCE_ID": region.name, "SEQUENCE_TEMPLATE": template}
        excluded = outside([window], region.length)
        if excluded:
            sequence["SEQUENCE_EXCLUDED_REGION"] = [[start, end - start] for start, end in excluded]
        probes = ProbeSearch(self._probe_settings) if self.settings.probe else None
        try:
            found = primer3.bindings.design_primers(sequence, self._pair_settings)
            candidates = pairs_from_answer(region, template, found)
            if probes is not None:
                kept = distinct_pairs(candidates, self.settings.pairs_per_region, probes.place)
            else:
                kept = distinct_pairs(candidates, self.settings.pairs_per_region)
        except (OSError, ValueError, TypeError) as error:
            raise InputError(f"primer3 refused the settings: {error}") from None
        if kept:
            return RegionDesign(kept, "")
        if probes is not None and probes.tried:
            return RegionDesign([], probes.why_none(), no_probe=True)
        why = "; ".join(
            f"{side}: {found[f'PRIMER_{side.upper()}_EXPLAIN']}"
            for side in ("left", "right", "pair")
            if found.get(f"PRIMER_{side.upper()}_EXPLAIN")
        )
        return RegionDesign([], why)


def outside(spans: list[tuple[int, int]], length: int) -> list[tuple[int, int]]:
    """The parts of [0, length) that no span covers."""
    gaps, at = [], 0
    for start, end in sorted(spans):
        if start > at:
            gaps.append((at, start))
        at = max(at, end)
    if at < length:
        gaps.append((at, length))
    return gaps


def pairs_from_answer(region: Region, template: str, found: dict) -> Iterator[PrimerPair]:
    """The pairs of primer3's answer for the region (`template`: its sequence as primer3 got it), in
    primer3's order, with their structures' melting temperatures; made one at a time, as they are
    asked for."""
    for index in range(found.get("PRIMER_PAIR_NUM_RETURNED", 0)):
        left, right = f"PRIMER_LEFT_{index}", f"PRIMER_RIGHT_{index}"
        left_start, left_length = found[left]
        right_last, right_length = found[right]  # primer3 gives the right primer's 3' base
        right_end = right_last + 1
        pair = PrimerPair(
            id="",
            region=region,
            left=found[f"{left}_SEQUENCE"].upper(),
            right=found[f"{right}_SEQUENCE"].upper(),
            left_start=region.start + left_start,
            left_end=region.start + left_start + left_length,
            right_start=region.start + right_end - right_length,
            right_end=region.start + right_end,
            left_tm=found[f"{left}_TM"],
            right_tm=found[f"{right}_TM"],
            left_gc=found[f"{left}_GC_PERCENT"],
            right_gc=found[f"{right}_GC_PERCENT"],
            penalty=found[f"PRIMER_PAIR_{index}_PENALTY"],
            amplicon=template[left_start:right_end],
            **structure_tms(found[f"{left}_SEQUENCE"].upper(), found[f"{right}_SEQUENCE"].upper()),
        )
        pair.numbered(index + 1)
        yield pair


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
    asked, last, of each pair that would be kept (it may complete the pair, as with a probe)."""
    kept: list[PrimerPair] = []
    for pair in pairs:
        if len(kept) == wanted:
            break
        if all(
            min(pair.end, other.end) - max(pair.start, other.start) <= min(pair.product_size, other.product_size) / 2
            for other in kept
        ) and accept(pair):
            kept.append(pair)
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
        shortest = self.settings["PRIMER_INTERNAL_MIN_SIZE"]
        if inside[1] < shortest:  # primer3 aborts the process on an included region of under 3 bases
            self.explain = f"the primers leave {max(inside[1], 0)} base(s) between them, a probe needs {shortest}"
            return False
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
