"""What a run is asked for: the settings of each stage and the design request that gathers them."""

from __future__ import annotations

import pathlib
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from .genomes import ArgumentError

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


def pcr_rule_text(rule: PcrSettings, grouped: bool = False) -> str:
    """The rule in words; `grouped` writes the longest product with thousands separators."""
    longest = f"{rule.max_product:,}" if grouped else str(rule.max_product)
    return (
        f"at most {rule.max_mismatches} mismatch(es) per primer, the 3'-terminal {rule.perfect_3prime} base(s) "
        f"exact, products up to {longest} bp"
    )


@dataclass(frozen=True)
class PrimerSettings:
    """What primer3 is asked to design in each region (see primer3_design)."""

    product_size: tuple[int, int] = (80, 200)
    primer_size: tuple[int, int, int] = (18, 20, 27)  # min, opt, max
    tm: tuple[float, float, float] = (57.0, 60.0, 63.0)  # min, opt, max, degrees Celsius
    gc: tuple[float, float] = (30.0, 70.0)  # percent
    pairs_per_region: int = 1
    probe: bool = False  # a hydrolysis probe inside each amplicon (primer3's internal oligo)


def primer_settings_rows(p: PrimerSettings) -> list[tuple[str, str]]:
    """The primers asked of primer3, as the reports' settings tables list them."""
    return [
        ("product size", f"{p.product_size[0]}-{p.product_size[1]} bp"),
        ("primer size", f"{p.primer_size[0]}-{p.primer_size[2]} bp, optimum {p.primer_size[1]}"),
        ("primer Tm", f"{p.tm[0]:g}-{p.tm[2]:g} C, optimum {p.tm[1]:g}"),
        ("primer GC", f"{p.gc[0]:g}-{p.gc[1]:g} %"),
    ]


def require_room_for_primers(primers: PrimerSettings) -> None:
    """The largest product holds two of the shortest primers; otherwise ArgumentError."""
    if primers.product_size[1] < primers.primer_size[0] * 2:
        raise ArgumentError(
            f"the largest product ({primers.product_size[1]}) cannot hold two primers of {primers.primer_size[0]} "
            "bases",
            "'--product-size'",
        )


def require_searchable_primers(primers: PrimerSettings, pcr: PcrSettings) -> None:
    """The shortest primer is longer than the exact 3' end the in-silico PCR asks for; otherwise
    ArgumentError."""
    if primers.primer_size[0] < pcr.perfect_3prime + 1:
        raise ArgumentError(
            f"the shortest primer ({primers.primer_size[0]}) must be longer than --perfect-3prime "
            f"({pcr.perfect_3prime})",
            "'--primer-size'",
        )


@dataclass(frozen=True)
class DesignedProductRule:
    """When a target or inclusion genome gives a pair's designed product: a left-right product of the
    designed size, give or take `size_tolerance` bases, with at most `mismatches` mismatches in each
    primer (see products.py)."""

    size_tolerance: int = 10
    mismatches: int = 0


@dataclass(frozen=True)
class DesignRequest:
    """Everything a design run is asked for: its genomes, each stage's settings, the pairs wanted."""

    reference: pathlib.Path
    neighbours: pathlib.Path
    neighbour_files: Sequence[pathlib.Path]
    outdir: pathlib.Path
    group: TargetGroup | None = None  # the targets when TARGETS is a folder; None: the reference alone
    exclude_dir: pathlib.Path | None = None  # --exclude: more genomes no pair may amplify
    exclude_files: Sequence[pathlib.Path] = ()
    include_files: Sequence[pathlib.Path] = ()
    # --background: genomes no pair or probe may give a product in, searched by the PCR only.
    background_files: Sequence[pathlib.Path] = ()
    regions: RegionSettings = RegionSettings()
    check: CheckSettings = CheckSettings()
    primers: PrimerSettings = PrimerSettings()
    pcr: PcrSettings = PcrSettings()
    pairs: int = 10  # specific pairs wanted
    max_regions: int = 0  # longest regions considered; 0: all
    designed_product: DesignedProductRule = DesignedProductRule()

    @property
    def excluded_files(self) -> list[str]:
        """The genomes no pair may amplify: the neighbours, then those of --exclude."""
        return [str(path) for path in (*self.neighbour_files, *self.exclude_files)]

    @property
    def target_files(self) -> list[str]:
        """The genomes of the target group, the reference among them; none for a single reference."""
        return [str(path) for path in self.group.genomes] if self.group and self.group.is_group else []
