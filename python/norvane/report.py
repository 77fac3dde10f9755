"""report.html of `norvane design`: one self-contained page (inline style, SVG and one small script,
nothing fetched) with the run's settings, its counts per stage, the ranked pairs with a drill-down
each, the coverage map and a zoomable track per reference contig. It reads at 1,024 pixels wide
without scrolling sideways; only the coverage map scrolls, inside its own box.

Each section of the page is one function (`_settings_section`, `_stages_section`, ...); `render`
joins them in the page's shell."""

from __future__ import annotations

import itertools
import pathlib
from collections import Counter
from collections.abc import Iterable, Mapping, Sequence
from html import escape

from .binding import product_tms
from .genomes import genome_stem
from .model import GenomeSets, PrimerPair, RegionStatus, margin_text
from .outcome import DROPPED, OFF_TARGET_TM, RANKING, SECONDARY_PRODUCTS, DesignOutcome, shortfall
from .products import Product, is_designed_product, product_mismatches
from .settings import DesignRequest, pcr_rule_text

TRACK_WIDTH = 960
REGION_COLOURS = {
    RegionStatus.DESIGNED: "#2c7fb8",
    RegionStatus.NO_PAIR: "#7fcdbb",
    RegionStatus.NOT_NEEDED: "#7fcdbb",
    RegionStatus.SCREENED_OUT: "#fd8d3c",
    RegionStatus.TOO_SHORT: "#bdbdbd",
    RegionStatus.NOT_REACHED: "#d9d9d9",
    RegionStatus.BEYOND_LIMIT: "#d9d9d9",
}
REGION_MEANINGS = {
    RegionStatus.DESIGNED: "pairs designed in it",
    RegionStatus.NO_PAIR: "divergent, but primer3 found no pair within the settings",
    RegionStatus.NOT_NEEDED: "divergent; enough pairs were found before it was reached",
    RegionStatus.SCREENED_OUT: "screened out: every screened window has a copy at or above the similarity threshold",
    RegionStatus.TOO_SHORT: "shorter than the smallest product",
    RegionStatus.NOT_REACHED: "not screened: enough pairs were found before it was reached",
    RegionStatus.BEYOND_LIMIT: "not screened: beyond --max-regions (the longest regions go first)",
}

STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; max-width: 80em; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: .5em 0; max-width: 100%; }
th, td { border: 1px solid #ccc; padding: 2px 4px; text-align: left; vertical-align: top; overflow-wrap: break-word; }
th { background: #f2f2f2; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
code, .id { overflow-wrap: anywhere; }
.seq { font-family: monospace; word-break: break-all; }
.oligo { font-family: monospace; font-size: 12px; white-space: nowrap; }
table.pairs { width: 100%; } table.pairs td:nth-child(2) { min-width: 7em; }
tr.specific td:first-child { border-left: 4px solid #31a354; }
tr.drill td { border-top: none; background: #fafafa; }
details > div { margin: .3em 0 .6em 1em; }
.amplicon { line-height: 1.6; }
.amplicon .left, .amplicon .right { background: #c6dbef; } .amplicon .probe { background: #fdd0a2; }
.mm { background: #fcbba1; text-decoration: underline; }
.swatch { display: inline-block; width: 1em; height: .8em; margin-right: .4em; }
.track { margin: .3em 0 1em; } .track svg { width: 100%; height: auto; display: block; }
.track button { font-size: 12px; margin-right: .3em; }
.muted { color: #666; }
.scroll { overflow-x: auto; max-width: 100%; }
"""

# Zooms a contig track: the wheel zooms about the pointer, a drag pans, the buttons zoom about the
# middle or show the whole contig. Every shape carries its span in bases (data-s, data-e) and is laid
# out again from them, so markers keep their size and lanes while the scale changes.
TRACK_SCRIPT = """
document.querySelectorAll('.track').forEach(function (track) {
  var svg = track.querySelector('svg'), length = +track.dataset.length, left = 10, width = +track.dataset.width - 20;
  var view = [0, length];
  function x(p) { return left + (p - view[0]) * width / (view[1] - view[0]); }
  function draw() {
    svg.querySelectorAll('[data-s]').forEach(function (shape) {
      var s = x(+shape.dataset.s), e = x(+shape.dataset.e), least = +(shape.dataset.min || 1);
      if (e - s < least) { s = (s + e - least) / 2; e = s + least; }
      shape.setAttribute('x', s.toFixed(1)); shape.setAttribute('width', (e - s).toFixed(1));
      shape.style.display = e < left || s > left + width ? 'none' : '';
    });
    svg.querySelectorAll('text.tick').forEach(function (tick, i, all) {
      var p = Math.round(view[0] + (view[1] - view[0]) * i / (all.length - 1));
      tick.textContent = p.toLocaleString('en');
    });
  }
  function zoom(factor, at) {
    var span = Math.min(length, Math.max(50, (view[1] - view[0]) * factor));
    var start = Math.min(Math.max(at - (at - view[0]) * span / (view[1] - view[0]), 0), length - span);
    view = [start, start + span]; draw();
  }
  function base(event) {
    var box = svg.getBoundingClientRect();
    var x = (event.clientX - box.left) * (+track.dataset.width) / box.width;
    return view[0] + (x - left) * (view[1] - view[0]) / width;
  }
  track.querySelector('.zoom-in').onclick = function () { zoom(0.5, (view[0] + view[1]) / 2); };
  track.querySelector('.zoom-out').onclick = function () { zoom(2, (view[0] + view[1]) / 2); };
  track.querySelector('.zoom-all').onclick = function () { view = [0, length]; draw(); };
  svg.addEventListener('wheel', function (event) {
    event.preventDefault(); zoom(event.deltaY < 0 ? 0.8 : 1.25, base(event));
  });
  var dragged = null;
  svg.addEventListener('mousedown', function (event) { dragged = base(event); });
  window.addEventListener('mouseup', function () { dragged = null; });
  svg.addEventListener('mousemove', function (event) {
    if (dragged === null) return;
    var span = view[1] - view[0], start = Math.min(Math.max(view[0] + dragged - base(event), 0), length - span);
    view = [start, start + span]; draw();
  });
});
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
    """A table of cells that are HTML already; `classes` gives each row's class, if any. A row of
    one cell spans every column."""
    head = "".join(f"<th>{escape(h)}</th>" for h in header)
    body = []
    for number, row in enumerate(rows):
        if len(row) == 1 and len(header) > 1:
            cells = f'<td colspan="{len(header)}">{row[0]}</td>'
        else:
            cells = "".join(
                f'<td class="num">{cell}</td>' if index in numeric else f"<td>{cell}</td>"
                for index, cell in enumerate(row)
            )
        css = f' class="{classes[number]}"' if number < len(classes) and classes[number] else ""
        body.append(f"<tr{css}>{cells}</tr>")
    opening = f'<table class="{table_class}">' if table_class else "<table>"
    return f"{opening}<tr>{head}</tr>{''.join(body)}</table>"


def _product_html(product, names: GenomeNames) -> str:
    """An off-target product for a reader: the genome's label (its description on hover) and record
    accession, the span, size and each primer's mismatches (distances from its 3' end)."""

    def primer(role, distances) -> str:
        where = f" at {', '.join(str(d) for d in distances)} from the 3' end" if distances else ""
        return f"{role} {len(distances)}{where}"

    return (
        f"{names.html(product.file)} "
        f"<span class='muted id'>{escape(product.record.split(' ')[0])}</span> "
        f"{product.start:,}-{product.end:,}, {product.end - product.start:,} bp; mismatches: "
        f"{escape(primer(product.forward_primer, product.forward_mismatches))}, "
        f"{escape(primer(product.reverse_primer, product.reverse_mismatches))}"
    )


def genome_labels(headers: Mapping[str, str]) -> dict[str, str]:
    """A short label for each genome file that tells it apart from the others, given the header of
    a record of each (path -> header; empty when none is known): the shorter of its file name
    without the FASTA suffixes and the words of its description that no other genome's description
    holds (the strain, as public headers go: "NCTC 8325" of "Staphylococcus aureus subsp. aureus
    NCTC 8325 chromosome, complete genome" in GCF_000013425.1_ASM1342v1_genomic.fna). Two genomes
    that would share a label are labelled by folder and file name instead."""
    words = {path: [word.strip(",;:") for word in _description(header).split()] for path, header in headers.items()}
    holders = Counter(word for path in words for word in set(words[path]))
    labels = {}
    for path in headers:
        own, stem = " ".join(word for word in words[path] if word and holders[word] == 1), genome_stem(path)
        labels[path] = own if own and len(own) < len(stem) else stem
    shared = Counter(labels.values())
    labels = {path: label if shared[label] == 1 else _folder_and_name(path) for path, label in labels.items()}
    shared = Counter(labels.values())
    return {path: label if shared[label] == 1 else path for path, label in labels.items()}


def _folder_and_name(path: str) -> str:
    return str(pathlib.PurePath(*pathlib.PurePath(path).parts[-2:]))


class GenomeNames:
    """A reader's names for each genome file: its label (genome_labels) for tables and column heads,
    and its full name, the description of its FASTA header (the words after the accession) taken
    from the record of a product found in it, else its file name. `records`, (file, record header)
    in any number, make genomes known besides the pairs' products: a panel's products, say."""

    def __init__(self, pairs, genomes: GenomeSets, records: Iterable[tuple[str, str]] = ()):
        self.genomes = genomes
        self.headers: dict[str, str] = {}
        products = (
            (product.file, product.record)
            for pair in pairs
            for product in [*pair.off_target_products, *pair.inclusion_products, *pair.background_products]
        )
        for path, header in itertools.chain(products, records):
            self.headers.setdefault(path, header)
        self.labels = genome_labels({path: self.headers.get(path, "") for path in [*genomes.searched, *self.headers]})

    def name(self, path: str) -> str:
        return _description(self.headers.get(path, "")) or pathlib.Path(path).name

    def label(self, path: str) -> str:
        return self.labels.get(path) or genome_stem(path)

    def tip(self, path: str) -> str:
        """What a hover over the genome's label shows: its full name, accession, path and set."""
        genome_set = self.set_of(path)
        return " ".join(
            part for part in (self.name(path), self.accession(path), path, genome_set and f"({genome_set})") if part
        )

    def html(self, path: str) -> str:
        """The genome's label in a table, its full name on hover."""
        return f'<span title="{escape(self.tip(path))}">{escape(_middle_cut(self.label(path)))}</span>'

    def set_of(self, path: str) -> str:
        return self.genomes.set_of(path) or ""

    def accession(self, path: str) -> str:
        return self.headers.get(path, "").split(" ")[0]

    @classmethod
    def from_records(cls, records: Iterable[tuple[str, str]], genomes: GenomeSets) -> GenomeNames:
        """The names from (genome file, record header) of products found, such as a panel's."""
        names = cls((), genomes)
        for path, header in records:
            names.headers.setdefault(path, header)
        return names


def _description(header: str) -> str:
    parts = header.split(None, 1)
    return parts[1].strip() if len(parts) == 2 else ""


def _named(header: str) -> str:
    """A record header as description first, the accession beside it."""
    parts = header.split(None, 1)
    if len(parts) < 2:
        return escape(header)
    return f"{escape(parts[1])} <span class='muted id'>{escape(parts[0])}</span>"


def _not_found(text: str, why: str) -> str:
    """A cell with nothing to show, saying why in place."""
    return f"{escape(text)} <span class='muted'>({escape(why)})</span>"


def _marked(sequence: str, spans: Sequence[tuple[int, int, str]]) -> str:
    """The sequence with each (start, end, class) span wrapped in a span of that class; spans do not
    overlap."""
    html, at = [], 0
    for start, end, css in sorted(spans):
        html.append(escape(sequence[at:start]))
        html.append(f'<span class="{css}">{escape(sequence[start:end])}</span>')
        at = end
    html.append(escape(sequence[at:]))
    return "".join(html)


def _primer_with_mismatches(primer: str, distances: Sequence[int]) -> str:
    """The primer 5'->3' with its mismatched bases marked (distances counted from its 3' end)."""
    return _marked(primer, [(len(primer) - 1 - d, len(primer) - d, "mm") for d in distances])


def _drill_down(pair: PrimerPair, request: DesignRequest, excluded: int, names: GenomeNames) -> str:
    """A pair's details: its amplicon with the primers and the probe marked, the thermodynamics,
    what the check and the in-silico PCR found in each excluded and background genome (of `excluded`
    searched), its secondary products, and the targets missed."""
    amplicon = pair.amplicon
    spans = [(0, len(pair.left), "left"), (len(amplicon) - len(pair.right), len(amplicon), "right")]
    if pair.probe:
        spans.append((pair.probe_start - pair.start, pair.probe_end - pair.start, "probe"))
    oligos = [("forward", pair.left), ("reverse", pair.right), *([("probe", pair.probe)] if pair.probe else [])]
    parts = [
        f"<p>Amplicon, {pair.product_size} bp, forward strand ("
        '<span class="amplicon"><span class="left">forward primer</span>, <span class="right">reverse primer\'s '
        "site</span>" + (', <span class="probe">probe</span>' if pair.probe else "") + "):</p>"
        f'<div class="seq amplicon">{_marked(amplicon, spans)}</div>',
        "<p>" + "<br>".join(f'{purpose}: <span class="seq">{escape(seq)}</span>' for purpose, seq in oligos) + "</p>",
        f"<p>Structures (primer3, C): hairpin {pair.left_hairpin_tm:.1f} / {pair.right_hairpin_tm:.1f}, homodimer "
        f"{pair.left_homodimer_tm:.1f} / {pair.right_homodimer_tm:.1f}, heterodimer {pair.heterodimer_tm:.1f} "
        f"(forward / reverse; 0.0: none found). Positional penalties of the closest copy (forward / reverse): "
        f"{_penalty(pair.left_penalty)} / {_penalty(pair.right_penalty)}.</p>",
    ]
    nearest: dict[str, Product] = {}
    for product in pair.unwanted_products:
        best = nearest.get(product.file)
        if best is None or product_mismatches(product) < product_mismatches(best):
            nearest[product.file] = product
    rule = request.pcr
    if nearest:
        rows = []
        for path, product in nearest.items():
            primers = "<br>".join(
                f"{role}: <span class='seq'>{_primer_with_mismatches(pair.oligo(role), d)}"
                f"</span> {len(d)} mismatch(es)"
                + (f" at {', '.join(map(str, d))} from the 3' end" if d else "")
                + (f", binds at {_number(tm)} C" if tm is not None else "")
                for role, d, tm in zip(
                    (product.forward_primer, product.reverse_primer),
                    (product.forward_mismatches, product.reverse_mismatches),
                    product_tms(product, pair.oligo),
                )
            )
            rows.append(
                (
                    f"{names.html(path)} <span class='muted'>({names.set_of(path)})</span><br>"
                    f"<span class='muted'>{escape(product.record.split(' ')[0])}</span>",
                    f"{product.start:,}-{product.end:,}<br>{product.end - product.start:,} bp",
                    primers,
                )
            )
        parts.append(
            "<p>The nearest product in each excluded or background genome giving one (mismatched bases marked; "
            "each primer's melting temperature on its site):</p>"
        )
        parts.append(_table(["genome", "product", "primers"], rows))
    quiet = excluded - sum(names.set_of(path) != "background" for path in nearest)
    if quiet:
        parts.append(
            f"<p>{quiet:,} excluded genome(s) give no product within the rule (at most {rule.max_mismatches} "
            f"mismatch(es) per primer, the 3'-terminal {rule.perfect_3prime} base(s) exact, up to "
            f"{rule.max_product:,} bp).</p>"
        )
    if pair.closest:
        parts.append(
            f"<p>Closest copy by the specificity check: {_named(pair.closest)}, "
            f"{_number(pair.similarity)} % similar.</p>"
        )
    if pair.secondary_products:
        secondary = Counter(
            (p.file, p.end - p.start, f"{p.forward_primer}-{p.reverse_primer}") for p in pair.secondary_products
        )
        parts.append(
            f"<p><strong>{len(pair.secondary_products):,} secondary product(s)</strong> besides the designed "
            "one:</p>"
            + _table(
                ["genome", "size (bp)", "primers", "products"],
                [(names.html(g), f"{size:,}", escape(roles), f"{n:,}") for (g, size, roles), n in secondary.items()],
                numeric=(1, 3),
            )
        )
    missed = [*pair.missed_targets, *pair.missing_in, *pair.inclusion_notes]
    if missed:
        parts.append("<p>" + "<br>".join(escape(text) for text in missed) + "</p>")
    return f"<details><summary>{_pair_html(pair)} in detail</summary><div>{''.join(parts)}</div></details>"


def _middle_cut(text: str, most: int = 28) -> str:
    """At most `most` characters, cut in the middle: a label's start and end are what tell it apart."""
    if len(text) <= most:
        return text
    head = (most - 3 + 1) // 2
    return f"{text[:head]}...{text[len(text) - (most - 3 - head) :]}"


def _pair_html(pair: PrimerPair) -> str:
    """A pair's short name in a table, its full id on hover."""
    return f'<span class="id" title="{escape(pair.id)}">{escape(pair.name)}</span>'


def _penalty(value: float | None) -> str:
    return "NA (no copy)" if value is None else f"{value:.1f}"


MARKER_WIDTH = 6  # the least width of an amplicon marker, pixels
LANE_HEIGHT = 8


def amplicon_lanes(spans: Sequence[tuple[int, int]], scale: float) -> list[int]:
    """A lane for each amplicon span (in bases) such that no two markers of one lane overlap at the
    given pixels per base, markers at least MARKER_WIDTH wide with a pixel between them. Zooming in
    only moves markers apart, so they never overlap at any zoom."""
    lane_ends: list[float] = []  # the right edge, in pixels, of the last marker of each lane
    lanes = []
    for start, end in spans:
        left = start * scale
        right = max(end * scale, left + MARKER_WIDTH)
        lane = next((n for n, last in enumerate(lane_ends) if last + 1 < left), len(lane_ends))
        if lane == len(lane_ends):
            lane_ends.append(right)
        lane_ends[lane] = right
        lanes.append(lane)
    return lanes


def _track(contig_id: str, header: str, length: int, regions, pairs) -> str:
    """A contig's regions (coloured by status) and the specific amplicons above them, one lane per
    row of markers that would touch; zoomed and panned by TRACK_SCRIPT."""
    scale = (TRACK_WIDTH - 20) / max(length, 1)
    ordered = sorted(pairs, key=lambda pair: (pair.start, pair.end))
    lanes = amplicon_lanes([(pair.start, pair.end) for pair in ordered], scale)
    lane_count = max(lanes, default=-1) + 1
    axis = 10 + lane_count * LANE_HEIGHT + 12  # the top of the region bar
    height = axis + 36

    def rect(start: int, end: int, y: float, bar: float, fill: str, tip: str, least: int = 1) -> str:
        left = 10 + start * scale
        width = max((end - start) * scale, least)
        return (
            f'<rect data-s="{start}" data-e="{end}" data-min="{least}" x="{left:.1f}" y="{y}" width="{width:.1f}" '
            f'height="{bar}" fill="{fill}"><title>{escape(tip)}</title></rect>'
        )

    shapes = [rect(0, length, axis + 6, 4, "#999", f"{contig_id}: {length:,} bp")]
    for region in regions:
        tip = f"{region.short_name} ({region.name}) {region.start}-{region.end} ({region.length} bp): {region.status}"
        if region.similarity is not None:
            tip += f", least similar window {region.similarity:.1f}%"
        shapes.append(rect(region.start, region.end, axis, 16, REGION_COLOURS[region.status], tip))
    for pair, lane in zip(ordered, lanes):
        tip = f"{pair.name} ({pair.id}) {pair.start}-{pair.end} ({pair.product_size} bp)"
        shapes.append(
            rect(pair.start, pair.end, 10 + lane * LANE_HEIGHT, LANE_HEIGHT - 2, "#31a354", tip, MARKER_WIDTH)
        )
    ticks = []
    for fraction in (0, 0.25, 0.5, 0.75, 1):
        position = int(length * fraction + 0.5)  # rounds halves up, as the script's Math.round
        anchor = "start" if fraction == 0 else "end" if fraction == 1 else "middle"
        ticks.append(
            f'<text class="tick" x="{10 + position * scale:.1f}" y="{height - 4}" font-size="10" '
            f'text-anchor="{anchor}" fill="#666">{position:,}</text>'
        )
    return (
        f"<div class='track' data-length='{length}' data-width='{TRACK_WIDTH}'><strong>{escape(contig_id)}</strong> "
        f"<span class='muted'>{escape(header)}, {length:,} bp</span> "
        "<button type='button' class='zoom-in'>zoom in</button><button type='button' class='zoom-out'>zoom out"
        "</button><button type='button' class='zoom-all'>whole contig</button>"
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{TRACK_WIDTH}" height="{height}" '
        f'viewBox="0 0 {TRACK_WIDTH} {height}" role="img">{"".join(shapes)}{"".join(ticks)}</svg></div>'
    )


# Pixels per pair and genome in the coverage map: its column heads, tilted 60 degrees, lie 12 pixels
# apart across their baselines, so that text 10 pixels high stays clear of its neighbours.
COVERAGE_CELL = 14
COVERAGE_LABEL_MOST = 24  # characters of a column head
CHARACTER_WIDTH = 6.0  # pixels, a generous average for 10-pixel text
COVERAGE_COLOURS = {
    "designed": "#31a354",  # a target or inclusion genome gives the designed product
    "other": "#fdae6b",  # it gives a product, but not the designed one
    "missing": "#f0f0f0",  # it gives none
    "off-target": "#de2d26",  # an excluded genome gives a product
    "clean": "#f0f0f0",  # an excluded genome gives none
}


def _coverage_map(outcome: DesignOutcome, request: DesignRequest, names: GenomeNames) -> str:
    """A heat map of the designed pairs (rows, in rank order, the dropped ones last) against the
    target and inclusion genomes and every excluded genome that gives some pair a product (columns):
    green where a target gives the designed product, red where an excluded genome gives a product."""
    pairs, genomes = outcome.designed, outcome.genomes
    hit_by_any = {p.file for pair in pairs for p in pair.off_target_products}
    columns = [*genomes.on_target, *(g for g in genomes.excluded if g in hit_by_any), *genomes.background]
    quiet = sum(1 for g in genomes.excluded if g not in hit_by_any)
    if not pairs or not columns:
        return ""
    heads = [_middle_cut(names.label(genome), COVERAGE_LABEL_MOST) for genome in columns]
    longest_head = max(len(head) for head in heads) * CHARACTER_WIDTH
    label_width = int(max(len(pair.name) for pair in pairs) * CHARACTER_WIDTH) + 16
    header_height = int(longest_head * 0.87) + 14  # sin 60 degrees
    width = label_width + COVERAGE_CELL * len(columns) + int(longest_head / 2) + 10  # cos 60 degrees
    height = header_height + COVERAGE_CELL * len(pairs) + 10
    shapes = []
    for column, (genome, head) in enumerate(zip(columns, heads)):
        x = label_width + column * COVERAGE_CELL + COVERAGE_CELL * 0.75
        shapes.append(
            f'<text transform="translate({x:.1f},{header_height - 4}) rotate(-60)" font-size="10">'
            f"{escape(head)}<title>{escape(names.tip(genome))}</title></text>"
        )
    for row, pair in enumerate(pairs):
        y = header_height + row * COVERAGE_CELL
        shapes.append(
            f'<text x="{label_width - 6}" y="{y + COVERAGE_CELL - 3}" font-size="10" text-anchor="end">'
            f"{escape(pair.name)}<title>{escape(pair.id)}</title></text>"
        )
        products: dict[str, list] = {}
        for product in [*pair.inclusion_products, *pair.unwanted_products]:
            products.setdefault(product.file, []).append(product)
        for column, genome in enumerate(columns):
            found = products.get(genome, [])
            if genomes.set_of(genome) in ("excluded", "background"):
                state = "off-target" if found else "clean"
            elif any(is_designed_product(pair, p, request.designed_product) for p in found):
                state = "designed"
            else:
                state = "other" if found else "missing"
            tip = f"{pair.name} ({pair.id}) in {pathlib.Path(genome).name}: {state}" + (
                f", {len(found)} product(s), sizes {', '.join(str(p.end - p.start) for p in found[:5])}"
                if found
                else ""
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
            (COVERAGE_COLOURS["off-target"], "product in an excluded or background genome"),
        )
    )
    note = f" {quiet:,} other excluded genome(s) give no pair a product." if quiet else ""
    return (
        f"<p>Every designed pair against the targets{', the inclusion genomes' if genomes.included else ''}"
        f", the excluded genomes that give some pair a product"
        f"{' and the background genomes' if genomes.background else ''}"
        f" (coverage.tsv has every genome).{note}</p>"
        f"<p>{legend}</p><div class='scroll'>"
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}" '
        f'role="img">{"".join(shapes)}</svg></div>'
    )


def _settings_section(settings: Sequence[tuple[str, str]]) -> str:
    return "<h2>Settings</h2>\n" + _table(["setting", "value"], [(escape(k), escape(v)) for k, v in settings])


def _stages_section(outcome: DesignOutcome, request: DesignRequest) -> str:
    """The count at each stage of the run, and its time."""
    regions, counts, genomes = outcome.regions, outcome.counts, outcome.genomes
    statuses = Counter(region.status for region in regions)
    seconds = outcome.stage_seconds
    screened = sum(
        statuses[status]
        for status in (RegionStatus.DESIGNED, RegionStatus.NO_PAIR, RegionStatus.NOT_NEEDED, RegionStatus.SCREENED_OUT)
    )

    def time_of(stage: str) -> str:
        return f"{seconds[stage]:.2f} s" if stage in seconds else ""

    stages = [
        (
            "Exclusive regions",
            f"{len(regions):,}",
            f"{sum(r.length for r in regions):,} bp in {len(outcome.contigs)} contig(s)",
            time_of("regions"),
        ),
        (
            "Regions screened",
            f"{screened:,}",
            f"{outcome.windows_screened:,} window(s) checked; {statuses[RegionStatus.SCREENED_OUT]:,} screened out, "
            f"{statuses[RegionStatus.TOO_SHORT]:,} too short",
            "",
        ),
        (
            "Regions designed in",
            f"{statuses[RegionStatus.DESIGNED] + statuses[RegionStatus.NO_PAIR]:,}",
            f"{statuses[RegionStatus.NO_PAIR]:,} without a pair",
            time_of("design"),
        ),
        ("Pairs designed", f"{counts.designed:,}", "", ""),
        (
            "Pairs checked",
            f"{counts.designed:,}",
            f"{counts.amplify_by_check:,} amplify a neighbour by the specificity check (the time of the one "
            "pass over the genomes that verifies the windows, the amplicons and the primers)",
            time_of("verification"),
        ),
        (
            "In-silico PCR",
            f"{counts.designed:,}",
            f"{counts.off_target:,} give a product in an excluded genome ({pcr_rule_text(request.pcr, grouped=True)})"
            + (f"; {counts.on_background:,} in a background genome" if genomes.background else "")
            + f"; {counts.secondary:,} give secondary products in a target or inclusion genome"
            + (f"; {counts.dropped:,} {DROPPED}" if genomes.included or genomes.targets else ""),
            "",
        ),
        ("Specific pairs", f"{len(outcome.specific):,}", f"of {request.pairs} wanted", ""),
    ]
    return "<h2>Counts per stage</h2>\n" + _table(["stage", "count", "details", "time"], stages, numeric=(1,))


def _regions_section(outcome: DesignOutcome) -> str:
    """How many regions stopped at each status and why; the genomes holding the copies of those
    screened out; primer3's account of the regions without a pair."""
    regions = outcome.regions
    statuses = Counter(region.status for region in regions)
    reasons = [
        (
            f'<span class="swatch" style="background:{REGION_COLOURS[status]}"></span>{escape(status)}',
            f"{statuses[status]:,}",
            escape(REGION_MEANINGS[status]),
        )
        for status in RegionStatus
        if statuses[status]
    ]
    no_pair_rows = [
        (
            f'<span class="id" title="{escape(region.name)}">{escape(region.short_name)}</span>',
            f"{region.start}-{region.end}",
            escape(region.note),
        )
        for region in regions
        if region.status == RegionStatus.NO_PAIR
    ]
    similar = Counter(region.closest for region in regions if region.status == RegionStatus.SCREENED_OUT)
    closest_rows = [(_named(target) if target else "-", f"{count:,}") for target, count in similar.most_common()]
    closest = (
        "<p>Screened-out regions by the genome holding their closest copy:</p>"
        + _table(["closest copy in", "regions"], closest_rows, numeric=(1,))
        if closest_rows
        else ""
    )
    no_pair = (
        f"<details><summary>{len(no_pair_rows):,} region(s) where primer3 found no pair within the settings, "
        "with its account of the candidates it turned down</summary>"
        + _table(["region", "span", "primer3"], no_pair_rows)
        + "</details>"
        if no_pair_rows
        else ""
    )
    return "\n".join(
        [
            "<h2>Regions and why they went no further</h2>",
            _table(["status", "regions", "meaning"], reasons, numeric=(1,)),
            closest,
            no_pair,
        ]
    )


def _pairs_section(outcome: DesignOutcome, request: DesignRequest, names: GenomeNames) -> str:
    """The ranked pairs, each with its drill-down; why pairs ran short; the pairs dropped and why."""
    pairs, specific = outcome.pairs, outcome.specific
    threshold = f"{request.check.similarity:g}"
    pair_rows: list[tuple[str, ...]] = []
    pair_classes: list[str] = []
    for rank, pair in enumerate(pairs, start=1):
        closest_product = pair.closest_off_target
        if pair.specific:
            verdict = "specific"
        elif closest_product is not None:
            counted = [
                f"{len(found):,} {what} product(s)"
                for found, what in ((pair.off_target_products, "excluded"), (pair.background_products, "background"))
                if found
            ]
            verdict = f"{'; '.join(counted)}; the closest: {_product_html(closest_product, names)}"
        else:  # the check's tag, which may break after its underscore
            verdict = escape(str(pair.tag)).replace("_", "_<wbr>")
        if pair.structure_flags:
            verdict += "<br><strong>structures above 45 C: " + escape(", ".join(pair.structure_flags)) + "</strong>"
        if pair.secondary_products:
            verdict += f"<br><strong>{len(pair.secondary_products):,} secondary product(s)</strong>"
        if pair.targets_required:
            verdict += f"<br>targets: {len(pair.targets_hit):,} of {len(outcome.genomes.targets):,}"
        primers = "<br>".join(
            f'<span class="oligo">{side} {sequence}</span> <span class="muted">{tm:.1f} C, {gc:.0f}% GC</span>'
            for side, sequence, tm, gc in (
                ("L", pair.left, pair.left_tm, pair.left_gc),
                ("R", pair.right, pair.right_tm, pair.right_gc),
                *([("P", pair.probe, pair.probe_tm, pair.probe_gc)] if pair.probe else []),
            )
        )
        similarity = (
            _not_found("NA", f"no copy at {threshold} % or more")
            if pair.similarity is None
            else _number(pair.similarity)
        )
        closest = _named(pair.closest) if pair.closest else "none"
        pair_rows.append(
            (
                str(rank),
                f"{_pair_html(pair)}<br>{pair.start:,}-{pair.end:,}, {pair.product_size} bp",
                primers,
                f"{pair.penalty:.2f}",
                verdict,
                escape(margin_text(pair.margin)) + f"<br>{_number(pair.off_target_tm)}",
                similarity,
                closest,
            )
        )
        pair_classes.append("specific" if pair.specific else "")
        pair_rows.append((_drill_down(pair, request, len(outcome.genomes.excluded), names),))
        pair_classes.append("drill")
    pair_table = _table(
        [
            "rank",
            "pair, amplicon on its contig",
            "primers (5'->3'), probe",
            "penalty",
            "verdict",
            "margin (mismatches), off-target Tm (C)",
            "similarity (%)",
            "closest target",
        ],
        pair_rows,
        numeric=(0, 3),
        classes=pair_classes,
        table_class="pairs",
    )
    dropped_rows = [
        (_pair_html(pair), "<br>".join(escape(reason) for reason in [*pair.missing_in, *pair.missed_targets]))
        for pair in outcome.dropped
    ]
    dropped = (
        "<p>Pairs dropped because an inclusion genome, or more targets than the quorum allows, do not give their "
        "designed product:</p>" + _table(["pair", "why"], dropped_rows)
        if dropped_rows
        else ""
    )
    short = shortfall(outcome, request)
    return "\n".join(
        [
            "<h2>Ranked primer pairs</h2>",
            f"<p>{len(specific):,} specific of {len(pairs):,}, ranked: {escape(RANKING, quote=False)}. The margin "
            "is the fewest mismatches, both primers together, of any product in an excluded or background genome; "
            f"the off-target Tm is {escape(OFF_TARGET_TM)}. Secondary products are {escape(SECONDARY_PRODUCTS)}. "
            "Open a pair's details for its amplicon, structures and nearest sites.</p>",
            f"<p><strong>{escape(short)}</strong></p>" if short else "",
            pair_table if pairs else "<p>No pair was designed.</p>",
            dropped,
        ]
    )


def _coverage_section(outcome: DesignOutcome, request: DesignRequest, names: GenomeNames) -> str:
    coverage = _coverage_map(outcome, request, names) or (
        "<p>No pair was designed.</p>"
        if not outcome.designed
        else "<p>No excluded genome gives any pair a product, and there are no other targets or inclusion genomes "
        "to show.</p>"
    )
    return "<h2>Coverage</h2>\n" + coverage


# A reference of more contigs than this (a draft assembly) has tracks drawn only for the contigs
# that hold a region, at most this many of them: a track per contig would make a page of hundreds
# of megabytes for 100,000 contigs.
MOST_TRACKS = 100


def _contigs_section(outcome: DesignOutcome) -> str:
    """A zoomable track per reference contig, with the script that zooms them."""
    statuses = Counter(region.status for region in outcome.regions)
    regions_of: dict[int, list] = {}
    for region in outcome.regions:
        regions_of.setdefault(region.contig_index, []).append(region)
    pairs_of: dict[int, list] = {}
    for pair in outcome.specific:
        pairs_of.setdefault(pair.region.contig_index, []).append(pair)
    drawn = list(range(len(outcome.contigs)))
    note = ""
    if len(drawn) > MOST_TRACKS:
        # The contigs with specific amplicons first, then those with regions, in contig order.
        with_regions = sorted(regions_of, key=lambda index: (index not in pairs_of, index))
        drawn = sorted(with_regions[:MOST_TRACKS])
        which = "the" if len(with_regions) <= MOST_TRACKS else f"{MOST_TRACKS:,} of the {len(with_regions):,}"
        first = ", those with a specific amplicon first" if pairs_of and len(with_regions) > MOST_TRACKS else ""
        note = (
            f"<p>{len(drawn):,} of the {len(outcome.contigs):,} contigs are drawn: {which} contigs holding a "
            f"region{first}. regions.tsv lists every region.</p>"
        )
    tracks = []
    for index in drawn:
        contig_id, header, length = outcome.contigs[index]
        tracks.append(_track(contig_id, header, length, regions_of.get(index, []), pairs_of.get(index, [])))
    legend = " ".join(
        f'<span class="swatch" style="background:{colour}"></span>{escape(status)}'
        for status, colour in REGION_COLOURS.items()
        if statuses[status]
    )
    return "\n".join(
        [
            "<h2>Reference contigs</h2>",
            f'<p>{legend}<span class="swatch" style="background:#31a354;margin-left:1em"></span>specific amplicon</p>',
            note,
            "".join(tracks),
            f"<script>{TRACK_SCRIPT}</script>" if tracks else "",
        ]
    )


def render(
    outcome: DesignOutcome, request: DesignRequest, settings: Sequence[tuple[str, str]], command: str, version: str
) -> str:
    """The whole page: the run's heading, then each section in turn."""
    names = GenomeNames(outcome.designed, outcome.genomes)
    sections = [
        _settings_section(settings),
        _stages_section(outcome, request),
        _regions_section(outcome),
        _pairs_section(outcome, request, names),
        _coverage_section(outcome, request, names),
        _contigs_section(outcome),
    ]
    return page(
        f"norvane design: {request.reference.name}",
        f"Primer design for {request.reference.name}",
        "Coordinates are 0-based and half-open: [start, end) on the reference contig's forward strand.",
        sections,
        command,
        version,
    )


def page(title: str, heading: str, note: str, sections: Sequence[str], command: str, version: str) -> str:
    """A report's page around its sections (HTML already): the title, the heading, the version with
    a note (text), the command line."""
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{escape(title)}</title>
<style>{STYLE}</style></head><body>
<h1>{escape(heading)}</h1>
<p class="muted">norvane {escape(version)}. {escape(note)}</p>
<p><code>{escape(command)}</code></p>
{chr(10).join(sections)}
</body></html>
"""
