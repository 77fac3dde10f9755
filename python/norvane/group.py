"""A target group: the genomes a design must serve (a species, a serovar, an outbreak clone), one of
them the coordinate system (the reference), and the share of them that must hold a region and give
a pair's product."""

from __future__ import annotations

import dataclasses
import filecmp
import os
import pathlib
import tempfile
from collections import Counter
from collections.abc import Callable, Iterable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass

from .console import Console
from .engine import LocalEngine
from .genomes import ArgumentError, InputError, quote, require_file, require_genome_folder, same_file
from .kmer_extractor import _required_holders  # type: ignore[attr-defined]  # private, not stubbed
from .outdir import LINKS_PREFIX

# The sketches that choose a reference: k-mers of this length, one in SKETCH_SCALE of them kept.
SKETCH_K = 21
SKETCH_SCALE = 1000


@dataclass(frozen=True)
class TargetGroup:
    reference: pathlib.Path
    folder: pathlib.Path | None = None  # the TARGETS folder; None: a single reference file
    genomes: Sequence[pathlib.Path] = ()  # every distinct target of the folder, the reference among them
    quorum: float = 1.0
    # When the reference was chosen: how many sketched k-mers it holds of those the quorum shares,
    # and how many the quorum shares in all.
    chosen_by: tuple[int, int] | None = None
    # Files of the folder that hold a genome another one holds already (a link or a copy), each as
    # (the target kept, the file passed over): a genome counts once toward the quorum.
    duplicates: tuple[tuple[pathlib.Path, pathlib.Path], ...] = ()
    # The targets that could not be read, (path, why), left out of every stage; None until a stage
    # has read them.
    unreadable: tuple[tuple[pathlib.Path, str], ...] | None = None

    @property
    def is_group(self) -> bool:
        """Whether other targets than the reference must hold the regions and give the products."""
        return len(self.genomes) > 1

    @property
    def others(self) -> list[pathlib.Path]:
        return [genome for genome in self.genomes if genome != self.reference]

    @property
    def readable(self) -> list[pathlib.Path]:
        """The targets but those known not to be readable: the ones the quorum counts."""
        left_out = {path for path, _ in self.unreadable or ()}
        return [genome for genome in self.genomes if genome not in left_out]

    @property
    def required(self) -> int:
        """How many of the targets read must hold a region and give a pair's designed product."""
        return required_count(self.quorum, len(self.readable))

    def quorum_text(self) -> str:
        """What the quorum asks, counted on the targets read."""
        return (
            f"a region and a pair's product must be in at least {self.required} of the {len(self.readable)} "
            f"targets{' that can be read' if self.unreadable else ''} (quorum {self.quorum!r})"
        )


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
        require_file(reference_choice, "reference")
        chosen = [genome for genome in genomes if same_file(genome, reference_choice)]
        if not chosen:
            raise ArgumentError(
                f"{quote(reference_choice)} is not one of the genomes of {quote(targets)}", "'--reference'"
            )
        reference = chosen[0]
        require_reference(reference, [])
    distinct, duplicates = distinct_genomes(genomes, first=reference)
    return TargetGroup(
        reference=reference,
        folder=targets,
        genomes=distinct,
        quorum=1.0 if quorum is None else quorum,
        chosen_by=None if reference_choice is None and len(distinct) > 1 else (0, 0),
        duplicates=tuple(duplicates),
    )


