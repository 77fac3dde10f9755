"""A target group: the genomes a design must serve (a species, a serovar, an outbreak clone), one of
them the coordinate system (the reference), and the share of them that must hold a region and give
a pair's product."""

from __future__ import annotations

import dataclasses
import pathlib
from collections import Counter
from collections.abc import Sequence
from dataclasses import dataclass

from .console import Console
from .engine import LocalEngine
from .genomes import ArgumentError, InputError, quote, require_file, require_genome_folder, same_file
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


def require_reference(reference: pathlib.Path, neighbours: list[pathlib.Path]) -> None:
    """A reference that can be one: a readable file (else InputError) with something in it, not
    among its neighbours (else ArgumentError)."""
    require_file(reference, "reference")
    if reference.stat().st_size == 0:
        raise ArgumentError(f"reference {quote(reference)} is empty", "'REFERENCE'")
    for neighbour in neighbours:
        if same_file(reference, neighbour):
            raise ArgumentError(
                f"reference {quote(reference)} is in the neighbours folder ({quote(neighbour)}): it would be "
                "its own neighbour and leave no region",
                "'REFERENCE'",
            )


def target_group(
    targets: pathlib.Path, reference_choice: pathlib.Path | None, quorum: float | None, neighbours: list[pathlib.Path]
) -> TargetGroup:
    """The target group TARGETS names: one reference file, or a folder of genomes whose reference is
    --reference (or, until choose_reference_of chooses, the first of them). A combination of
    arguments that cannot serve is an ArgumentError naming the argument; a path that cannot be read,
    an InputError."""
    if not targets.is_dir():
        for name, given in (("--reference", reference_choice), ("--quorum", quorum)):
            if given is not None:
                raise ArgumentError(f"{name} needs a folder of target genomes", "'TARGETS'")
        require_reference(targets, neighbours)
        return TargetGroup(reference=targets)
    genomes = require_genome_folder(targets, "targets folder")
    for genome in genomes:
        for neighbour in neighbours:
            if same_file(genome, neighbour):
                raise ArgumentError(
                    f"target genome {quote(genome)} is also a neighbour ({quote(neighbour)}): no region can be in it "
                    "and not",
                    "'TARGETS'",
                )
    reference = genomes[0]
    if reference_choice is not None:
        chosen = [genome for genome in genomes if same_file(genome, reference_choice)]
        if not chosen:
            raise ArgumentError(
                f"{quote(reference_choice)} is not one of the genomes of {quote(targets)}", "'--reference'"
            )
        reference = chosen[0]
        require_reference(reference, [])
    return TargetGroup(
        reference=reference,
        folder=targets,
        genomes=genomes,
        quorum=1.0 if quorum is None else quorum,
        chosen_by=None if reference_choice is None and len(genomes) > 1 else (0, 0),
    )


def require_not_excluded(
    group: TargetGroup, include_files: Sequence[pathlib.Path], excluded: Sequence[pathlib.Path]
) -> None:
    """No target or inclusion genome is also an excluded one (the same file, whatever its path);
    otherwise InputError."""
    for path in [*include_files, *group.genomes]:
        for other in excluded:
            if same_file(path, other):
                what = "target" if path in group.genomes else "inclusion"
                raise InputError(
                    f"{what} genome {quote(path)} is also excluded ({quote(other)}): no pair can both amplify "
                    "it and not"
                )


def choose_reference_of(group: TargetGroup, engine: LocalEngine, console: Console) -> TargetGroup:
    """The group with its reference chosen from sketches of all its genomes, unless --reference
    named it; says which on the console."""
    if not group.is_group:
        return group
    if group.chosen_by is None:
        console.banner(
            "[targets]",
            f"Choosing the reference among {console.count(len(group.genomes))} target genome(s)  (sketches of "
            f"1 in {SKETCH_SCALE:,} {SKETCH_K}-mers)",
        )
        sketches = engine.sketch([str(genome) for genome in group.genomes], SKETCH_K, SKETCH_SCALE)
        reference, held, shared = choose_reference(group.genomes, sketches, group.quorum)
        group = dataclasses.replace(group, reference=reference, chosen_by=(held, shared))
        require_reference(group.reference, [])
        how = f"it holds {held:,} of the {shared:,} sketched k-mers that {group.required} of them share"
    else:
        console.banner("[targets]", f"{console.count(len(group.genomes))} target genome(s)")
        how = "named by --reference"
    console.done(
        f"reference {console.path(group.reference.name)} ({how}); a region and a pair's product must be in at "
        f"least {console.count(group.required)} of the {len(group.genomes)} targets (quorum {group.quorum!r})"
    )
    return group


def group_folder(group: TargetGroup) -> list[pathlib.Path]:
    """The targets folder as a genome folder no output may land in."""
    return [group.folder] if group.folder is not None else []


def discovery_group(group: TargetGroup | None) -> dict:
    """The keywords of find_regions that make region discovery keep the k-mers the group's quorum
    holds; none for a single reference."""
    if group is None or not group.is_group:
        return {}
    return {"include_dir": str(group.folder), "include_quorum": group.quorum}
