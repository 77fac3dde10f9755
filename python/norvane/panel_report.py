"""report.html of `norvane panel`: one self-contained page in the frame and style of the design's
report (report.py) with the panel's summary, the panel as a matrix of pairs against genomes, the
heat map of every two oligos, the run's settings and where its outputs are. Both grids are SVG that
scroll inside their own box when they are wider than the page; every cell says what it shows on
hover, and nothing on the page needs a script."""

from __future__ import annotations

import importlib.metadata
import itertools
import pathlib
import shlex
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from html import escape

from .genomes import genome_stem
from .model import GenomeSets
from .panel import PANEL_COLUMNS, Candidate, Dimer, OligoProduct, PanelCheck, PanelTarget, file_key, panel_rows
from .panel_run import PanelRequest
from .report import GenomeNames, _middle_cut, _settings_section, _table, page
from .settings import pcr_rule_text, primer_settings_rows

# What each output of the panel holds: the report's list of outputs and `--help` read it.
PANEL_OUTPUTS = {
    "panel.tsv": "one row per pair and its verdicts, then each target left out and why",
    "interactions.tsv": "every two oligos: dimer temperatures and the genomes where they give a product",
    "products.tsv": "every product of every two oligos",
    "coverage.tsv": "every pair against every genome",
    "order.tsv": "the oligos to order, with their tubes",
    "primers.fa": "the same oligos as FASTA",
    "panel.primer.bed": "the primers' sites on their targets, in the primer scheme's 7 columns",
    "report.html": "the panel as a matrix of pairs against genomes, and the oligos' heat map",
}

CELL = 14  # pixels per cell of both grids
GROUP_GAP = 6  # pixels between groups of the matrix's rows or columns
PAIR_GAP = 3  # pixels between the oligos of two pairs in the heat map
LABEL_CHARACTERS = 20  # the most characters of a genome's or an oligo's label
CHARACTER_WIDTH = 6.5  # pixels, roughly, of a character of the grids' 11-pixel labels

# The matrix: each pair against each genome.
MATRIX_COLOURS = {
    "product": "#31a354",
    "fault": "#de2d26",
    "missed": "#fdd0a2",
    "clean": "#f0f0f0",
}
MATRIX_MEANINGS = {
    "product": "its product, in a genome of its target",
    "fault": "a product in a genome it must not amplify, a cross-product with another pair of its tube, or no "
    "product in a genome of its target while it falls short of the quorum",
    "missed": "no product in a genome of its target, the quorum still met",
    "clean": "no product in a genome it must not amplify",
}

# The heat map: the worst of two oligos' heterodimer and 3'-end stability temperatures, in steps
# below the limit (the upper bound of each step, relative to the limit), then above it.
DIMER_STEPS = ((-20.0, "#ffffcc"), (-10.0, "#fed976"), (0.0, "#fd8d3c"))
DIMER_ABOVE = "#de2d26"
DIMER_NONE = "#ececec"
NOT_MEETING_OPACITY = 0.45  # oligos of one pair, or of two tubes: their dimers do not fail the panel


@dataclass(frozen=True)
class GenomeColumn:
    path: str
    group: str  # the targets that hold it ("SA, MRSA"), "neighbours" or "background"


def genome_columns(
    check: PanelCheck, targets: Sequence[PanelTarget], background: Sequence[pathlib.Path]
) -> list[GenomeColumn]:
    """Every genome searched, grouped: the targets' genomes (for each target, those of it alone, then
    those it shares with later targets), then the neighbours, then the background; each group in
    search order."""
    target_files = [target.files() for target in targets]
    background_keys = {file_key(path) for path in background}
    placed = []
    for order, path in enumerate(check.genomes):
        key = file_key(pathlib.Path(path))
        holders = [index for index, files in enumerate(target_files) if key in files]
        if holders:
            rank: tuple[int, ...] = (0, *holders)
            group = ", ".join(targets[index].name for index in holders)
        elif key in background_keys:
            rank, group = (2,), "background"
        else:
            rank, group = (1,), "neighbours"
        placed.append((rank, order, GenomeColumn(path, group)))
    return [column for *_, column in sorted(placed, key=lambda item: (item[0], item[1]))]


