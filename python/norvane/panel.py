"""A multiplex panel: one assay per target, all in one tube.

An assay that is specific alone can still fail in a panel. An oligo of one assay with an oligo of
another can prime a product in some genome. Two oligos can anneal to each other. Two products of the
same size cannot be told apart on a gel or a melt curve.

The panel's checks search every two oligos of the panel together in one in-silico PCR pass over
every genome, the targets included. They score every two oligos with primer3's heterodimer and
3'-end stability, and they compare the sizes of the assays' products. Each assay must also give its
product in the quorum of its target's genomes and none in a genome it must exclude: the neighbours
and the other targets' genomes, except the genomes it shares with those targets.
"""

from __future__ import annotations

import math
import os
import pathlib
from collections import Counter
from collections.abc import Sequence
from dataclasses import dataclass, field

from .genomes import ArgumentError
from .group import TargetGroup, target_group
from .model import STRUCTURE_TM_LIMIT

# Products are told apart when their sizes differ by at least this share of the larger one.
DEFAULT_SIZE_GAP = 0.10
ROLES = ("left", "right", "probe")


@dataclass(frozen=True)
class PanelTarget:
    name: str
    group: TargetGroup

    @property
    def genomes(self) -> list[pathlib.Path]:
        return list(self.group.genomes) or [self.group.reference]

    def files(self) -> set[tuple[int, int]]:
        """Its genomes as files (file_key), whatever their paths."""
        return {file_key(genome) for genome in self.genomes}


@dataclass(frozen=True)
class Assay:
    target: str
    id: str
    left: str
    right: str
    probe: str = ""
    pool: int = 1  # the tube, from 1: assays of two tubes do not meet
    designed_as: str = ""  # the pair's id in its target's design

    def oligos(self) -> list[tuple[str, str]]:
        """(role, sequence) of each oligo: left, right and the probe when there is one."""
        return [(role, sequence) for role, sequence in zip(ROLES, (self.left, self.right, self.probe)) if sequence]


@dataclass(frozen=True)
class Oligo:
    assay: int  # the assay's place in the panel
    role: str
    sequence: str
    name: str


def panel_targets(given: Sequence[str], quorum: float, neighbours: Sequence[pathlib.Path]) -> list[PanelTarget]:
    """The targets of --target NAME=PATH, each a genome file or a folder of genomes (which must give
    the assay's product in `quorum` of them). What cannot make a panel is an ArgumentError: fewer than
    two targets, a name used twice or not made of letters, digits, '.', '_' and '-', a target that is
    a neighbour, two targets of exactly the same genomes. A path that cannot be read is an InputError."""
    if len(given) < 2:
        raise ArgumentError("a panel needs two targets or more; for one target, use 'norvane design'", "'--target'")
    targets: list[PanelTarget] = []
    for text in given:
        name, _, path = text.partition("=")
        if not name or not path:
            raise ArgumentError(f"{text!r} is not NAME=PATH", "'--target'")
        if not all(c.isascii() and (c.isalnum() or c in "._-") for c in name):
            raise ArgumentError(
                f"target name {name!r} holds a character other than letters, digits, '.', '_' and '-'", "'--target'"
            )
        if any(target.name == name for target in targets):
            raise ArgumentError(f"target name {name!r} is given twice", "'--target'")
        folder = pathlib.Path(path)
        try:
            group = target_group(folder, None, quorum if folder.is_dir() else None, list(neighbours))
        except ArgumentError as error:
            raise ArgumentError(f"target {name!r}: {error}", "'--target'") from None
        target = PanelTarget(name, group)
        for other in targets:
            if other.files() == target.files():
                raise ArgumentError(
                    f"targets {other.name!r} and {name!r} are the same genomes: no assay can tell them apart",
                    "'--target'",
                )
        targets.append(target)
    return targets


def panel_oligos(assays: Sequence[Assay]) -> list[Oligo]:
    """Every oligo of the panel, assay by assay: left, right, then the probe, each named after its
    pair as primer schemes name them (`ID_LEFT`, `ID_RIGHT`, `ID_PROBE`)."""
    return [
        Oligo(index, role, sequence.upper(), f"{assay.id}_{role.upper()}")
        for index, assay in enumerate(assays)
        for role, sequence in assay.oligos()
    ]