def distinct_genomes(
    genomes: Sequence[pathlib.Path], first: pathlib.Path
) -> tuple[list[pathlib.Path], list[tuple[pathlib.Path, pathlib.Path]]]:
    """The genomes, each held once: a file that is another one (a link) or holds the same bytes (a
    copy) is passed over for the one before it, `first` before any. Returns the distinct genomes in
    their order and (kept, passed over) for each file passed over. Only files of equal size are read."""
    by_file: dict[tuple[int, int], pathlib.Path] = {}
    by_size: dict[int, list[pathlib.Path]] = {}
    duplicates = []
    for genome in sorted(genomes, key=lambda path: path != first):
        status = genome.stat()
        same = by_file.get((status.st_dev, status.st_ino)) or next(
            (other for other in by_size.get(status.st_size, []) if filecmp.cmp(genome, other, shallow=False)), None
        )
        if same is None:
            by_file[(status.st_dev, status.st_ino)] = genome
            by_size.setdefault(status.st_size, []).append(genome)
        else:
            duplicates.append((same, genome))
    kept = set(by_file.values())
    return [genome for genome in genomes if genome in kept], duplicates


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
    named it; says which on the console, and which files hold a genome twice. The sketches read every
    target: those that cannot be read are left out, and the quorum counts the others."""
    warning = console.style("WARNING", "yellow", "bold")
    if not group.is_group:
        for kept, passed_over in group.duplicates:
            console.line(f"{warning} {same_genome_text(kept, passed_over)}")
        return group
    if group.chosen_by is None:
        console.banner(
            "[targets]",
            f"Choosing the reference among {console.count(len(group.genomes))} target genome(s)  (sketches of "
            f"1 in {SKETCH_SCALE:,} {SKETCH_K}-mers)",
        )
    else:
        console.banner("[targets]", f"{console.count(len(group.genomes))} target genome(s)")
    for kept, passed_over in group.duplicates:
        console.line(f"      {warning} {same_genome_text(kept, passed_over)}")
    if group.chosen_by is not None:
        # Nothing has read the targets yet: targets_read says what the quorum counts once discovery has.
        console.done(f"reference {console.path(group.reference.name)} (named by --reference)")
        return group
    readable, sketches, unreadable = sketch_targets(engine, group.genomes)
    if not readable:
        raise InputError(
            f"no target genome of {quote(group.folder or group.reference)} can be read: "
            + "; ".join(f"{quote(path.name)}: {why}" for path, why in unreadable)
        )
    reference, held, shared = choose_reference(readable, sketches, group.quorum)
    group = dataclasses.replace(group, reference=reference, chosen_by=(held, shared), unreadable=tuple(unreadable))
    require_reference(group.reference, [])
    for path, why in unreadable:
        console.line(f"      {warning} target {quote(path)} cannot be read ({why}): left out of every stage")
    console.done(
        f"reference {console.path(group.reference.name)} (it holds {held:,} of the {shared:,} sketched k-mers "
        f"that {group.required} of them share); {group.quorum_text()}"
    )
    return group


def same_genome_text(kept: pathlib.Path, passed_over: pathlib.Path) -> str:
    how = "a link to" if same_file(kept, passed_over) else "a copy of"
    return f"target {quote(passed_over)} is {how} {quote(kept)}: the genome counts once"


def sketch_targets(
    engine: LocalEngine, genomes: Sequence[pathlib.Path]
) -> tuple[list[pathlib.Path], list[list[int]], list[tuple[pathlib.Path, str]]]:
    """The sketches of the genomes that can be read, and (path, why) of those that cannot. The
    sketch of a list stops at the first file it cannot read: only then is each file sketched alone."""
    try:
        return list(genomes), engine.sketch([str(genome) for genome in genomes], SKETCH_K, SKETCH_SCALE), []
    except OSError:
        pass
    readable, sketches, unreadable = [], [], []
    for genome in genomes:
        try:
            sketches.extend(engine.sketch([str(genome)], SKETCH_K, SKETCH_SCALE))
            readable.append(genome)
        except OSError as error:
            unreadable.append((genome, str(error)))
    return readable, sketches, unreadable


def targets_read(group: TargetGroup, left_out: Iterable[tuple[str, str]], console: Console) -> TargetGroup:
    """The group once region discovery has read it, without the files discovery left out (`left_out`,
    (path, why) of each, targets or not). Says what the quorum counts when that was not said before,
    or has changed."""
    if not group.is_group:
        return group
    broken = {os.path.realpath(path): why for path, why in left_out}
    unreadable = tuple(
        (genome, broken[os.path.realpath(genome)]) for genome in group.genomes if os.path.realpath(genome) in broken
    )
    if unreadable == group.unreadable:
        return group
    group = dataclasses.replace(group, unreadable=unreadable)
    console.banner(
        "[targets]", f"{console.count(len(group.readable))} of the {len(group.genomes)} target genome(s) read"
    )
    console.done(group.quorum_text())
    return group


def group_folder(group: TargetGroup) -> list[pathlib.Path]:
    """The targets folder as a genome folder no output may land in."""
    return [group.folder] if group.folder is not None else []


@contextmanager
def discovery_group(
    group: TargetGroup | None, scratch: pathlib.Path, on_file_error: Callable[[str, str], object]
) -> Iterator[dict]:
    """The keywords of find_regions that make region discovery keep the k-mers the group's quorum
    holds (none for a single reference), and tell `on_file_error(path, why)` of each genome file left
    out. Discovery reads every genome file of the folder it is given: when the targets folder holds a
    genome twice, or a target the sketches could not read (warned of then), it gets a folder of links
    to the targets read instead, hidden in `scratch` while it runs; a target left out is told as the
    user named it."""
    if group is None or not group.is_group:
        yield {"on_file_error": on_file_error}
    elif not group.duplicates and not group.unreadable:
        yield {"include_dir": str(group.folder), "include_quorum": group.quorum, "on_file_error": on_file_error}
    else:
        for path, why in group.unreadable or ():
            on_file_error(str(path), why)
        with tempfile.TemporaryDirectory(dir=scratch, prefix=LINKS_PREFIX) as folder:
            targets = {os.path.join(folder, genome.name): str(genome) for genome in group.readable}
            for link, genome in targets.items():
                os.symlink(os.path.abspath(genome), link)

            def as_given(path: str, why: str) -> None:
                on_file_error(targets.get(path, path), why)

            yield {"include_dir": folder, "include_quorum": group.quorum, "on_file_error": as_given}