def assay_order(check: PanelCheck, targets: Sequence[PanelTarget]) -> list[int]:
    """The panel's pairs target by target, in the order of the targets; each target's as given."""
    rank = {target.name: number for number, target in enumerate(targets)}
    return sorted(range(len(check.assays)), key=lambda index: (rank[check.assays[index].target], index))


def genome_label(path: str) -> str:
    """A genome's short label: its file name without the FASTA and gzip extensions, cut to fit."""
    return _middle_cut(genome_stem(path), LABEL_CHARACTERS)


def matrix_state(check: PanelCheck, index: int, genome: str, found: Sequence[OligoProduct]) -> tuple[str, str]:
    """Pair `index` against one genome, from the products of the panel's oligos there: its state (a
    key of MATRIX_COLOURS, as the pair's verdict judges what the genome gives: in a genome it must
    not amplify, a product of any of its oligos fails it) and what it gives there, in words."""
    verdict = check.verdicts[index]
    own: list[OligoProduct] = []  # its left with its right
    other: list[OligoProduct] = []  # its oligos otherwise (a primer alone, the probe)
    crossed: list[OligoProduct] = []  # with an oligo of another pair of its tube
    for product in found:
        a, b = check.oligos[product.first], check.oligos[product.second]
        if a.assay == index and b.assay == index:
            (own if {a.role, b.role} == {"left", "right"} else other).append(product)
        elif index in (a.assay, b.assay) and check.assays[a.assay].pool == check.assays[b.assay].pool:
            crossed.append(product)

    def named(products: Sequence[OligoProduct]) -> str:
        listed = ", ".join(
            f"{check.oligos[p.first].name} with {check.oligos[p.second].name} ({p.size} bp)" for p in products[:5]
        )
        return listed + (f" and {len(products) - 5} more" if len(products) > 5 else "")

    excluded = genome in check.excluded_files[index]
    said = []
    if excluded:
        said.append(f"must not amplify it; {named([*own, *other])}" if own or other else "must not amplify it")
    elif own:
        sizes = sorted({p.size for p in own})
        usual = verdict.product_sizes[0] if verdict.product_sizes else None
        said.append(
            f"its product, {', '.join(map(str, sizes))} bp"
            + (f" (mostly {usual} bp)" if usual is not None and usual not in sizes else "")
        )
    else:
        said.append(f"no product; its product is in {verdict.target_genomes} of {verdict.required} needed")
    if crossed:
        said.append(f"{len(crossed)} cross-product(s): {named(crossed)}")
    short_of_quorum = verdict.target_genomes < verdict.required
    if crossed or (excluded and (own or other)) or (not excluded and not own and short_of_quorum):
        state = "fault"
    elif excluded:
        state = "clean"
    else:
        state = "product" if own else "missed"
    return state, "; ".join(said)


def _swatches(entries: Sequence[tuple[str, str]]) -> str:
    return " ".join(
        f'<span class="swatch" style="background:{colour}"></span>{escape(text)}' for colour, text in entries
    )


def _rotated_label(x: float, bottom: float, text: str, tip: str, attributes: str = "") -> str:
    return (
        f'<text transform="translate({x:.1f},{bottom}) rotate(-60)" font-size="11"{attributes}>{escape(text)}'
        f"<title>{escape(tip)}</title></text>"
    )


def _offsets(groups: Sequence[object], gap: int = GROUP_GAP) -> list[int]:
    """The pixel offset of each cell along an axis whose cells come in runs of one group, a gap
    between runs."""
    offsets, gaps = [], 0
    for number, group in enumerate(groups):
        if number and group != groups[number - 1]:
            gaps += 1
        offsets.append(number * CELL + gaps * gap)
    return offsets


def _grid(
    row_labels: Sequence[str], label_width: float, cells: Sequence[str], width: float, height: float, label: str
) -> str:
    """A grid beside its row labels: the labels in an SVG of their own, the grid in a box that
    scrolls sideways, so that the rows stay named however far the grid is scrolled."""

    def svg(shapes: Sequence[str], width: float, name: str) -> str:
        return (
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height:.0f}" style="flex:none" '
            f'viewBox="0 0 {width:.0f} {height:.0f}" role="img" aria-label="{escape(name)}">{"".join(shapes)}</svg>'
        )

    return (
        "<div style='display:flex;align-items:flex-start'>"
        + svg(row_labels, label_width, f"the rows of {label}")
        + f"<div class='scroll' style='min-width:0'>{svg(cells, width, label)}</div></div>"
    )