def target_genomes(targets: Sequence[PanelTarget]) -> list[pathlib.Path]:
    """The targets' genomes, target by target, each file once however many targets hold it."""
    genomes: list[pathlib.Path] = []
    seen: set[tuple[int, int]] = set()
    for target in targets:
        for genome in target.genomes:
            if file_key(genome) not in seen:
                seen.add(file_key(genome))
                genomes.append(genome)
    return genomes


def excluded_genomes(
    targets: Sequence[PanelTarget], neighbours: Sequence[pathlib.Path], background: Sequence[pathlib.Path] = ()
) -> dict[str, list[pathlib.Path]]:
    """Per target, the genomes its assay must not amplify: the neighbours, then every other target's
    genomes that are not also its own (a species and its resistance marker share their genomes), then
    the background."""
    excluded = {}
    for target in targets:
        seen = target.files()
        others: list[pathlib.Path] = []
        for other in targets:
            for genome in other.genomes:
                if file_key(genome) not in seen:
                    seen.add(file_key(genome))
                    others.append(genome)
        excluded[target.name] = [*neighbours, *others, *background]
    return excluded


def interaction_searches(oligos: Sequence[Oligo]) -> list[tuple[str, str, str]]:
    """The in-silico PCR searches that find every product of every two oligos: one (id, a, b) for
    each two different oligos. Each search also finds each oligo's products with itself."""
    return [(f"{a.name}+{b.name}", a.sequence, b.sequence) for i, a in enumerate(oligos) for b in oligos[i + 1 :]]


def search_oligos(oligos: Sequence[Oligo]) -> list[tuple[int, int]]:
    """The two oligos of each search of interaction_searches, in its order."""
    return [(i, j) for i in range(len(oligos)) for j in range(i + 1, len(oligos))]


@dataclass(frozen=True)
class OligoProduct:
    """A product that two oligos (the same one twice for a product of one oligo) give in a genome."""

    first: int  # the oligos, first <= second
    second: int
    forward: int  # the one whose site lies at start (the other's site ends at end)
    file: str
    record: str
    start: int
    end: int
    mismatches: int  # of both sites together

    @property
    def size(self) -> int:
        return self.end - self.start


def oligo_products(products, oligos: Sequence[Oligo]) -> list[OligoProduct]:
    """The products of the interaction searches, each named by its two oligos and given once (an
    oligo's products with itself come back from every search that holds it)."""
    searched = search_oligos(oligos)
    found: dict[tuple, OligoProduct] = {}
    for product in products:
        i, j = searched[product.pair_index]
        forward = i if product.forward_primer == "left" else j
        reverse = i if product.reverse_primer == "left" else j
        first, second = sorted((forward, reverse))
        key = (first, second, product.file, product.record_index, product.start, product.end, forward)
        found.setdefault(
            key,
            OligoProduct(
                first,
                second,
                forward,
                product.file,
                product.record,
                product.start,
                product.end,
                len(product.forward_mismatches) + len(product.reverse_mismatches),
            ),
        )
    return sorted(found.values(), key=lambda p: (p.first, p.second, p.file, p.record, p.start, p.end))


@dataclass(frozen=True)
class Dimer:
    heterodimer_tm: float  # 0.0: no structure
    end_stability_tm: float

    @property
    def worst(self) -> float:
        return max(self.heterodimer_tm, self.end_stability_tm)


def dimer_of(a: str, b: str) -> Dimer:
    """primer3's heterodimer and 3'-end stability of two oligos, at its default conditions."""
    import primer3

    def tm(result) -> float:
        return result.tm if result.structure_found else 0.0

    return Dimer(tm(primer3.bindings.calc_heterodimer(a, b)), tm(primer3.bindings.calc_end_stability(a, b)))


