"""A panel designed from its targets.

Each target's pairs are designed as `norvane design` designs them. A target's neighbours are the
panel's neighbours plus the other targets' genomes that are not also its own. The designs share
their verification pass: each genome is read once for the first batch of every target. The panel
search then weighs every candidate of every target against every other in one in-silico PCR pass
over all the genomes and picks the panel. The chosen panel is checked in full by the same rules as
`norvane panel --check`.
"""

from __future__ import annotations

import dataclasses
import os
import pathlib
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass

from .console import Console
from .design import Batch, DesignRun, NoRegionError
from .group import choose_reference_of
from .panel import (
    Assay,
    Candidate,
    PanelCheck,
    PanelChoice,
    PanelTarget,
    candidate_conflicts,
    check_panel,
    choose_panel,
    excluded_genomes,
    file_key,
    interaction_searches,
    oligo_products,
    panel_oligos,
    target_genomes,
)
from .settings import DesignRequest, pcr_rule_text


@dataclass(frozen=True)
class PanelRequest:
    targets: Sequence[PanelTarget]
    neighbours: Sequence[pathlib.Path]
    background: Sequence[pathlib.Path]
    design: DesignRequest  # the settings each target's design takes; its genomes and folders are replaced
    candidates: int = 5  # specific pairs designed per target
    per_target: int = 1
    pools: int = 1
    dimer_tm_limit: float = 45.0
    size_gap: float = 0.10


@dataclass
class PanelOutcome:
    candidates: list[Candidate]
    choice: PanelChoice
    check: PanelCheck
    request: PanelRequest  # as searched: without the genomes that could not be read


@dataclass
class TargetDesigns:
    candidates: list[Candidate]  # every target's, best-ranked first within each
    none_for: dict[str, str]  # target: why it has no candidate
    unreadable: set[tuple[int, int]]  # the genomes that could not be read (file_key), warned of and left out


def link_genomes(folder: pathlib.Path, genomes: Sequence[pathlib.Path]) -> list[pathlib.Path]:
    """A folder of links to the genomes, each name kept after a number of its own (two genomes of one
    name in different folders stay two); returns the links, in the order given."""
    folder.mkdir()
    links = []
    for number, genome in enumerate(genomes, start=1):
        link = folder / f"{number:06d}_{genome.name}"
        os.symlink(os.path.abspath(genome), link)
        links.append(link)
    return links


def design_candidates(request: PanelRequest, engine, console: Console, scratch: pathlib.Path) -> TargetDesigns:
    """Each target's specific pairs, at most request.candidates of them, best-ranked first, designed
    against the neighbours and the genomes of the other targets that it does not share; and why each
    target without one has none. Each target's reference is chosen first (reading every target of a
    group), then each target's regions are found and its first batch designed on their own; the
    first batches are verified in one pass (verify_together); a target still short of pairs goes on
    alone. A genome that cannot be read is warned of by the first stage that reads it and left out of
    every later one."""
    excluded = excluded_genomes(request.targets, request.neighbours)
    unreadable: set[tuple[int, int]] = set()
    groups = {}
    for number, target in enumerate(request.targets, start=1):
        console.banner("[panel]", f"Target {console.count(number)} of {len(request.targets)}: {target.name}")
        groups[target.name] = choose_reference_of(target.group, engine, console)
        unreadable.update(file_key(path) for path, _ in groups[target.name].unreadable or ())
    runs: dict[str, DesignRun] = {}
    first_batches: list[tuple[DesignRun, Batch]] = []
    none_for: dict[str, str] = {}
    for number, target in enumerate(request.targets, start=1):
        of = f"target {console.count(number)} of {len(request.targets)}"
        console.banner("[panel]", f"Regions of {target.name}  ({of})")
        # Region discovery takes the genomes it excludes as a folder: one of links to them.
        view = scratch / f"excluded-{number}"
        its_excluded = [genome for genome in excluded[target.name] if file_key(genome) not in unreadable]
        link_genomes(view, its_excluded)
        outdir = scratch / f"design-{number}"
        outdir.mkdir()
        group = groups[target.name]
        target_request = dataclasses.replace(
            request.design,
            reference=group.reference,
            neighbours=view,
            neighbour_files=its_excluded,
            outdir=outdir,
            group=group,
            background_files=list(request.background),
            pairs=request.candidates,
        )
        run = DesignRun(target_request, engine, console)
        try:
            run.find_regions()
        except NoRegionError:
            none_for[target.name] = f"no exclusive region of at least {request.design.regions.min_length} bp"
            console.done(f"No candidate pair for {target.name}: {none_for[target.name]}")
            continue
        finally:
            unreadable.update(file_key(pathlib.Path(path)) for path, _ in run.left_out)
        runs[target.name] = run
        if batch := run.next_batch():
            first_batches.append((run, batch))
    verify_together(first_batches, engine, console)
    candidates: list[Candidate] = []
    for name, run in runs.items():
        run.design_until_enough()
        outcome = run.outcome()
        found = outcome.specific[: request.candidates]
        if not found:
            none_for[name] = f"no specific pair among the {len(outcome.designed)} designed"
        for rank, pair in enumerate(found, start=1):
            assay = Assay(name, f"{name}_{rank}", pair.left, pair.right, pair.probe, designed_as=pair.id)
            candidates.append(Candidate(assay, pair.product_size))
        console.done(f"{console.count(len(found))} candidate pair(s) for {name}")
    return TargetDesigns(candidates, none_for, unreadable)


