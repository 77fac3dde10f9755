"""A panel designed from its targets.

Each target's pairs are designed as `norvane design` designs them. A target's neighbours are the
panel's neighbours plus the other targets' genomes that are not also its own. The panel search then
weighs every candidate of every target against every other in one in-silico PCR pass over all the
genomes and picks the panel. The chosen panel is checked in full by the same rules as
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
from .design import DesignRun, NoRegionError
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
    interaction_searches,
    oligo_products,
    panel_oligos,
    target_genomes,
)
from .settings import DesignRequest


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


def design_candidates(
    request: PanelRequest, engine, console: Console, scratch: pathlib.Path
) -> tuple[list[Candidate], dict[str, str]]:
    """Each target's specific pairs, at most request.candidates of them, best-ranked first, designed
    against the neighbours and the genomes of the other targets that it does not share; and why each
    target without one has none."""
    excluded = excluded_genomes(request.targets, request.neighbours)
    candidates: list[Candidate] = []
    none_for: dict[str, str] = {}
    for number, target in enumerate(request.targets, start=1):
        console.banner("[panel]", f"Target {console.count(number)} of {len(request.targets)}: {target.name}")
        view = scratch / f"excluded-{number}"
        links = link_genomes(view, excluded[target.name])
        outdir = scratch / f"design-{number}"
        outdir.mkdir()
        group = choose_reference_of(target.group, engine, console)
        target_request = dataclasses.replace(
            request.design,
            reference=group.reference,
            neighbours=view,
            neighbour_files=links,
            outdir=outdir,
            group=group,
            background_files=list(request.background),
            pairs=request.candidates,
        )
        try:
            outcome = DesignRun(target_request, engine, console).run()
        except NoRegionError:
            none_for[target.name] = f"no exclusive region of at least {request.design.regions.min_length} bp"
            console.done(f"No candidate pair for {target.name}: {none_for[target.name]}")
            continue
        found = outcome.specific[: request.candidates]
        if not found:
            none_for[target.name] = f"no specific pair among the {len(outcome.designed)} designed"
        for rank, pair in enumerate(found, start=1):
            assay = Assay(target.name, f"{target.name}_{rank}", pair.left, pair.right, pair.probe, designed_as=pair.id)
            candidates.append(Candidate(assay, pair.product_size))
        console.done(f"{console.count(len(found))} candidate pair(s) for {target.name}")
    return candidates, none_for


def run_panel(request: PanelRequest, engine, console: Console) -> PanelOutcome:
    """Designs the candidates, searches every two of their oligos in every genome, chooses the panel
    and checks it in full. The targets' designs work in a hidden folder of the output folder (where a
    cluster's workers see it as they see the outputs), removed at the end."""
    genomes = all_genomes(request)
    with tempfile.TemporaryDirectory(dir=request.design.outdir, prefix=".panel-designs-") as scratch:
        candidates, none_for = design_candidates(request, engine, console, pathlib.Path(scratch))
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
    return PanelOutcome(candidates, choice, check)


def all_genomes(request: PanelRequest) -> list[pathlib.Path]:
    """Every genome the panel is searched in: the targets' (each file once), the neighbours, the
    background."""
    return [*target_genomes(request.targets), *request.neighbours, *request.background]