@dataclass
class AssayVerdict:
    target_genomes: int = 0  # the target's genomes where the assay gives its product
    target_files: list[str] = field(default_factory=list)  # those genomes, as searched
    required: int = 0
    excluded_products: list[OligoProduct] = field(default_factory=list)
    cross_products: list[OligoProduct] = field(default_factory=list)
    cross_dimers: list[tuple[int, int, Dimer]] = field(default_factory=list)
    product_sizes: list[int] = field(default_factory=list)  # in its target's genomes, most common first
    size_clashes: list[int] = field(default_factory=list)  # the assays whose products it cannot be told from

    @property
    def failures(self) -> list[str]:
        found = []
        if self.target_genomes < self.required:
            found.append(f"product in {self.target_genomes} of the {self.required} target genome(s) needed")
        if self.excluded_products:
            found.append(f"{len(self.excluded_products)} product(s) in excluded genomes")
        if self.cross_products:
            found.append(f"{len(self.cross_products)} cross-product(s)")
        if self.cross_dimers:
            found.append(f"{len(self.cross_dimers)} cross-dimer(s)")
        if self.size_clashes:
            found.append(f"size shared with {len(self.size_clashes)} assay(s)")
        return found

    @property
    def passes(self) -> bool:
        return not self.failures


@dataclass
class PanelCheck:
    assays: list[Assay]
    oligos: list[Oligo]
    products: list[OligoProduct]
    dimers: dict[tuple[int, int], Dimer]  # every two oligos, first <= second (an oligo with itself too)
    verdicts: list[AssayVerdict]
    genomes: list[str] = field(default_factory=list)  # every genome searched, in order
    excluded_files: list[set[str]] = field(default_factory=list)  # per assay: the genomes it must exclude

    @property
    def passes(self) -> bool:
        return all(verdict.passes for verdict in self.verdicts)


def file_key(path: pathlib.Path) -> tuple[int, int]:
    """What makes two paths the same file, whatever their names: its device and inode."""
    status = os.stat(path)
    return status.st_dev, status.st_ino


def sizes_told_apart(a: int, b: int, gap: float) -> bool:
    return abs(a - b) >= gap * max(a, b)


def check_panel(
    assays: Sequence[Assay],
    targets: Sequence[PanelTarget],
    excluded: dict[str, list[pathlib.Path]],
    found: Sequence[OligoProduct],
    *,
    genomes: Sequence[pathlib.Path] = (),
    dimer_tm_limit: float = STRUCTURE_TM_LIMIT,
    size_gap: float = DEFAULT_SIZE_GAP,
    dimer=dimer_of,
) -> PanelCheck:
    """The panel's verdicts, from the products of every two oligos of panel_oligos(assays) over every
    genome (targets, neighbours, background; see oligo_products). An assay gives its product in a
    genome when its left and right primers give one there. Assays of different pools (tubes) do not
    meet: their cross-products, dimers and sizes do not count. With a probe in every assay of a pool
    its products are told apart by their probes, not by their sizes."""
    oligos = panel_oligos(assays)
    by_name = {target.name: target for target in targets}
    excluded_keys = {name: {file_key(genome) for genome in genomes} for name, genomes in excluded.items()}
    target_keys = {target.name: target.files() for target in targets}
    keys = {file: file_key(pathlib.Path(file)) for file in {product.file for product in found}}
    verdicts = [AssayVerdict() for _ in assays]

    own_sizes: list[dict[str, list[int]]] = [{} for _ in assays]  # per assay, per genome: product sizes
    for product in found:
        a, b = oligos[product.first], oligos[product.second]
        if a.assay != b.assay:
            if assays[a.assay].pool != assays[b.assay].pool:
                continue
            verdicts[a.assay].cross_products.append(product)
            verdicts[b.assay].cross_products.append(product)
            continue
        assay = assays[a.assay]
        if keys[product.file] in excluded_keys[assay.target]:
            verdicts[a.assay].excluded_products.append(product)
        elif {a.role, b.role} == {"left", "right"}:
            own_sizes[a.assay].setdefault(product.file, []).append(product.size)

    for index, assay in enumerate(assays):
        target = by_name[assay.target]
        verdict = verdicts[index]
        verdict.required = target.group.required if target.group.is_group else 1
        in_target = [sizes for file, sizes in own_sizes[index].items() if keys[file] in target_keys[target.name]]
        verdict.target_files = sorted(file for file in own_sizes[index] if keys[file] in target_keys[target.name])
        verdict.target_genomes = len(in_target)
        verdict.product_sizes = [size for size, _ in Counter(s for sizes in in_target for s in sizes).most_common()]

    dimers: dict[tuple[int, int], Dimer] = {}
    for i, a in enumerate(oligos):
        for j in range(i, len(oligos)):
            b = oligos[j]
            dimers[i, j] = found_dimer = dimer(a.sequence, b.sequence)
            meet = a.assay != b.assay and assays[a.assay].pool == assays[b.assay].pool
            if meet and found_dimer.worst > dimer_tm_limit:
                verdicts[a.assay].cross_dimers.append((i, j, found_dimer))
                verdicts[b.assay].cross_dimers.append((i, j, found_dimer))

    unprobed_pools = {assay.pool for assay in assays if not assay.probe}
    for i in range(len(assays)):
        for j in range(i + 1, len(assays)):
            if assays[i].pool != assays[j].pool or assays[i].pool not in unprobed_pools:
                continue
            sizes_i, sizes_j = verdicts[i].product_sizes, verdicts[j].product_sizes
            if sizes_i and sizes_j and not sizes_told_apart(sizes_i[0], sizes_j[0], size_gap):
                verdicts[i].size_clashes.append(j)
                verdicts[j].size_clashes.append(i)
    searched = [str(genome) for genome in genomes]
    excluded_files = [
        {file for file, genome in zip(searched, genomes) if file_key(genome) in excluded_keys[assay.target]}
        for assay in assays
    ]
    return PanelCheck(list(assays), oligos, list(found), dimers, verdicts, searched, excluded_files)