def verify_together(batches: Sequence[tuple[DesignRun, Batch]], engine, console: Console) -> None:
    """A batch of each design verified in one pass over the genomes, each read once for all the
    targets: every candidate is checked against the genomes of the check files but its own target's
    (exempt), every target's primers are searched in every genome, and each design reads the
    findings and the products of its own genomes as its own pass would give them."""
    if not batches:
        return
    jobs = [run.verification(batch) for run, batch in batches]
    check_files = list(dict.fromkeys(path for _, _, excluded, _ in jobs for path in excluded))
    search_files = list(dict.fromkeys(path for _, _, _, searched in jobs for path in searched))
    candidates: list = []
    oligos: list[tuple[str, str, str]] = []
    exempt: list[list[str]] = []
    for job_candidates, job_oligos, excluded, _ in jobs:
        excluded_here = set(excluded)
        own = [path for path in check_files if path not in excluded_here]
        candidates.extend(job_candidates)
        oligos.extend(job_oligos)
        exempt.extend([own] * len(job_candidates))
    settings = batches[0][0].request
    pairs = sum(len(batch.pairs) for _, batch in batches)
    console.banner(
        "[verify]",
        f"Checking {console.count(len(candidates) - pairs)} window(s) and {console.count(pairs)} pair(s) of "
        f"{console.count(len(batches))} target(s), each against the genomes its target excludes, and searching "
        f"the primers in {console.count(len(search_files))} genome(s)  ({pcr_rule_text(settings.pcr, grouped=True)})",
    )
    findings, products = engine.verify(
        candidates, oligos, check_files, search_files, settings.check, settings.pcr, exempt=exempt
    )
    first_candidate = first_search = 0
    for (run, batch), (job_candidates, job_oligos, _, searched) in zip(batches, jobs):
        last_search = first_search + len(job_oligos)
        searched_here = set(searched)
        own_products = [
            product
            for product in products
            if first_search <= product.pair_index < last_search and product.file in searched_here
        ]
        run.take_verification(
            batch, findings[first_candidate : first_candidate + len(job_candidates)], own_products, first_search
        )
        first_candidate += len(job_candidates)
        first_search = last_search


def run_panel(request: PanelRequest, engine, console: Console) -> PanelOutcome:
    """Designs the candidates, searches every two of their oligos in every genome, chooses the panel
    and checks it in full. The targets' designs work in a hidden folder of the output folder (where a
    cluster's workers see it as they see the outputs), removed at the end."""
    with tempfile.TemporaryDirectory(dir=request.design.outdir, prefix=".panel-designs-") as scratch:
        designs = design_candidates(request, engine, console, pathlib.Path(scratch))
    candidates, none_for = designs.candidates, designs.none_for
    request = without_unreadable(request, designs.unreadable)
    genomes = all_genomes(request)
    assays = [candidate.assay for candidate in candidates]
    oligos = panel_oligos(assays)
    searches = interaction_searches(oligos)
    console.banner(
        "[panel]",
        f"Searching the {console.count(len(oligos))} oligo(s) of {console.count(len(candidates))} candidate pair(s) "
        f"two by two in {console.count(len(genomes))} genome(s)",
    )
    found = oligo_products(engine.find_products(searches, [str(g) for g in genomes], request.design.pcr), oligos)
    target_keys = {target.name: target.files() for target in request.targets}
    conflicts = candidate_conflicts(
        candidates, found, target_keys, dimer_tm_limit=request.dimer_tm_limit, size_gap=request.size_gap
    )
    names = [target.name for target in request.targets]
    choice = choose_panel(candidates, names, conflicts, per_target=request.per_target, pools=request.pools)
    choice.unplaced.update((name, why) for name, why in none_for.items() if name in choice.unplaced)
    chosen = choice.assays
    chosen_oligos = panel_oligos(chosen)
    # The chosen oligos' products, from the search of all candidates.
    index_of = {}
    for index, oligo in enumerate(oligos):
        assay = assays[oligo.assay]
        index_of[assay.id, oligo.role] = index
    renumber = {index_of[chosen[oligo.assay].id, oligo.role]: new for new, oligo in enumerate(chosen_oligos)}
    kept = [
        dataclasses.replace(product, first=min(pair), second=max(pair), forward=renumber[product.forward])
        for product in found
        if product.first in renumber and product.second in renumber
        for pair in [(renumber[product.first], renumber[product.second])]
    ]
    excluded = excluded_genomes(request.targets, request.neighbours, request.background)
    check = check_panel(
        chosen,
        request.targets,
        excluded,
        sorted(kept, key=lambda p: (p.first, p.second, p.file, p.record, p.start, p.end)),
        genomes=genomes,
        dimer_tm_limit=request.dimer_tm_limit,
        size_gap=request.size_gap,
    )
    return PanelOutcome(candidates, choice, check, request)


def without_unreadable(request: PanelRequest, unreadable: set[tuple[int, int]]) -> PanelRequest:
    """The request without the genomes that could not be read: the targets count those read."""
    if not unreadable:
        return request

    def readable(paths: Sequence[pathlib.Path]) -> list[pathlib.Path]:
        return [path for path in paths if file_key(path) not in unreadable]

    targets = [
        PanelTarget(target.name, dataclasses.replace(target.group, genomes=readable(target.group.genomes)))
        for target in request.targets
    ]
    return dataclasses.replace(
        request, targets=targets, neighbours=readable(request.neighbours), background=readable(request.background)
    )


def all_genomes(request: PanelRequest) -> list[pathlib.Path]:
    """Every genome the panel is searched in: the targets' (each file once), the neighbours, the
    background."""
    return [*target_genomes(request.targets), *request.neighbours, *request.background]