def _matrix_section(check: PanelCheck, targets: Sequence[PanelTarget], columns: Sequence[GenomeColumn], names) -> str:
    """Each pair of the panel (rows, target by target, its tube beside it) against each genome
    searched (columns, grouped as genome_columns groups them)."""
    order = assay_order(check, targets)
    if not order:
        return "<h2>The panel against every genome</h2>\n<p>The panel holds no pair.</p>"
    by_genome: dict[str, list[OligoProduct]] = {}
    for product in check.products:
        by_genome.setdefault(product.file, []).append(product)
    ids = [_middle_cut(check.assays[index].id, LABEL_CHARACTERS) for index in order]
    target_names = [check.assays[index].target for index in order]
    id_x = CHARACTER_WIDTH * 1.3 * max(len(name) for name in target_names) + 12  # bold, often capitals
    tube_x = id_x + CHARACTER_WIDTH * max(len(text) for text in ids) + 10
    label_width = tube_x + CHARACTER_WIDTH * len(f"tube {max(a.pool for a in check.assays)}") + 10
    header = CHARACTER_WIDTH * max(len(genome_label(c.path)) for c in columns) * 0.87 + 12
    xs = [4 + x for x in _offsets([c.group for c in columns])]
    ys = [header + y for y in _offsets(target_names)]
    shapes, labels = [], []
    for number, column in enumerate(columns):
        accession = names.accession(column.path)
        tip = f"{names.name(column.path)}{f' ({accession})' if accession else ''}: {column.path}, {column.group}"
        attributes = f' class="genome" data-path="{escape(column.path)}"'
        shapes.append(_rotated_label(xs[number] + CELL * 0.75, header - 4, genome_label(column.path), tip, attributes))
    for row, index in enumerate(order):
        assay, y = check.assays[index], ys[row]
        if row == 0 or target_names[row] != target_names[row - 1]:
            labels.append(
                f'<text class="target" x="2" y="{y + CELL - 2}" font-size="11" font-weight="bold">'
                f"{escape(assay.target)}</text>"
            )
        labels.append(
            f'<text class="pair" data-id="{escape(assay.id)}" x="{id_x:.0f}" y="{y + CELL - 2}" font-size="11">'
            f"{escape(ids[row])}<title>{escape(assay.id)}</title></text>"
            f'<text class="tube" x="{tube_x:.0f}" y="{y + CELL - 2}" font-size="11" fill="#666">'
            f"tube {assay.pool}</text>"
        )
        for number, column in enumerate(columns):
            state, said = matrix_state(check, index, column.path, by_genome.get(column.path, ()))
            tip = f"{assay.id} (tube {assay.pool}) in {genome_stem(column.path)}: {said}"
            shapes.append(
                f'<rect class="{state}" data-row="{row}" data-column="{number}" x="{xs[number]}" y="{y}" '
                f'width="{CELL - 1}" height="{CELL - 1}" fill="{MATRIX_COLOURS[state]}">'
                f"<title>{escape(tip)}</title></rect>"
            )
    # The column groups' names under the grid, on two lines so that narrow groups do not collide.
    bottom = ys[-1] + CELL + 6
    runs: list[tuple[str, int, int]] = []
    for number, column in enumerate(columns):
        if runs and runs[-1][0] == column.group:
            runs[-1] = (column.group, runs[-1][1], number)
        else:
            runs.append((column.group, number, number))
    for line, (group, first, last) in enumerate(runs):
        y = bottom + 14 * (line % 2)
        shapes.append(
            f'<line x1="{xs[first]}" x2="{xs[last] + CELL - 1}" y1="{y}" y2="{y}" stroke="#666"/>'
            f'<text x="{xs[first]}" y="{y + 11}" font-size="11" fill="#444">{escape(group)}'
            f"<title>{escape(group)}: {last - first + 1} genome(s)</title></text>"
        )
    width = xs[-1] + CELL + CHARACTER_WIDTH * LABEL_CHARACTERS * 0.5 + max(len(g) for g, *_ in runs) * CHARACTER_WIDTH
    height = bottom + 14 * 2 + 6
    legend = _swatches([(MATRIX_COLOURS[state], MATRIX_MEANINGS[state]) for state in MATRIX_COLOURS])
    return (
        "<h2>The panel against every genome</h2>\n"
        f"<p>Each pair of the panel (rows, by target, with its tube) against each of the {len(columns):,} genome(s) "
        "searched (columns: each target's genomes, then the neighbours, then the background; coverage.tsv has the "
        "same). Point at a cell for the products and their sizes, at a genome for its description.</p>"
        f"<p>{legend}</p>" + _grid(labels, label_width, shapes, width, height, "the panel's pairs against every genome")
    )