PANEL_COLUMNS = (
    "target",
    "id",
    "designed_as",
    "left_primer",
    "right_primer",
    "probe",
    "pool",
    "product_size",
    "target_genomes",
    "excluded_products",
    "cross_products",
    "cross_dimers",
    "size_clashes",
    "verdict",
)
INTERACTION_COLUMNS = (
    "oligo_a",
    "oligo_b",
    "target_a",
    "target_b",
    "heterodimer_tm",
    "end_stability_tm",
    "products",
    "genomes",
)
PANEL_PRODUCT_COLUMNS = ("oligo_a", "oligo_b", "genome", "record", "start", "end", "size", "mismatches")


def panel_rows(check: PanelCheck) -> list[tuple]:
    rows = []
    for assay, verdict in zip(check.assays, check.verdicts):
        rows.append(
            (
                assay.target,
                assay.id,
                assay.designed_as,
                assay.left,
                assay.right,
                assay.probe,
                assay.pool,
                verdict.product_sizes[0] if verdict.product_sizes else "",
                f"{verdict.target_genomes}/{verdict.required}",
                len(verdict.excluded_products),
                len(verdict.cross_products),
                len(verdict.cross_dimers),
                ",".join(check.assays[other].id for other in verdict.size_clashes),
                "pass" if verdict.passes else "; ".join(verdict.failures),
            )
        )
    return rows


def interaction_rows(check: PanelCheck) -> list[tuple]:
    """One row for every two oligos of the panel (an oligo with itself too), in panel order."""
    products: dict[tuple[int, int], list[OligoProduct]] = {}
    for product in check.products:
        products.setdefault((product.first, product.second), []).append(product)
    rows = []
    for (i, j), dimer in check.dimers.items():
        a, b = check.oligos[i], check.oligos[j]
        found = products.get((i, j), [])
        genomes = sorted({product.file for product in found})
        rows.append(
            (
                a.name,
                b.name,
                check.assays[a.assay].target,
                check.assays[b.assay].target,
                f"{dimer.heterodimer_tm:.1f}",
                f"{dimer.end_stability_tm:.1f}",
                len(found),
                ",".join(genomes),
            )
        )
    return rows


COVERAGE_COLUMNS = ("id", "target", "genome", "role", "products", "sizes", "cross_products")


