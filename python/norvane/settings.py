"""What a run is asked for: the settings of each stage and the design request that gathers them."""

from __future__ import annotations

import pathlib
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from .primer3_design import CANDIDATES_PER_PAIR, CANDIDATES_PER_PROBED_PAIR

if TYPE_CHECKING:
    from .group import TargetGroup


@dataclass(frozen=True)
class RegionSettings:
    k: int = 31
    min_length: int = 100
    max_abundance: int = 1
    both_strands: bool = True


@dataclass(frozen=True)
class CheckSettings:
    similarity: float = 90.0  # percent
    mismatch_threshold: int = 3
    weights: tuple[float, ...] = (1.0, 3.0, 3.0, 3.0, 3.0, 3.0)


@dataclass(frozen=True)
class PcrSettings:
    """When a primer binds and two sites give a product (see find_pcr_products)."""

    max_mismatches: int = 3
    perfect_3prime: int = 2
    max_product: int = 3000


def pcr_rule_text(rule: PcrSettings) -> str:
    return (
        f"at most {rule.max_mismatches} mismatch(es) per primer, the 3'-terminal {rule.perfect_3prime} base(s) "
        f"exact, products up to {rule.max_product} bp"
    )


@dataclass(frozen=True)
class PrimerSettings:
    product_size: tuple[int, int] = (80, 200)
    primer_size: tuple[int, int, int] = (18, 20, 27)  # min, opt, max
    tm: tuple[float, float, float] = (57.0, 60.0, 63.0)  # min, opt, max, degrees Celsius
    gc: tuple[float, float] = (30.0, 70.0)  # percent
    pairs_per_region: int = 1
    probe: bool = False  # a hydrolysis probe inside each amplicon (primer3's internal oligo)

    def primer3_settings(self) -> dict:
        """primer3's global settings for the pairs. With several pairs per region, primer3 offers
        more candidates than wanted, their primers' 3' ends at least half the smallest product
        apart, and distinct_pairs keeps those that are different assays."""
        several = self.pairs_per_region > 1
        per_pair = CANDIDATES_PER_PROBED_PAIR if self.probe else CANDIDATES_PER_PAIR if several else 1
        offered = self.pairs_per_region * per_pair
        spread = {
            "PRIMER_MIN_LEFT_THREE_PRIME_DISTANCE": max(self.product_size[0] // 2, 1),
            "PRIMER_MIN_RIGHT_THREE_PRIME_DISTANCE": max(self.product_size[0] // 2, 1),
        }
        return {
            "PRIMER_NUM_RETURN": offered,
            **(spread if several else {}),
            "PRIMER_PRODUCT_SIZE_RANGE": [list(self.product_size)],
            "PRIMER_MIN_SIZE": self.primer_size[0],
            "PRIMER_OPT_SIZE": self.primer_size[1],
            "PRIMER_MAX_SIZE": self.primer_size[2],
            "PRIMER_MIN_TM": self.tm[0],
            "PRIMER_OPT_TM": self.tm[1],
            "PRIMER_MAX_TM": self.tm[2],
            "PRIMER_MIN_GC": self.gc[0],
            "PRIMER_MAX_GC": self.gc[1],
            "PRIMER_EXPLAIN_FLAG": 1,
        }

    def probe_settings(self) -> dict:
        """primer3's settings for a hydrolysis probe alone, searched between the primers of one pair:
        18 to 30 bases, its Tm 5 to 10 C above the primers' optimum, GC 30 to 80 %, no G at the 5'
        end (it would quench the reporter dye). Designing probe and pairs in one primer3 call weighs
        every pair of a region against every probe: minutes for a few hundred bases, where a probe
        search inside each candidate amplicon takes milliseconds."""
        return {
            "PRIMER_PICK_LEFT_PRIMER": 0,
            "PRIMER_PICK_RIGHT_PRIMER": 0,
            "PRIMER_PICK_INTERNAL_OLIGO": 1,
            "PRIMER_NUM_RETURN": 1,
            "PRIMER_EXPLAIN_FLAG": 1,
            "PRIMER_INTERNAL_MIN_SIZE": 18,
            "PRIMER_INTERNAL_OPT_SIZE": 24,
            "PRIMER_INTERNAL_MAX_SIZE": 30,
            "PRIMER_INTERNAL_MIN_TM": self.tm[1] + 5,
            "PRIMER_INTERNAL_OPT_TM": self.tm[1] + 7,
            "PRIMER_INTERNAL_MAX_TM": self.tm[1] + 10,
            "PRIMER_INTERNAL_MIN_GC": 30.0,
            "PRIMER_INTERNAL_MAX_GC": 80.0,
            "PRIMER_INTERNAL_MUST_MATCH_FIVE_PRIME": "hnnnn",  # h: A, C or T
        }


@dataclass(frozen=True)
class DesignRequest:
    reference: pathlib.Path
    neighbours: pathlib.Path
    neighbour_files: Sequence[pathlib.Path]
    outdir: pathlib.Path
    group: TargetGroup | None = None  # the targets when TARGETS is a folder; None: the reference alone
    exclude_dir: pathlib.Path | None = None  # --exclude: more genomes no pair may amplify
    exclude_files: Sequence[pathlib.Path] = ()
    include_files: Sequence[pathlib.Path] = ()
    regions: RegionSettings = RegionSettings()
    check: CheckSettings = CheckSettings()
    primers: PrimerSettings = PrimerSettings()
    pcr: PcrSettings = PcrSettings()
    pairs: int = 10  # specific pairs wanted
    max_regions: int = 0  # longest regions considered; 0: all
    # A target or inclusion genome gives the designed product when a left-right product of the
    # designed size (give or take size_tolerance bases) has at most include_mismatches mismatches in
    # each primer.
    size_tolerance: int = 10
    include_mismatches: int = 0

    @property
    def excluded_files(self) -> list[str]:
        """The genomes no pair may amplify: the neighbours, then those of --exclude."""
        return [str(path) for path in (*self.neighbour_files, *self.exclude_files)]

    @property
    def target_files(self) -> list[str]:
        """The genomes of the target group, the reference among them; none for a single reference."""
        return [str(path) for path in self.group.genomes] if self.group and self.group.is_group else []