def dimer_colour(tm: float, limit: float) -> str:
    """The heat map's colour for the worst dimer temperature of two oligos (0.0: no structure)."""
    if tm == 0.0:
        return DIMER_NONE
    for below, colour in DIMER_STEPS:
        if tm <= limit + below:
            return colour
    return DIMER_ABOVE


def _interactions_section(check: PanelCheck, targets: Sequence[PanelTarget], limit: float, names) -> str:
    """Every oligo of the panel against every other (and itself), each two once: the lower triangle,
    coloured by dimer_colour, a dot where the two give a cross-product in some genome."""
    oligos = [
        number for index in assay_order(check, targets) for number, o in enumerate(check.oligos) if o.assay == index
    ]
    if not oligos:
        return ""
    products: dict[tuple[int, int], list[OligoProduct]] = {}
    for product in check.products:
        products.setdefault((product.first, product.second), []).append(product)
    labels = [_middle_cut(check.oligos[number].name, LABEL_CHARACTERS) for number in oligos]
    assays = [check.oligos[number].assay for number in oligos]
    label_width = CHARACTER_WIDTH * max(len(label) for label in labels) + 10
    header = CHARACTER_WIDTH * max(len(label) for label in labels) * 0.87 + 12
    offsets = _offsets(assays, PAIR_GAP)
    xs = [4 + x for x in offsets]
    ys = [header + y for y in offsets]
    shapes, row_labels = [], []
    for position, number in enumerate(oligos):
        oligo = check.oligos[number]
        assay = check.assays[oligo.assay]
        tip = f"{oligo.name} ({oligo.role} of {assay.id}, tube {assay.pool}): {oligo.sequence}"
        shapes.append(_rotated_label(xs[position] + CELL * 0.75, header - 4, labels[position], tip, ' class="oligo"'))
        row_labels.append(
            f'<text x="{label_width - 6:.0f}" y="{ys[position] + CELL - 2}" font-size="11" text-anchor="end">'
            f"{escape(labels[position])}<title>{escape(tip)}</title></text>"
        )
    for row, i in enumerate(oligos):
        for column, j in enumerate(oligos[: row + 1]):
            key = (min(i, j), max(i, j))
            a, b = check.oligos[key[0]], check.oligos[key[1]]
            dimer: Dimer = check.dimers[key]
            meet = a.assay != b.assay and check.assays[a.assay].pool == check.assays[b.assay].pool
            found = products.get(key, [])
            tip = (
                f"{a.name} with {b.name}: heterodimer {dimer.heterodimer_tm:.1f} C, 3'-end stability "
                f"{dimer.end_stability_tm:.1f} C (limit {limit:g} C)"
            )
            if a.assay == b.assay:
                tip += "; of one pair: its design judged them"
            elif not meet:
                tip += "; in different tubes, they never meet"
            elif dimer.worst > limit:
                tip += "; a cross-dimer"
            if found:
                genomes = sorted({p.file for p in found})
                sizes = sorted({p.size for p in found})
                tip += (
                    f"; {'cross-' if meet else ''}product(s) of {', '.join(map(str, sizes[:5]))} bp in "
                    + ", ".join(f"{genome_stem(g)} ({names.name(g)})" for g in genomes[:10])
                    + (f" and {len(genomes) - 10} more genome(s)" if len(genomes) > 10 else "")
                )
            x, y = xs[column], ys[row]
            opacity = "" if meet else f' fill-opacity="{NOT_MEETING_OPACITY}"'
            cell = (
                f'<rect data-row="{row}" data-column="{column}" x="{x}" y="{y}" width="{CELL - 1}" height="{CELL - 1}" '
                f'fill="{dimer_colour(dimer.worst, limit)}"{opacity}/>'
            )
            if meet and found:
                cell += f'<circle class="cross" cx="{x + CELL / 2 - 0.5}" cy="{y + CELL / 2 - 0.5}" r="3" fill="#000"/>'
            shapes.append(f"<g><title>{escape(tip)}</title>{cell}</g>")
    size = 4 + offsets[-1] + CELL + CHARACTER_WIDTH * LABEL_CHARACTERS * 0.5
    height = header + offsets[-1] + CELL + 6
    steps = [f"up to {limit + DIMER_STEPS[0][0]:g} C"] + [
        f"{limit + low:g} to {limit + high:g} C" for (low, _), (high, _) in itertools.pairwise(DIMER_STEPS)
    ]
    legend = _swatches(
        [
            (DIMER_NONE, "no structure"),
            *((colour, text) for (_, colour), text in zip(DIMER_STEPS, steps)),
            (DIMER_ABOVE, f"above {limit:g} C: a cross-dimer"),
        ]
    )
    return (
        "<h2>Oligo interactions</h2>\n"
        "<p>Every oligo of the panel against every other and itself, each two once "
        f"({len(oligos) * (len(oligos) + 1) // 2:,} in all; interactions.tsv has them): the worst of primer3's "
        "heterodimer and 3'-end stability temperatures "
        f"against the limit of {limit:g} C. Two oligos of one pair, or of different tubes, are shown pale: their "
        "dimers do not fail the panel. "
        '<span class="swatch" style="background:#000;border-radius:50%;width:.6em;height:.6em"></span>marks two oligos '
        "of different pairs of one tube that give a cross-product in some genome (named on hover).</p>"
        f"<p>{legend}</p>" + _grid(row_labels, label_width, shapes, size, height, "the heat map of every two oligos")
    )