def coverage_rows(check: PanelCheck) -> list[tuple]:
    """Every pair against every genome searched: whether the genome is its target's or one it must
    exclude, its own products there (left with right) and their sizes, and the products its oligos
    give there with another pair's of its tube."""
    own: dict[tuple[int, str], list[int]] = {}
    crossed: dict[tuple[int, str], int] = {}
    for product in check.products:
        a, b = check.oligos[product.first], check.oligos[product.second]
        if a.assay != b.assay:
            for assay in (a.assay, b.assay):
                if check.assays[a.assay].pool == check.assays[b.assay].pool:
                    crossed[assay, product.file] = crossed.get((assay, product.file), 0) + 1
        elif {a.role, b.role} == {"left", "right"}:
            own.setdefault((a.assay, product.file), []).append(product.size)
    return [
        (
            assay.id,
            assay.target,
            genome,
            "excluded" if genome in check.excluded_files[index] else "target",
            len(own.get((index, genome), [])),
            ",".join(str(size) for size in sorted(own.get((index, genome), []))),
            crossed.get((index, genome), 0),
        )
        for index, assay in enumerate(check.assays)
        for genome in check.genomes
    ]


def product_rows(check: PanelCheck) -> list[tuple]:
    return [
        (
            check.oligos[p.first].name,
            check.oligos[p.second].name,
            p.file,
            p.record,
            p.start,
            p.end,
            p.size,
            p.mismatches,
        )
        for p in check.products
    ]


@dataclass(frozen=True)
class Candidate:
    """A specific pair designed for a target, as the panel search weighs it."""

    assay: Assay
    product_size: int


@dataclass
class PanelChoice:
    assays: list[Assay]  # the chosen pairs, target by target in the order given, each with its pool
    unplaced: dict[str, str]  # target: why none of its candidates could join


@dataclass
class Conflicts:
    """What the panel search knows of every two candidates i < j: why they cannot share a tube, and
    the highest dimer temperature of an oligo of one with an oligo of the other (for two that may
    share one)."""

    why: dict[tuple[int, int], str]
    dimer_tm: dict[tuple[int, int], float]


def candidate_conflicts(
    candidates: Sequence[Candidate],
    found: Sequence[OligoProduct],
    target_keys: dict[str, set[tuple[int, int]]],
    *,
    dimer_tm_limit: float = STRUCTURE_TM_LIMIT,
    size_gap: float = DEFAULT_SIZE_GAP,
    dimer=dimer_of,
) -> Conflicts:
    """Why two candidates cannot share a tube, for every two that cannot (i < j): an oligo of one
    with an oligo of the other gives a product in some genome (two candidates of one target may give
    products in that target's genomes), two of their oligos form a dimer, or their products' sizes
    cannot be told apart (for two targets, unless both have a probe). `found` are the products of
    panel_oligos over the candidates' assays."""
    oligos = panel_oligos([candidate.assay for candidate in candidates])
    conflicts: dict[tuple[int, int], str] = {}
    dimer_tm: dict[tuple[int, int], float] = {}
    keys = {file: file_key(pathlib.Path(file)) for file in {product.file for product in found}}
    for product in found:
        a, b = oligos[product.first].assay, oligos[product.second].assay
        if a == b:
            continue
        target = candidates[a].assay.target
        if target == candidates[b].assay.target and keys[product.file] in target_keys[target]:
            continue
        conflicts.setdefault((min(a, b), max(a, b)), f"a cross-product in {product.file}")
    for i, x in enumerate(oligos):
        for y in oligos[i + 1 :]:
            if x.assay == y.assay or (min(x.assay, y.assay), max(x.assay, y.assay)) in conflicts:
                continue
            worst = dimer(x.sequence, y.sequence).worst
            if worst > dimer_tm_limit:
                conflicts[x.assay, y.assay] = f"a dimer of {x.name} and {y.name} melting at {worst:.1f} C"
            dimer_tm[x.assay, y.assay] = max(worst, dimer_tm.get((x.assay, y.assay), -math.inf))
    for i, one in enumerate(candidates):
        for j in range(i + 1, len(candidates)):
            other = candidates[j]
            if (i, j) in conflicts or one.assay.target == other.assay.target or (one.assay.probe and other.assay.probe):
                continue
            if not sizes_told_apart(one.product_size, other.product_size, size_gap):
                conflicts[i, j] = f"products of {one.product_size} and {other.product_size} bp"
    return Conflicts(conflicts, dimer_tm)


