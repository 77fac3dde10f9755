"""The outcome of a design run, and the one home of what is said about it: how pairs are ranked,
what the counts of designed, failed and dropped pairs are, and why fewer pairs than wanted were
found. The console, the tables, the report and the help read them from here."""

from __future__ import annotations

import math
from collections import Counter
from dataclasses import dataclass, field

from .model import CheckTag, PrimerPair, Region, RegionStatus
from .settings import DesignRequest


@dataclass
class DesignOutcome:
    contigs: list  # (id, header, length) per reference contig
    regions: list[Region]
    pairs: list[PrimerPair]  # ranked (see rank); without the dropped
    dropped: list[PrimerPair]  # not giving the designed product in an inclusion genome
    windows_screened: int
    stage_seconds: dict[str, float]
    genome_sets: dict[str, str] = field(default_factory=dict)  # genome file -> "excluded", "included" or "target"
    # The neighbour and target files that could not be read, (path, why): region discovery warned of
    # each and every stage left it out.
    left_out: list[tuple[str, str]] = field(default_factory=list)
    targets: list[str] = field(default_factory=list)  # the target genomes searched, the reference among them
    targets_required: int = 0  # how many of them must give a pair's designed product

    @property
    def specific(self) -> list[PrimerPair]:
        return [pair for pair in self.pairs if pair.specific]


def rank(pairs: list[PrimerPair]) -> list[PrimerPair]:
    """Specific pairs first, then those missing fewer targets, then the larger specificity margin
    (no excluded product at all ranks above any), then primer3's pair penalty."""

    def key(pair: PrimerPair):
        margin = pair.margin
        return (
            not pair.specific,
            len(pair.missed_targets),
            -math.inf if margin is None else -margin,
            pair.penalty,
            pair.id,
        )

    return sorted(pairs, key=key)


def shortfall(outcome: DesignOutcome, request: DesignRequest) -> str:
    """Why fewer specific pairs than wanted were found, with the count at each stage; empty when
    enough were."""
    found = len(outcome.specific)
    if found >= request.pairs:
        return ""
    statuses = Counter(region.status for region in outcome.regions)
    designed = [*outcome.pairs, *outcome.dropped]
    if not outcome.regions:
        return f"Fewer specific pairs than wanted ({found:,} of {request.pairs:,}): no exclusive region was found."
    unscreened = statuses[RegionStatus.BEYOND_LIMIT]
    text = f"Fewer specific pairs than wanted ({found:,} of {request.pairs:,}): "
    text += (
        f"{unscreened:,} of the {len(outcome.regions):,} exclusive regions lay beyond --max-regions and were not tried"
        if unscreened
        else f"all {len(outcome.regions):,} exclusive region(s) were tried"
    )
    region_losses = [
        (statuses[RegionStatus.SIMILAR], f"screened out (a copy at {request.check.similarity:g} % similarity or more)"),
        (statuses[RegionStatus.TOO_SHORT], "too short for a product"),
        (statuses[RegionStatus.NO_PAIR], "without a pair from primer3"),
    ]
    losses = [f"{count:,} {why}" for count, why in region_losses if count]
    if losses:
        text += ": " + ", ".join(losses)
    by_check = sum(pair.tag is CheckTag.AMPLIFIES for pair in designed)
    by_pcr = sum(bool(pair.off_target_products) for pair in designed)
    pair_losses = [
        (by_check, "amplify a neighbour by the specificity check"),
        (by_pcr, "give a product in an excluded genome"),
        (len(outcome.dropped), "were dropped: a target or inclusion genome lacks their designed product"),
    ]
    losses = [f"{count:,} {why}" for count, why in pair_losses if count]
    text += f". Of the {len(designed):,} pair(s) designed"
    text += ", " + "; ".join(losses) + "." if losses else ", none was lost to a neighbour or a target."
    return text
