"""The outcome of a design run, and the one home of what is said about it: how pairs are ranked, the
counts of designed, failed and dropped pairs, and why fewer pairs than wanted were found. The
console, the report, `--help` and the README read them from here."""

from __future__ import annotations

import math
from collections import Counter
from collections.abc import Sequence
from dataclasses import dataclass, field

from .model import CheckTag, GenomeSets, PrimerPair, Region, RegionStatus
from .primer3_design import probe_rules
from .settings import DesignRequest

# How pairs are ranked (see rank), as every text that explains the order says it.
RANKING = (
    "specific pairs first, then fewer targets missed, then pairs giving no secondary product in a target or "
    "inclusion genome, then the larger margin (none within the rule first), then primer3's pair penalty (lower "
    "is better)"
)
# What primers.tsv and the report say of a pair's off-target binding temperature and its secondary products.
OFF_TARGET_TM = (
    "the highest binding temperature (C, primer3's thermodynamic alignment of each primer with its site) of any "
    "excluded or background product, each product taken at the lower of its two primers'; NA without one"
)
SECONDARY_PRODUCTS = "products in target and inclusion genomes besides the designed one (a second band)"
# What happened to a pair that passed the specificity checks but not the inclusion ones.
DROPPED = "dropped for a target or inclusion genome that does not give their product"


def rank(pairs: list[PrimerPair]) -> list[PrimerPair]:
    """The pairs in the order RANKING says: not specific after specific, then by the number of
    targets missed, then a single product in every target and inclusion genome before secondary
    products, then the larger specificity margin (no excluded or background product at all ranks
    above any), then primer3's pair penalty; the id breaks the last ties."""

    def key(pair: PrimerPair):
        margin = pair.margin
        return (
            not pair.specific,
            len(pair.missed_targets),
            not pair.single_product,
            -math.inf if margin is None else -margin,
            pair.penalty,
            pair.id,
        )

    return sorted(pairs, key=key)


@dataclass(frozen=True)
class PairCounts:
    """What became of a list of designed pairs: the numbers the console lines, the report's stage
    table and the shortfall sentence give."""

    designed: int
    amplify_by_check: int  # the specificity check finds a copy of the amplicon that the primers bind
    off_target: int  # an excluded genome gives a product under the primer rule
    on_background: int  # a background genome gives a product of the pair, or of its probe with a primer
    secondary: int  # a target or inclusion genome gives a product besides the designed one
    missing_inclusion: int  # an inclusion genome does not give the designed product
    short_of_targets: int  # fewer targets than the quorum give the designed product
    dropped: int  # either of the last two: not in primers.tsv
    passed: int  # specific, and given by every inclusion genome and the quorum of targets

    @classmethod
    def of(cls, pairs: Sequence[PrimerPair]) -> PairCounts:
        return cls(
            designed=len(pairs),
            amplify_by_check=sum(pair.tag is CheckTag.AMPLIFIES for pair in pairs),
            off_target=sum(bool(pair.off_target_products) for pair in pairs),
            on_background=sum(bool(pair.background_products) for pair in pairs),
            secondary=sum(not pair.single_product for pair in pairs),
            missing_inclusion=sum(bool(pair.missing_in) for pair in pairs),
            short_of_targets=sum(len(pair.targets_hit) < pair.targets_required for pair in pairs),
            dropped=sum(not pair.inclusive for pair in pairs),
            passed=sum(pair.passes for pair in pairs),
        )


@dataclass
class DesignOutcome:
    contigs: list  # (id, header, length) per reference contig
    regions: list[Region]
    pairs: list[PrimerPair]  # ranked (see rank); without the dropped
    dropped: list[PrimerPair]  # not giving the designed product in an inclusion genome or enough targets
    windows_screened: int
    stage_seconds: dict[str, float]
    genomes: GenomeSets = GenomeSets()
    # The neighbour and target files that could not be read, (path, why): region discovery warned of
    # each and every stage left it out.
    left_out: list[tuple[str, str]] = field(default_factory=list)

    @property
    def designed(self) -> list[PrimerPair]:
        """Every pair designed: the ranked ones, then the dropped ones."""
        return [*self.pairs, *self.dropped]

    @property
    def specific(self) -> list[PrimerPair]:
        return [pair for pair in self.pairs if pair.specific]

    @property
    def counts(self) -> PairCounts:
        return PairCounts.of(self.designed)


def probe_shortfall(outcome: DesignOutcome, request: DesignRequest) -> str:
    """With --probe, the regions left without a pair because no probe fitted between the primers
    primer3 offered there, and why (primer3's account for the first of them); empty when none was."""
    if not request.primers.probe:
        return ""
    without = [region for region in outcome.regions if region.status is RegionStatus.NO_PAIR and region.no_probe]
    if not without:
        return ""
    return (
        f"No probe fitted in {len(without):,} region(s): primer3's pairs there hold no probe of the rules "
        f"({probe_rules(request.primers)}) between their primers; in {without[0].name}, {without[0].note}."
    )


def shortfall(outcome: DesignOutcome, request: DesignRequest) -> str:
    """Why fewer specific pairs than wanted were found, with the count at each stage; empty when
    enough were."""
    found = len(outcome.specific)
    if found >= request.pairs:
        return ""
    statuses = Counter(region.status for region in outcome.regions)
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
        (
            statuses[RegionStatus.SCREENED_OUT],
            f"screened out (a copy at {request.check.similarity:g} % similarity or more)",
        ),
        (statuses[RegionStatus.TOO_SHORT], "too short for a product"),
        (statuses[RegionStatus.NO_PAIR], "without a pair from primer3"),
    ]
    losses = [f"{count:,} {why}" for count, why in region_losses if count]
    if losses:
        text += ": " + ", ".join(losses)
    counts = outcome.counts
    pair_losses = [
        (counts.amplify_by_check, "amplify a neighbour by the specificity check"),
        (counts.off_target, "give a product in an excluded genome"),
        (counts.on_background, "give a product in a background genome"),
        (counts.dropped, DROPPED),
    ]
    losses = [f"{count:,} {why}" for count, why in pair_losses if count]
    text += f". Of the {counts.designed:,} pair(s) designed"
    text += ", " + "; ".join(losses) + "." if losses else ", none was lost to a neighbour or a target."
    return text