# The panel search gives up looking for a better choice after this many steps.
MOST_SEARCH_STEPS = 200_000


def choose_panel(
    candidates: Sequence[Candidate],
    targets: Sequence[str],
    conflicts: Conflicts,
    *,
    per_target: int = 1,
    pools: int = 1,
) -> PanelChoice:
    """`per_target` candidates of each target, each in one of `pools` tubes, no two in conflict in
    one tube: the panel placing the most targets, then using the fewest tubes, then, split into
    tubes, with the lowest dimer temperature of two oligos sharing a tube, then taking the
    best-ranked candidates (each target's candidates in the order given). The targets with the fewest
    candidates choose first; the first panel found with every target in one tube is taken as it is.
    A target that cannot be placed is named with the conflict that kept out its best candidate."""
    by_target = {name: [i for i, c in enumerate(candidates) if c.assay.target == name] for name in targets}
    order = sorted(targets, key=lambda name: len(by_target[name]))

    def clash(i: int, j: int) -> str | None:
        return conflicts.why.get((min(i, j), max(i, j)))

    def dimer_tm(i: int, j: int) -> float:
        return conflicts.dimer_tm.get((min(i, j), max(i, j)), -math.inf)

    best: list[tuple[int, int]] = []  # (candidate, pool) of the best panel found
    best_key: tuple = (-1,)
    chosen: list[tuple[int, int]] = []
    steps = 0

    def key_of(panel: list[tuple[int, int]], worst: float) -> tuple:
        placed = len({candidates[i].assay.target for i, _ in panel})
        used = len({pool for _, pool in panel})
        return (placed, -used, -worst if used > 1 else 0.0, tuple(-i for i, _ in sorted(panel)))

    def place(level: int, left_out: int, worst: float) -> None:
        """`worst`: the highest dimer temperature of two oligos sharing a tube so far."""
        nonlocal best, best_key, steps
        steps += 1
        if len(order) - left_out < best_key[0]:
            return  # cannot place as many targets as the best panel found
        if level == len(order) or steps > MOST_SEARCH_STEPS:
            key = key_of(chosen, worst)
            if key > best_key:
                best, best_key = list(chosen), key
            return
        name = order[level]
        for picks in _combinations(by_target[name], per_target):
            for pools_of in _pool_choices(len(picks), pools, max((p for _, p in chosen), default=0)):
                trial = list(zip(picks, pools_of))
                sharing = [(i, j) for i, p in trial for j, q in [*chosen, *trial] if p == q and j != i]
                if all(clash(i, j) is None for i, j in sharing):
                    chosen.extend(trial)
                    place(level + 1, left_out, max([worst, *(dimer_tm(i, j) for i, j in sharing)]))
                    del chosen[len(chosen) - len(trial) :]
                    if best_key[0] == len(order) and best_key[1] == -1:
                        return  # every target in one tube: nothing better
        place(level + 1, left_out + 1, worst)  # this target left out

    place(0, 0, -math.inf)
    placed = {candidates[i].assay.target for i, _ in best}
    unplaced = {}
    for name in targets:
        if name in placed:
            continue
        if not by_target[name]:
            unplaced[name] = "no specific pair was designed"
            continue
        first = by_target[name][0]
        why = next((clash(first, j) for j, _ in best if clash(first, j)), None)
        unplaced[name] = why or "no room in the tubes"
    chosen_assays = [
        Assay(**{**candidates[i].assay.__dict__, "pool": pool})
        for i, pool in sorted(best, key=lambda pick: (targets.index(candidates[pick[0]].assay.target), pick[0]))
    ]
    return PanelChoice(chosen_assays, unplaced)


def _combinations(items: Sequence[int], size: int):
    """The `size`-subsets of items, best-ranked first (items in rank order)."""
    import itertools

    return list(itertools.combinations(items, min(size, len(items)))) if items else []


def _pool_choices(count: int, pools: int, used: int):
    """The pools of `count` picks: tubes already used, or the next new one (so that tubes are
    numbered in order of first use)."""
    import itertools

    choices = []
    for assignment in itertools.product(range(1, pools + 1), repeat=count):
        highest = used
        valid = True
        for pool in assignment:
            if pool > highest + 1:
                valid = False
                break
            highest = max(highest, pool)
        if valid:
            choices.append(assignment)
    return choices


