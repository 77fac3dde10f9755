"""A target group: the genomes a design must serve (a species, a serovar, an outbreak clone), one of
them the coordinate system (the reference), and the share of them that must hold a region and give
a pair's product."""

from __future__ import annotations

import pathlib
from collections import Counter
from collections.abc import Sequence
from dataclasses import dataclass

from .kmer_extractor import _required_holders  # type: ignore[attr-defined]  # private, not stubbed

# The sketches that choose a reference: k-mers of this length, one in SKETCH_SCALE of them kept.
SKETCH_K = 21
SKETCH_SCALE = 1000


@dataclass(frozen=True)
class TargetGroup:
    reference: pathlib.Path
    folder: pathlib.Path | None = None  # the TARGETS folder; None: a single reference file
    genomes: Sequence[pathlib.Path] = ()  # every target of the folder, the reference among them
    quorum: float = 1.0
    # When the reference was chosen: how many sketched k-mers it holds of those the quorum shares,
    # and how many the quorum shares in all.
    chosen_by: tuple[int, int] | None = None

    @property
    def is_group(self) -> bool:
        """Whether other targets than the reference must hold the regions and give the products."""
        return len(self.genomes) > 1

    @property
    def others(self) -> list[pathlib.Path]:
        return [genome for genome in self.genomes if genome != self.reference]

    @property
    def required(self) -> int:
        """How many of the targets must hold a region and give a pair's designed product."""
        return required_count(self.quorum, len(self.genomes))


def required_count(quorum: float, genomes: int) -> int:
    """ceil(quorum x genomes), at least 1 once there is a genome: region discovery's own rule, which
    takes the product to within a relative 1e-12, so that 0.7 x 10 is 7 although the product is
    7.000000000000001. A quorum outside (0, 1] is a ValueError."""
    return _required_holders(quorum, genomes)


def choose_reference(genomes: Sequence[pathlib.Path], sketches: Sequence[Sequence[int]], quorum: float):
    """The genome holding the most sketched k-mers that the quorum of the group shares, so that the
    regions the quorum holds lie in it; among equals (with a quorum of all of them, every genome
    holds every shared k-mer) the one whose k-mers the other genomes share most often, then the
    first in the order given. Returns (genome, k-mers it holds, k-mers the quorum shares)."""
    distinct = [set(sketch) for sketch in sketches]
    holders = Counter(value for sketch in distinct for value in sketch)
    required = required_count(quorum, len(genomes))
    shared = {value for value, count in holders.items() if count >= required}
    held = [len(sketch & shared) for sketch in distinct]
    shared_with_others = [sum(holders[value] - 1 for value in sketch) for sketch in distinct]
    best = max(range(len(genomes)), key=lambda i: (held[i], shared_with_others[i], -i))
    return genomes[best], held[best], len(shared)
