"""report.html in a real headless browser at 1,024 pixels wide, of the lambda example with long
names and of the real S. aureus set (when it is on the machine) with probes: it runs without errors,
no table reaches past the window (every drill-down opened too), the contig track zooms with its
markers apart, every pair of primers.tsv is on it by its short name (its id on hover), the coverage
map's genomes go by labels that tell them apart (the description on hover) and no NA is left bare.
The panel's report fits the same width with dozens of genomes, its matrix scrolling in its own box."""

import itertools
import pathlib

import pytest

from conftest import genome_set, reverse_complement, run_norvane, write_fasta
from headless_browser import Page, find_browser
from sequences import random_bases
from test_panel import Panel

EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "lambda"
# Accession-style headers as public genome files carry them: long words that do not break.
REFERENCE_HEADER = "gi|9626243|ref|NC_001416.1| Enterobacteria phage lambda, complete genome"
STRAIN_HEADER = "gi|555555555|ref|NZ_CP000001.1| Escherichia phage lambda strain Ur-lambda variant, complete genome"


def read_sequence(path):
    return "".join(line.strip() for line in path.read_text().splitlines() if not line.startswith(">"))


def rows_of(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    return [dict(zip(lines[0].split("\t"), line.split("\t"))) for line in lines[1:]]


@pytest.fixture(scope="module")
def browser():
    executable = find_browser()
    if executable is None:
        pytest.skip("no Chromium-based browser on this machine (Debian: apt-get install chromium)")
    return executable


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """A design of the lambda example with accession-style headers, a probe per pair, several pairs per
    region and an inclusion genome (reverse-complemented, one base changed) that drops a pair."""
    folder = tmp_path_factory.mktemp("report")
    sequence = read_sequence(EXAMPLE / "reference" / "lambda_modified.fasta")
    reference = folder / "Enterobacteria_phage_lambda_cI857_Sam7_modified_assembly.fasta"
    write_fasta(reference, (f"{REFERENCE_HEADER}", sequence))
    include = folder / "include"
    include.mkdir()
    changed = sequence[:20100] + ("A" if sequence[20100] != "A" else "C") + sequence[20101:]
    write_fasta(include / "strain.fasta", (f"{STRAIN_HEADER}", reverse_complement(changed)))
    out = folder / "out"
    result = run_norvane(
        "design",
        reference,
        EXAMPLE / "comparison",
        "-o",
        out,
        "--probe",
        "--pairs",
        "10",
        "--pairs-per-region",
        "3",
        "--include",
        include,
        "--threads",
        "2",
    )
    assert result.returncode == 0, result.stderr
    return {"out": out, "rows": rows_of(out / "primers.tsv"), "labels": {"strain": STRAIN_HEADER}}


@pytest.fixture(scope="module")
def real_report(tmp_path_factory):
    """A design of the real S. aureus set with a probe per pair: accession headers, seven strains of
    one species whose descriptions differ in a word, pairs that give products in neighbours."""
    folder = genome_set("saureus")
    out = tmp_path_factory.mktemp("real-report") / "out"
    result = run_norvane(
        "design",
        folder / "reference" / "N315.fasta",
        folder / "comparison",
        "-o",
        out,
        "--probe",
        "--pairs",
        "4",  # found within a tenth of the regions; the rest would take the design minutes
        "--pairs-per-region",
        "2",
        "--threads",
        "2",
    )
    assert result.returncode == 0, result.stderr
    with open(folder / "reference" / "N315.fasta") as stream:
        header = stream.readline()[1:].strip()
    return {"out": out, "rows": rows_of(out / "primers.tsv"), "labels": {"N315": header}}


# The page's width, the window's (less its scroll bar) and the table or figure reaching furthest right.
WIDEST = """(() => {
  var boxes = Array.from(document.querySelectorAll('table, svg, .scroll, details, pre, code'))
    .filter(e => !e.closest('.scroll') || e.classList.contains('scroll'))
    .map(e => [Math.ceil(e.getBoundingClientRect().right), e.tagName + ' ' + e.textContent.slice(0, 60)]);
  boxes.sort((a, b) => b[0] - a[0]);
  var root = document.documentElement;
  return {page: root.scrollWidth, window: root.clientWidth, widest: boxes[0]};
})()"""
# Each column head of the coverage map: its text, its tip, and whether it lies inside the map.
COLUMN_HEADS = """Array.from(document.querySelectorAll('svg text[transform]')).map(t => {
  var box = t.getBoundingClientRect(), map = t.closest('svg').getBoundingClientRect();
  return [t.firstChild.textContent, t.querySelector('title').textContent, box.top >= map.top && box.right <= map.right];
})"""


@pytest.mark.parametrize("design", ["report", "real_report"])
def test_the_report_reads_at_1024_pixels_without_errors(browser, design, request):
    report = request.getfixturevalue(design)
    with Page(browser, width=1024) as page:
        page.open(report["out"] / "report.html")
        for opened in (False, True):
            if opened:
                page.evaluate("document.querySelectorAll('details').forEach(d => d.open = true)")
                assert page.evaluate("document.querySelectorAll('details[open]').length") > 0
            sizes = page.evaluate(WIDEST)
            assert sizes["page"] <= sizes["window"] and sizes["widest"][0] <= sizes["window"] <= 1024, sizes
        # Every pair goes by its short name, its full id on hover.
        text = page.evaluate("document.body.innerText")
        tips = page.evaluate("Array.from(document.querySelectorAll('[title]')).map(e => e.title)")
        for row in report["rows"]:
            assert row["name"] in text and row["id"] in tips, row["id"]
        # Each genome of the coverage map by a label of its own, inside the map, its description and
        # accession in its tip.
        heads = page.evaluate(COLUMN_HEADS)
        assert heads and len({label for label, _, _ in heads}) == len(heads), heads
        assert all(inside and len(label) <= 24 for label, _, inside in heads), heads
        for label, header in report["labels"].items():
            assert any(head == label and all(part in tip for part in header.split(" ", 1)) for head, tip, _ in heads)
        assert not any(head.startswith("Staphylococcus") for head, _, _ in heads)
        # No NA stands unexplained.
        bare = page.evaluate(
            "Array.from(document.querySelectorAll('td')).filter(td => td.innerText.trim() === 'NA').length"
        )
        assert bare == 0
        assert page.errors == []


def test_the_track_zooms_and_keeps_its_amplicons_apart(browser, report):
    amplicons = """Array.from(document.querySelector('.track svg').querySelectorAll('rect[fill="#31a354"]'))
        .map(r => [+r.getAttribute('x'), +r.getAttribute('width'), +r.getAttribute('y'), r.style.display])"""
    ticks = "Array.from(document.querySelectorAll('.track text.tick')).map(t => t.textContent)"

    def apart(markers):
        shown = sorted((y, x, width) for x, width, y, display in markers if display != "none")
        return all(a[0] != b[0] or a[1] + a[2] <= b[1] for a, b in itertools.pairwise(shown))

    with Page(browser, width=1024) as page:
        page.open(report["out"] / "report.html")
        before, labels = page.evaluate(amplicons), page.evaluate(ticks)
        assert len(before) >= 2 and apart(before)
        for _ in range(2):  # four times closer about the middle: lambda's amplicons stay in view
            page.evaluate("document.querySelector('.track .zoom-in').click()")
        after = page.evaluate(amplicons)
        assert page.evaluate(ticks) != labels
        widths = [width for _, width, _, display in after if display != "none"]
        assert max(widths) > max(width for _, width, _, _ in before)
        assert apart(after)
        page.evaluate("document.querySelector('.track .zoom-all').click()")
        assert page.evaluate(ticks) == labels
        assert page.errors == []


# A neighbour with a long header as public genome files carry them, and a long file name.
NEIGHBOUR_HEADER = (
    "NZ_CP000077.1 Staphylococcus aureus subsp. aureus strain NCTC-8325-4-derived-isolate, complete genome"
)


@pytest.fixture(scope="module")
def panel_report(tmp_path_factory):
    """A panel of two pairs checked against 80 neighbours with long file names; one of them, with a
    long header, holds target A's amplicon (a product where assay A must give none)."""
    folder = tmp_path_factory.mktemp("panel")
    panel = Panel(folder)
    for number in range(80):
        name = f"GCF_{number:09d}.1_ASM{number}v1_genomic.fna"
        sequence = random_bases(2000, 100 + number) + (panel.a[90:300] if number == 7 else "")
        write_fasta(folder / "neighbours" / name, (NEIGHBOUR_HEADER if number == 7 else f"r{number}", sequence))
    result = panel.check(panel.pairs_file(panel.a_pair, panel.b_pair))
    assert result.returncode == 0, result.stderr
    return folder / "out" / "report.html"


def test_the_panel_report_reads_at_1024_pixels(browser, panel_report):
    with Page(browser, width=1024) as page:
        page.open(panel_report)
        assert page.evaluate("document.documentElement.scrollWidth <= window.innerWidth")
        # The matrix (82 genomes) is wider than the page: it scrolls inside its own box.
        boxes = "Array.from(document.querySelectorAll('div.scroll')).map(d => [d.scrollWidth, d.clientWidth])"
        (matrix_width, matrix_box), (heat_width, heat_box) = page.evaluate(boxes)
        assert matrix_width > matrix_box and heat_width <= heat_box
        # Labels stay short and clear of the cells; the full description is on hover.
        labels = page.evaluate(
            "Array.from(document.querySelectorAll('svg text.genome'))"
            ".map(t => [t.firstChild.textContent, t.querySelector('title').textContent])"
        )
        assert len(labels) == 85 and all(len(label) <= 20 for label, _ in labels)
        description = "Staphylococcus aureus subsp. aureus strain NCTC-8325-4-derived-isolate, complete genome"
        assert any(label.startswith("GCF_00000") and f"{description} (NZ_CP000077.1)" in tip for label, tip in labels)
        right_of_labels = page.evaluate(
            "Math.max(...Array.from(document.querySelectorAll('svg text.target, svg text.pair, svg text.tube'))"
            ".map(t => t.getBoundingClientRect().right))"
        )
        first_cell = page.evaluate(
            "Math.min(...Array.from(document.querySelectorAll('svg rect.fault, svg rect.clean, "
            "svg rect.product')).map(r => r.getBoundingClientRect().left))"
        )
        assert right_of_labels < first_cell
        # Each pair's label stands level with its row, at the size the page set.
        middles = page.evaluate(
            "Array.from(document.querySelectorAll('svg text.pair')).map((t, row) => {"
            " const label = t.getBoundingClientRect(),"
            " cell = document.querySelector(`svg rect[data-row='${row}']`).getBoundingClientRect();"
            " return [label.top + label.height / 2, cell.top + cell.height / 2, label.height]; })"
        )
        assert all(abs(label - cell) < 3 and height >= 11 for label, cell, height in middles), middles
        # Scrolled to its last genome, the matrix still names its rows.
        label_at = "document.querySelector('svg text.pair').getBoundingClientRect().left"
        before = page.evaluate(label_at)
        page.evaluate("document.querySelector('div.scroll').scrollLeft = 1e6")
        assert page.evaluate("document.querySelector('div.scroll').scrollLeft") > 0
        assert page.evaluate(label_at) == before
        red = page.evaluate(
            "Array.from(document.querySelectorAll('svg rect.fault')).map(r => r.querySelector('title').textContent)"
        )
        assert len(red) == 1 and red[0].startswith("a1 (tube 1) in GCF_000000007")
        assert page.errors == []