ORDER_COLUMNS = ("name", "sequence", "length", "tm", "gc", "purpose", "pool")


def order_rows(check: PanelCheck) -> list[tuple]:
    """The panel's oligos to order, pair by pair: name, sequence 5'->3', length, melting temperature
    (C, primer3 at the design's concentrations), GC percent, purpose and tube."""
    import primer3

    from .binding import CONDITIONS

    rows = []
    for oligo in check.oligos:
        tm = primer3.bindings.calc_tm(oligo.sequence, **CONDITIONS)
        gc = 100 * sum(base in "GC" for base in oligo.sequence) / len(oligo.sequence)
        purpose = {"left": "forward", "right": "reverse", "probe": "probe"}[oligo.role]
        rows.append(
            (
                oligo.name,
                oligo.sequence,
                len(oligo.sequence),
                f"{tm:.1f}",
                f"{gc:.1f}",
                purpose,
                check.assays[oligo.assay].pool,
            )
        )
    return rows


def primer_bed_rows(check: PanelCheck) -> list[tuple]:
    """The primers' sites in the primer scheme's 7 columns (chrom, start, end, name, pool, strand,
    sequence; 0-based, half-open), each pair's where it gives its product in the first of its
    target's genomes that has it (by path). A pair without a product in its target has no rows."""
    rows = []
    for index, assay in enumerate(check.assays):
        own = [
            product
            for product in check.products
            if check.oligos[product.first].assay == index
            and check.oligos[product.second].assay == index
            and {check.oligos[product.first].role, check.oligos[product.second].role} == {"left", "right"}
            and product.file in check.verdicts[index].target_files
        ]
        if not own:
            continue
        product = min(own, key=lambda p: (p.file, p.record, p.start, p.end))
        chrom = product.record.split()[0] if product.record.split() else product.record
        forward = check.oligos[product.forward]
        reverse = check.oligos[product.second if product.forward == product.first else product.first]
        for oligo, start, end, strand in (
            (forward, product.start, product.start + len(forward.sequence), "+"),
            (reverse, product.end - len(reverse.sequence), product.end, "-"),
        ):
            rows.append((chrom, start, end, oligo.name, assay.pool, strand, oligo.sequence))
    return sorted(rows, key=lambda row: (row[0], row[1], row[3]))


def write_panel_tables(check: PanelCheck, unplaced: dict[str, str], outdir: pathlib.Path, comments: list[str]) -> None:
    """panel.tsv (the targets left out of the panel last, each with why), interactions.tsv,
    products.tsv, coverage.tsv, the order sheet (order.tsv, primers.fa) and the primer scheme's BED."""
    from .tables import tsv_text, write_text_file

    left_out = [(name, *[""] * (len(PANEL_COLUMNS) - 2), f"no pair placed: {why}") for name, why in unplaced.items()]
    write_text_file(outdir / "panel.tsv", tsv_text(comments, PANEL_COLUMNS, [*panel_rows(check), *left_out]))
    write_text_file(outdir / "interactions.tsv", tsv_text(comments, INTERACTION_COLUMNS, interaction_rows(check)))
    write_text_file(outdir / "products.tsv", tsv_text(comments, PANEL_PRODUCT_COLUMNS, product_rows(check)))
    write_text_file(outdir / "coverage.tsv", tsv_text(comments, COVERAGE_COLUMNS, coverage_rows(check)))
    oligos = order_rows(check)
    order_comments = [*comments, "the panel's oligos, 5'->3'; tm in C, gc in percent"]
    write_text_file(outdir / "order.tsv", tsv_text(order_comments, ORDER_COLUMNS, oligos))
    fasta = "".join(f">{name} {purpose} pool {pool}\n{sequence}\n" for name, sequence, *_, purpose, pool in oligos)
    write_text_file(outdir / "primers.fa", fasta)
    bed = "".join("\t".join(str(field) for field in row) + "\n" for row in primer_bed_rows(check))
    write_text_file(outdir / "panel.primer.bed", bed)