def _summary_section(
    check: PanelCheck, request: PanelRequest, unplaced: dict[str, str], candidates: Sequence[Candidate] | None
) -> str:
    """The targets and the panel's pairs of each, or why it has none; the pairs, their tubes and
    their verdicts. Both say what panel.tsv says."""
    tubes = sorted({assay.pool for assay in check.assays})
    passing = sum(verdict.passes for verdict in check.verdicts)
    designed: dict[str, int] = {}
    for candidate in candidates or ():
        designed[candidate.assay.target] = designed.get(candidate.assay.target, 0) + 1
    target_rows = []
    for target in request.targets:
        group = target.group
        genomes = len(target.genomes)
        where = group.folder or group.reference
        needed = group.required if group.is_group else 1
        in_panel = [assay.id for assay in check.assays if assay.target == target.name]
        target_rows.append(
            (
                f"<strong>{escape(target.name)}</strong>",
                f"<code>{escape(str(where))}</code>: {genomes:,} genome(s), its pair's product needed in {needed:,}",
                *([f"{designed.get(target.name, 0):,}"] if candidates is not None else []),
                escape(", ".join(in_panel))
                or escape(f"no pair placed: {unplaced[target.name]}" if target.name in unplaced else "no pair given"),
            )
        )
    targets_table = _table(
        ["target", "genomes", *(["candidates"] if candidates is not None else []), "in the panel"],
        target_rows,
        numeric=(2,) if candidates is not None else (),
    )
    pair_rows, classes = [], []
    verdict_rows = [dict(zip(PANEL_COLUMNS, row)) for row in panel_rows(check)]
    for index in assay_order(check, request.targets):
        assay, row = check.assays[index], verdict_rows[index]
        oligos = "<br>".join(
            f'<span class="oligo">{role[0].upper()} {escape(sequence)}</span>' for role, sequence in assay.oligos()
        )
        designed_as = f'<br><span class="muted id">{escape(assay.designed_as)}</span>' if assay.designed_as else ""
        verdict = str(row["verdict"])
        pair_rows.append(
            (
                escape(assay.target),
                f"{escape(assay.id)}{designed_as}",
                oligos,
                str(assay.pool),
                escape(str(row["product_size"])) or "none",
                escape(str(row["target_genomes"])),
                escape(verdict) if verdict == "pass" else f"<strong>{escape(verdict)}</strong>",
            )
        )
        classes.append("specific" if verdict == "pass" else "")
    pairs_table = _table(
        ["target", "pair", "primers (5'->3'), probe", "tube", "product (bp)", "target genomes", "verdict"],
        pair_rows,
        numeric=(3, 4),
        classes=classes,
    )
    return "\n".join(
        [
            "<h2>Summary</h2>",
            f"<p>{len(request.targets)} targets; {len(check.assays):,} pair(s) in {len(tubes)} tube(s), "
            f"{passing:,} pass every check" + (f"; {len(unplaced)} target(s) left out" if unplaced else "") + ".</p>",
            targets_table,
            pairs_table if check.assays else "<p>The panel holds no pair.</p>",
        ]
    )


