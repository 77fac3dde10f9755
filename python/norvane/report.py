"""report.html of `norvane design`: one self-contained page (inline style and SVG, nothing fetched)
with the run's settings, its counts per stage, the ranked pairs and a track per reference contig."""

from __future__ import annotations

import pathlib
from collections import Counter
from collections.abc import Sequence
from html import escape

from .design import (
    BEYOND_LIMIT,
    DESIGNED,
    KEPT,
    NO_PAIR,
    NOT_REACHED,
    REGION_STATUSES,
    SIMILAR,
    TOO_SHORT,
    DesignOutcome,
    DesignRequest,
    is_designed_product,
    margin_text,
)

TRACK_WIDTH = 960
REGION_COLOURS = {
    DESIGNED: "#2c7fb8",
    NO_PAIR: "#7fcdbb",
    KEPT: "#7fcdbb",
    SIMILAR: "#fd8d3c",
    TOO_SHORT: "#bdbdbd",
    NOT_REACHED: "#d9d9d9",
    BEYOND_LIMIT: "#d9d9d9",
}
REGION_MEANINGS = {
    DESIGNED: "pairs designed in it",
    NO_PAIR: "divergent, but primer3 found no pair within the settings",
    KEPT: "divergent; enough pairs were found before it was reached",
    SIMILAR: "screened out: every screened window has a copy at or above the similarity threshold",
    TOO_SHORT: "shorter than the smallest product",
    NOT_REACHED: "not screened: enough pairs were found before it was reached",
    BEYOND_LIMIT: "not screened: beyond --max-regions (the longest regions go first)",
}

STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.seq { font-family: monospace; }
table.pairs td { white-space: nowrap; }
tr.specific td:first-child { border-left: 4px solid #31a354; }
.swatch { display: inline-block; width: 1em; height: .8em; margin-right: .4em; }
.track { margin: .3em 0 1em; }
.muted { color: #666; }
.scroll { overflow-x: auto; }
"""


def _number(value: float | None, digits: int = 1) -> str:
    return "NA" if value is None else f"{value:.{digits}f}"


def _table(
    header: Sequence[str],
    rows: Sequence[Sequence[str]],
    numeric: Sequence[int] = (),
    classes: Sequence[str] = (),
    table_class: str = "",
) -> str:
    """A table of cells that are HTML already; `classes` gives each row's class, if any."""
    head = "".join(f"<th>{escape(h)}</th>" for h in header)
    body = []
    for number, row in enumerate(rows):
        cells = "".join(
            f'<td class="num">{cell}</td>' if index in numeric else f"<td>{cell}</td>" for index, cell in enumerate(row)
        )
        css = f' class="{classes[number]}"' if number < len(classes) and classes[number] else ""
        body.append(f"<tr{css}>{cells}</tr>")
    opening = f'<table class="{table_class}">' if table_class else "<table>"
    return f"{opening}<tr>{head}</tr>{''.join(body)}</table>"


def _product_html(product) -> str:
    """An off-target product for a reader: the genome's file name and record header, the span, size
    and each primer's mismatches (distances from its 3' end)."""

    def primer(role, distances) -> str:
        where = f" at {', '.join(str(d) for d in distances)} from the 3' end" if distances else ""
        return f"{role} {len(distances)}{where}"

    return (
        f"{escape(pathlib.Path(product.file).name)} <span class='muted'>{escape(product.record)}</span> "
        f"{product.start:,}-{product.end:,}, {product.end - product.start:,} bp; mismatches: "
        f"{escape(primer(product.forward_primer, product.forward_mismatches))}, "
        f"{escape(primer(product.reverse_primer, product.reverse_mismatches))}"
    )


def _track(contig_id: str, header: str, length: int, regions, pairs) -> str:
    scale = (TRACK_WIDTH - 20) / max(length, 1)

    def x(position: int) -> float:
        return 10 + position * scale

    shapes = [f'<rect x="10" y="28" width="{TRACK_WIDTH - 20}" height="4" fill="#999"/>']
    for region in regions:
        width = max(region.length * scale, 1.0)
        tip = f"{region.name} {region.start}-{region.end} ({region.length} bp): {region.status}"
        if region.similarity is not None:
            tip += f", least similar window {region.similarity:.1f}%"
        shapes.append(
            f'<rect x="{x(region.start):.1f}" y="22" width="{width:.1f}" height="16" '
            f'fill="{REGION_COLOURS[region.status]}"><title>{escape(tip)}</title></rect>'
        )
    for pair in pairs:
        middle = x((pair.start + pair.end) / 2)
        tip = f"{pair.id} {pair.start}-{pair.end} ({pair.product_size} bp)"
        shapes.append(
            f'<path d="M{middle - 5:.1f},6 L{middle + 5:.1f},6 L{middle:.1f},18 Z" fill="#31a354">'
            f"<title>{escape(tip)}</title></path>"
        )
    ticks = []
    for fraction in (0, 0.25, 0.5, 0.75, 1):
        position = round(length * fraction)
        anchor = "start" if fraction == 0 else "end" if fraction == 1 else "middle"
        ticks.append(
            f'<text x="{x(position):.1f}" y="54" font-size="10" text-anchor="{anchor}" fill="#666">{position:,}</text>'
        )
    return (
        f"<div class='track'><strong>{escape(contig_id)}</strong> <span class='muted'>{escape(header)}, "
        f"{length:,} bp</span><br>"
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{TRACK_WIDTH}" height="60" '
        f'viewBox="0 0 {TRACK_WIDTH} 60" role="img">{"".join(shapes)}{"".join(ticks)}</svg></div>'
    )


COVERAGE_CELL = 12  # pixels per pair and genome in the coverage map
COVERAGE_COLOURS = {
    "designed": "#31a354",  # a target or inclusion genome gives the designed product
    "other": "#fdae6b",  # it gives a product, but not the designed one
    "missing": "#f0f0f0",  # it gives none
    "off-target": "#de2d26",  # an excluded genome gives a product
    "clean": "#f0f0f0",  # an excluded genome gives none
}


def _coverage_map(outcome: DesignOutcome, request: DesignRequest) -> str:
    """A heat map of the designed pairs (rows, in rank order, the dropped ones last) against the
    target and inclusion genomes and every excluded genome that gives some pair a product (columns):
    green where a target gives the designed product, red where an excluded genome gives a product."""
    pairs = [*outcome.pairs, *outcome.dropped]
    sets = outcome.genome_sets
    hit_by_any = {p.file for pair in pairs for p in pair.off_target_products}
    columns = [g for g in sets if sets[g] == "target"] + [g for g in sets if sets[g] == "included"]
    columns += [g for g in sets if sets[g] == "excluded" and g in hit_by_any]
    quiet = sum(1 for g in sets if sets[g] == "excluded" and g not in hit_by_any)
    if not pairs or not columns:
        return ""
    label_width, header_height = 260, 140
    width = label_width + COVERAGE_CELL * len(columns) + 10
    height = header_height + COVERAGE_CELL * len(pairs) + 10
    shapes = []
    for column, genome in enumerate(columns):
        x = label_width + column * COVERAGE_CELL + COVERAGE_CELL * 0.75
        shapes.append(
            f'<text transform="translate({x:.1f},{header_height - 4}) rotate(-60)" font-size="10">'
            f"{escape(pathlib.Path(genome).name)}<title>{escape(genome)} ({sets[genome]})</title></text>"
        )
    for row, pair in enumerate(pairs):
        y = header_height + row * COVERAGE_CELL
        shapes.append(
            f'<text x="{label_width - 6}" y="{y + COVERAGE_CELL - 2}" font-size="10" text-anchor="end">'
            f"{escape(pair.id)}</text>"
        )
        products: dict[str, list] = {}
        for product in [*pair.inclusion_products, *pair.off_target_products]:
            products.setdefault(product.file, []).append(product)
        for column, genome in enumerate(columns):
            found = products.get(genome, [])
            if sets[genome] == "excluded":
                state = "off-target" if found else "clean"
            elif any(is_designed_product(request, pair, p) for p in found):
                state = "designed"
            else:
                state = "other" if found else "missing"
            tip = f"{pair.id} in {pathlib.Path(genome).name}: {state}" + (
                f", {len(found)} product(s), sizes {', '.join(str(p.end - p.start) for p in found[:5])}" if found else ""
            )
            shapes.append(
                f'<rect x="{label_width + column * COVERAGE_CELL}" y="{y}" width="{COVERAGE_CELL - 1}" '
                f'height="{COVERAGE_CELL - 1}" fill="{COVERAGE_COLOURS[state]}"><title>{escape(tip)}</title></rect>'
            )
    legend = " ".join(
        f'<span class="swatch" style="background:{colour}"></span>{escape(text)}'
        for colour, text in (
            (COVERAGE_COLOURS["designed"], "designed product"),
            (COVERAGE_COLOURS["other"], "a product of another size or with mismatches"),
            (COVERAGE_COLOURS["missing"], "no product"),
            (COVERAGE_COLOURS["off-target"], "product in an excluded genome"),
        )
    )
    note = f" {quiet:,} other excluded genome(s) give no pair a product." if quiet else ""
    return (
        f"<p>Every designed pair against the targets{', the inclusion genomes' if 'included' in sets.values() else ''}"
        f" and the excluded genomes that give some pair a product (coverage.tsv has every genome).{note}</p>"
        f"<p>{legend}</p><div class='scroll'>"
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}" '
        f'role="img">{"".join(shapes)}</svg></div>'
    )


def render(
    outcome: DesignOutcome, request: DesignRequest, settings: Sequence[tuple[str, str]], command: str, version: str
) -> str:
    regions, pairs = outcome.regions, outcome.pairs
    specific = outcome.specific
    statuses = Counter(region.status for region in regions)
    seconds = outcome.stage_seconds
    designed_pairs = len(pairs) + len(outcome.dropped)
    screened = sum(statuses[s] for s in (DESIGNED, NO_PAIR, KEPT, SIMILAR))
    by_check = sum(
        p.tag not in ("Specific_LowGlobalSim", "Specific_PositionalMismatches") for p in [*pairs, *outcome.dropped]
    )
    by_pcr = sum(bool(p.off_target_products) for p in [*pairs, *outcome.dropped])
    rule = request.pcr

    def time_of(stage: str) -> str:
        return f"{seconds[stage]:.2f} s" if stage in seconds else ""

    stages = [
        ("Exclusive regions", f"{len(regions):,}", f"{sum(r.length for r in regions):,} bp in {len(outcome.contigs)} contig(s)", time_of("regions")),
        ("Regions screened", f"{screened:,}", f"{outcome.windows_screened:,} window(s) checked; {statuses[SIMILAR]:,} screened out, "
         f"{statuses[TOO_SHORT]:,} too short", time_of("screening")),
        ("Regions designed in", f"{statuses[DESIGNED] + statuses[NO_PAIR]:,}", f"{statuses[NO_PAIR]:,} without a pair", time_of("design")),
        ("Pairs designed", f"{designed_pairs:,}", "", ""),
        ("Pairs checked", f"{designed_pairs:,}", f"{by_check:,} amplify a neighbour by the specificity check", time_of("check")),
        ("In-silico PCR", f"{designed_pairs:,}", f"{by_pcr:,} give a product in an excluded genome (at most "
         f"{rule.max_mismatches} mismatch(es) per primer, the 3'-terminal {rule.perfect_3prime} base(s) exact, "
         f"products up to {rule.max_product:,} bp)"
         + (f"; {len(outcome.dropped):,} dropped: no designed product in an inclusion genome"
            if request.include_files else ""),
         time_of("in-silico PCR")),
        ("Specific pairs", f"{len(specific):,}", f"of {request.pairs} wanted", ""),
    ]  # fmt: skip
    reasons = [
        (f'<span class="swatch" style="background:{REGION_COLOURS[status]}"></span>{escape(status)}',
         f"{statuses[status]:,}", escape(REGION_MEANINGS[status]))
        for status in REGION_STATUSES
        if statuses[status]
    ]  # fmt: skip
    no_pair_rows = [
        (escape(region.name), f"{region.start}-{region.end}", escape(region.note))
        for region in regions
        if region.status == NO_PAIR
    ]
    similar = Counter(region.closest for region in regions if region.status == SIMILAR)
    closest_rows = [(escape(target or "-"), f"{count:,}") for target, count in similar.most_common()]

    pair_rows = []
    for rank, pair in enumerate(pairs, start=1):
        closest_product = pair.closest_off_target
        if pair.specific:
            verdict = "specific"
        elif closest_product is not None:
            count = len(pair.off_target_products)
            verdict = f"{count:,} excluded product(s); the closest: {_product_html(closest_product)}"
        else:
            verdict = escape(pair.tag)
        primers = "<br>".join(
            f'{side} <span class="seq">{sequence}</span> <span class="muted">{tm:.1f} C, {gc:.0f}% GC</span>'
            for side, sequence, tm, gc in (
                ("L", pair.left, pair.left_tm, pair.left_gc),
                ("R", pair.right, pair.right_tm, pair.right_gc),
                *([("P", pair.probe, pair.probe_tm, pair.probe_gc)] if pair.probe else []),
            )
        )
        closest = pair.closest.split(" ")[0]
        structures = (
            f"hairpin {pair.left_hairpin_tm:.0f} / {pair.right_hairpin_tm:.0f}<br>"
            f"homodimer {pair.left_homodimer_tm:.0f} / {pair.right_homodimer_tm:.0f}<br>"
            f"heterodimer {pair.heterodimer_tm:.0f}"
        )
        if pair.structure_flags:
            structures += "<br><strong>above 45 C: " + escape(", ".join(pair.structure_flags)) + "</strong>"
        pair_rows.append(
            (
                str(rank), escape(pair.id), f"{pair.start:,}-{pair.end:,}<br>{pair.product_size} bp",
                primers, f"{pair.penalty:.2f}", verdict, escape(margin_text(pair.margin)), _number(pair.similarity),
                f'<span title="{escape(pair.closest)}">{escape(closest)}</span>',
                f"{_number(pair.left_penalty)} / {_number(pair.right_penalty)}", structures,
            )
        )  # fmt: skip
    pair_table = _table(
        ["rank", "pair", "amplicon on its contig", "primers (5'->3'), probe", "penalty", "verdict", "margin (mismatches)",
         "similarity (%)", "closest target", "primer penalties (L / R)", "structures, Tm in C (L / R)"],
        pair_rows,
        numeric=(0, 4, 7),
        classes=["specific" if pair.specific else "" for pair in pairs],
        table_class="pairs",
    )  # fmt: skip

    dropped_rows = [
        (escape(pair.id), "<br>".join(escape(reason) for reason in [*pair.missing_in, *pair.missed_targets]))
        for pair in outcome.dropped
    ]
    tracks = []
    for index, (contig_id, header, length) in enumerate(outcome.contigs):
        tracks.append(
            _track(
                contig_id,
                header,
                length,
                [r for r in regions if r.contig_index == index],
                [p for p in specific if p.region.contig_index == index],
            )
        )
    legend = " ".join(
        f'<span class="swatch" style="background:{colour}"></span>{escape(status)}'
        for status, colour in REGION_COLOURS.items()
        if statuses[status]
    )

    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>norvane design: {escape(request.reference.name)}</title>
<style>{STYLE}</style></head><body>
<h1>Primer design for {escape(request.reference.name)}</h1>
<p class="muted">norvane {escape(version)}. Coordinates are 0-based and half-open: [start, end) on the reference contig's forward strand.</p>
<p><code>{escape(command)}</code></p>
<h2>Settings</h2>
{_table(["setting", "value"], [(escape(k), escape(v)) for k, v in settings])}
<h2>Counts per stage</h2>
{_table(["stage", "count", "details", "time"], stages, numeric=(1,))}
<h2>Regions and why they went no further</h2>
{_table(["status", "regions", "meaning"], reasons, numeric=(1,))}
{"<p>Screened-out regions by the genome holding their closest copy:</p>" + _table(["closest copy in", "regions"], closest_rows, numeric=(1,)) if closest_rows else ""}
{"<p>Regions where primer3 found no pair within the settings, with its account of the candidates it turned down:</p>" + _table(["region", "span", "primer3"], no_pair_rows) if no_pair_rows else ""}
<h2>Ranked primer pairs</h2>
<p>{len(specific):,} specific of {len(pairs):,}: specific pairs first, then the larger margin (the fewest mismatches,
both primers together, of any product in an excluded genome; "none within the rule" ranks first), then primer3's
pair penalty (lower is better).</p>
{pair_table if pairs else "<p>No pair was designed.</p>"}
{"<p>Pairs dropped because an inclusion genome, or more targets than the quorum allows, do not give their designed product:</p>" + _table(["pair", "why"], dropped_rows) if dropped_rows else ""}
<h2>Coverage</h2>
{_coverage_map(outcome, request) or "<p>No pair was designed.</p>"}
<h2>Reference contigs</h2>
<p>{legend}<span class="swatch" style="background:#31a354;margin-left:1em"></span>specific amplicon</p>
{"".join(tracks)}
</body></html>
"""