def panel_settings(request: PanelRequest, primers: pathlib.Path | None, threads: int) -> list[tuple[str, str]]:
    """The report's table of the run's settings, as (setting, value); a check shows only those it uses."""
    design = request.design
    rows = [
        ("panel", f"the pairs of {primers}, checked" if primers else "designed from its targets"),
        *(
            (
                f"target {target.name}",
                f"{target.group.folder or target.group.reference} ({len(target.genomes)} genome file(s)"
                + (
                    f"; quorum {target.group.quorum:g}: {target.group.required} of them)"
                    if target.group.is_group
                    else ")"
                ),
            )
            for target in request.targets
        ),
        ("neighbours", f"{design.neighbours} ({len(request.neighbours)} genome file(s))"),
        (
            "background genomes",
            ", ".join(path.name for path in request.background) if request.background else "none",
        ),
        ("primer rule (in-silico PCR)", pcr_rule_text(design.pcr)),
        ("dimer limit", f"{request.dimer_tm_limit:g} C (primer3's heterodimer and 3'-end stability)"),
        ("size gap", f"{request.size_gap * 100:g} % of the larger product, unless both pairs have a probe"),
    ]
    if not primers:
        p, r, c = design.primers, design.regions, design.check
        rows += [
            ("candidates per target", str(request.candidates)),
            ("pairs per target", str(request.per_target)),
            ("tubes at most", str(request.pools)),
            *primer_settings_rows(p),
            ("probe", "one per pair" if p.probe else "none"),
            ("k-mer length", str(r.k)),
            ("shortest region", f"{r.min_length} bp"),
            ("similarity threshold", f"{c.similarity:g} %"),
        ]
    rows.append(("threads", str(threads)))
    return rows


def _outputs_section(outdir: pathlib.Path) -> str:
    rows = [(f'<a href="{escape(name)}">{escape(name)}</a>', escape(what)) for name, what in PANEL_OUTPUTS.items()]
    return f"<h2>Outputs</h2>\n<p>In <code>{escape(str(outdir))}</code>, beside this page:</p>" + _table(
        ["file", "what it holds"], rows
    )


def render(
    check: PanelCheck,
    unplaced: dict[str, str],
    request: PanelRequest,
    settings: Sequence[tuple[str, str]],
    command: str,
    version: str,
    candidates: Sequence[Candidate] | None = None,
) -> str:
    """The whole page; `candidates` are the pairs designed for each target (None for a check)."""
    columns = genome_columns(check, request.targets, request.background)
    # The genomes' sets differ from pair to pair in a panel: the columns' groups say them instead.
    names = GenomeNames.from_records(((product.file, product.record) for product in check.products), GenomeSets())
    title = ", ".join(target.name for target in request.targets)
    sections = [
        _summary_section(check, request, unplaced, candidates),
        _matrix_section(check, request.targets, columns, names),
        _interactions_section(check, request.targets, request.dimer_tm_limit, names),
        _settings_section(settings),
        _outputs_section(request.design.outdir),
    ]
    note = "Genomes are labelled by their file names; point at one for its description and path."
    return page(f"norvane panel: {title}", f"Multiplex panel of {title}", note, sections, command, version)


def write_panel_report(
    check: PanelCheck,
    unplaced: dict[str, str],
    request: PanelRequest,
    *,
    primers: pathlib.Path | None,
    threads: int,
    candidates: Sequence[Candidate] | None = None,
) -> None:
    """report.html into the run's output folder."""
    from .tables import write_text_file

    version = importlib.metadata.version("norvane")
    command = "norvane " + shlex.join(sys.argv[1:])
    settings = panel_settings(request, primers, threads)
    html = render(check, unplaced, request, settings, command, version, candidates)
    write_text_file(request.design.outdir / "report.html", html)
