"""norvane panel --check: a multiplex panel's verdicts on generated genomes with planted faults, and
the inputs that cannot make a panel."""

import csv
import html
import itertools
import os
import pathlib
import random
import re
import shutil
import xml.etree.ElementTree as ElementTree
from html.parser import HTMLParser

import pytest

from conftest import run_norvane
from norvane.panel_report import DIMER_ABOVE
from sequences import random_bases, reverse_complement, write_fasta
from test_cli import assert_one_error_line, snapshot


def rows(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    return list(csv.DictReader(lines, delimiter="\t"))


VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
SVG = "{http://www.w3.org/2000/svg}"


class Nesting(HTMLParser):
    """Fails on an element closed out of order; `open` holds those left open."""

    def __init__(self):
        super().__init__()
        self.open = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID_ELEMENTS:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        assert self.open and self.open[-1] == tag, (tag, self.open[-5:])
        self.open.pop()


class Report:
    """report.html of a panel run, parsed (its elements must nest, each grid must be well-formed
    SVG): `matrix` maps (pair, genome path) to (state, hover text), `heat` maps (oligo, oligo), both
    ways, to (fill, cross-product marked, hover text)."""

    def __init__(self, out):
        self.text = (out / "report.html").read_text()
        nesting = Nesting()
        nesting.feed(self.text)
        nesting.close()
        assert nesting.open == []
        grids = {}
        for match in re.finditer(r"<svg .*?</svg>", self.text, re.S):
            root = ElementTree.fromstring(match.group(0))
            grids[root.get("aria-label")] = root
        matrix = grids["the panel's pairs against every genome"]
        genomes = [t.get("data-path") for t in matrix.iter(f"{SVG}text") if t.get("class") == "genome"]
        row_labels = grids["the rows of the panel's pairs against every genome"]
        pairs = [t.get("data-id") for t in row_labels.iter(f"{SVG}text") if t.get("class") == "pair"]
        self.matrix = {
            (pairs[int(r.get("data-row"))], genomes[int(r.get("data-column"))]): (
                r.get("class"),
                r.find(f"{SVG}title").text,
            )
            for r in matrix.iter(f"{SVG}rect")
        }
        heat = grids["the heat map of every two oligos"]
        oligos = [t.text for t in heat.iter(f"{SVG}text") if t.get("class") == "oligo"]
        self.heat = {}
        for cell in heat.iter(f"{SVG}g"):
            rect = cell.find(f"{SVG}rect")
            a, b = oligos[int(rect.get("data-row"))], oligos[int(rect.get("data-column"))]
            shown = (rect.get("fill"), cell.find(f"{SVG}circle") is not None, cell.find(f"{SVG}title").text)
            self.heat[a, b] = self.heat[b, a] = shown
        assert len({frozenset(key) for key in self.heat}) == len(oligos) * (len(oligos) + 1) // 2

    def states(self):
        return {key: state for key, (state, _) in self.matrix.items()}


def states_of_coverage(out):
    """What the matrix must show, from coverage.tsv and the verdicts of panel.tsv: a fault where a
    pair gives a cross-product, or a product in a genome it must exclude, or misses a genome of its
    target while short of its quorum."""
    verdicts = {row["id"]: row for row in rows(out / "panel.tsv")}
    states = {}
    for row in rows(out / "coverage.tsv"):
        excluded, products = row["role"] == "excluded", int(row["products"])
        got, needed = map(int, verdicts[row["id"]]["target_genomes"].split("/"))
        if int(row["cross_products"]) or (excluded and products) or (not excluded and not products and got < needed):
            state = "fault"
        elif excluded:
            state = "clean"
        else:
            state = "product" if products else "missed"
        states[row["id"], row["genome"]] = state
    return states


class Panel:
    """Target A (one genome), target B (a folder of two near-identical genomes) and two neighbours,
    each 3 kb of random bases; assay A gives 190 bases in A, assay B 400 in B. `b_left(a)` gives B's
    left primer from A's genome (planted in B's), `plant(a, b)` text to plant in the first neighbour;
    `b2_change` is where b2 differs from b1 (519: the last base of B's left primer)."""

    def __init__(self, folder, *, b_left=None, b_size=400, plant=None, b2_change=2000):
        rng = random.Random(5)
        folder.mkdir(exist_ok=True)
        self.folder = folder
        self.a = random_bases(3000, rng)
        b = random_bases(3000, rng)
        self.a_pair = ("A", "a1", self.a[100:120], reverse_complement(self.a[270:290]))
        neighbour_plant = plant(self.a, b) if plant else ""
        left = b_left(self.a) if b_left else b[500:520]
        b = b[:500] + left + b[520:]
        self.b_pair = ("B", "b1", left, reverse_complement(b[500 + b_size - 20 : 500 + b_size]))
        write_fasta(folder / "a.fa", ("a", self.a))
        (folder / "b").mkdir()
        write_fasta(folder / "b" / "b1.fa", ("b1", b))
        changed = "T" if b[b2_change] != "T" else "G"
        write_fasta(folder / "b" / "b2.fa", ("b2", b[:b2_change] + changed + b[b2_change + 1 :]))
        (folder / "neighbours").mkdir()
        write_fasta(
            folder / "neighbours" / "n1.fa", ("n1", random_bases(1000, rng) + neighbour_plant + random_bases(1000, rng))
        )
        write_fasta(folder / "neighbours" / "n2.fa", ("n2", random_bases(3000, rng)))

    def pairs_file(self, *pairs):
        path = self.folder / "pairs.tsv"
        path.write_text("target\tid\tleft_primer\tright_primer\n" + "".join("\t".join(p) + "\n" for p in pairs))
        return path

    def check(self, pairs, *more):
        """norvane panel --check of the pairs file, targets A and B, into out/."""
        targets = ["--target", f"A={self.folder / 'a.fa'}", "--target", f"B={self.folder / 'b'}"]
        neighbours = self.folder / "neighbours"
        return run_norvane("panel", neighbours, *targets, "--check", pairs, "-o", self.folder / "out", *more)

    def run(self, *more):
        result = self.check(self.pairs_file(self.a_pair, self.b_pair), *more)
        assert result.returncode == 0, result.stderr
        out = self.folder / "out"
        return {row["id"]: row for row in rows(out / "panel.tsv")}, rows(out / "interactions.tsv")


def test_a_clean_panel_passes_and_every_two_oligos_are_scored(tmp_path):
    panel = Panel(tmp_path)
    verdicts, interactions = panel.run()
    assert verdicts["a1"]["verdict"] == "pass" and verdicts["b1"]["verdict"] == "pass"
    assert (verdicts["a1"]["product_size"], verdicts["b1"]["product_size"]) == ("190", "400")
    assert verdicts["b1"]["target_genomes"] == "2/2"
    # Four oligos: every two of them, each with itself too.
    assert len(interactions) == 4 * 5 // 2
    own = {(row["oligo_a"], row["oligo_b"]): row for row in interactions}
    assert own["a1_LEFT", "a1_RIGHT"]["genomes"] == str(tmp_path / "a.fa")
    assert own["b1_LEFT", "b1_RIGHT"]["genomes"] == f"{tmp_path / 'b' / 'b1.fa'},{tmp_path / 'b' / 'b2.fa'}"
    assert own["a1_LEFT", "b1_RIGHT"]["products"] == "0"
    # The primer scheme's BED places each pair where it amplifies its target (the first genome of B).
    a, b = panel.a_pair, panel.b_pair
    bed = [line.split("\t") for line in (tmp_path / "out" / "panel.primer.bed").read_text().splitlines()]
    assert bed == [
        ["a", "100", "120", "a1_LEFT", "1", "+", a[2]],
        ["a", "270", "290", "a1_RIGHT", "1", "-", a[3]],
        ["b1", "500", "520", "b1_LEFT", "1", "+", b[2]],
        ["b1", "880", "900", "b1_RIGHT", "1", "-", b[3]],
    ]
    coverage = {(row["id"], row["genome"]): row for row in rows(tmp_path / "out" / "coverage.tsv")}
    assert len(coverage) == 2 * 5  # both pairs against the five genomes
    assert [coverage["a1", str(tmp_path / "a.fa")][k] for k in ("role", "products", "sizes")] == ["target", "1", "190"]
    assert [coverage["a1", str(tmp_path / "b" / "b1.fa")][k] for k in ("role", "products")] == ["excluded", "0"]
    assert [coverage["b1", str(tmp_path / "b" / "b2.fa")][k] for k in ("role", "sizes")] == ["target", "400"]
    # The report's matrix: each pair green in its target's genomes, nothing elsewhere, no cross-product.
    report = Report(tmp_path / "out")
    assert report.states() == states_of_coverage(tmp_path / "out")
    assert {key: state for key, state in report.states().items() if state != "clean"} == {
        ("a1", str(tmp_path / "a.fa")): "product",
        ("b1", str(tmp_path / "b" / "b1.fa")): "product",
        ("b1", str(tmp_path / "b" / "b2.fa")): "product",
    }
    assert "its product, 400 bp" in report.matrix["b1", str(tmp_path / "b" / "b2.fa")][1]
    assert not any(marked for _, marked, _ in report.heat.values())
    order = rows(tmp_path / "out" / "order.tsv")
    assert [(row["name"], row["sequence"], row["purpose"]) for row in order] == [
        ("a1_LEFT", a[2], "forward"),
        ("a1_RIGHT", a[3], "reverse"),
        ("b1_LEFT", b[2], "forward"),
        ("b1_RIGHT", b[3], "reverse"),
    ]


def test_a_cross_product_in_a_neighbour_fails_both_assays(tmp_path):
    # A's left primer and B's right primer facing each other 150 bases apart in a neighbour.
    verdicts, interactions = Panel(tmp_path, plant=lambda a, b: a[100:120] + random_bases(110, 9) + b[880:900]).run()
    for assay in ("a1", "b1"):
        assert verdicts[assay]["cross_products"] == "1"
        assert "1 cross-product(s)" in verdicts[assay]["verdict"]
    coverage = {(row["id"], row["genome"]): row for row in rows(tmp_path / "out" / "coverage.tsv")}
    n1 = str(tmp_path / "neighbours" / "n1.fa")
    assert coverage["a1", n1]["cross_products"] == "1" and coverage["b1", n1]["cross_products"] == "1"
    crossed = [row for row in interactions if row["products"] != "0" and row["target_a"] != row["target_b"]]
    assert [(row["oligo_a"], row["oligo_b"], row["genomes"]) for row in crossed] == [
        ("a1_LEFT", "b1_RIGHT", str(tmp_path / "neighbours" / "n1.fa"))
    ]
    # The report shows both pairs red in that neighbour and marks the two oligos, naming it.
    report = Report(tmp_path / "out")
    assert report.states() == states_of_coverage(tmp_path / "out")
    assert [key for key, state in report.states().items() if state == "fault"] == [("a1", n1), ("b1", n1)]
    assert "1 cross-product(s): a1_LEFT with b1_RIGHT (150 bp)" in report.matrix["a1", n1][1]
    marked = [key for key, (_, mark, _) in report.heat.items() if mark]
    assert marked == [("b1_RIGHT", "a1_LEFT"), ("a1_LEFT", "b1_RIGHT")]
    assert "cross-product(s) of 150 bp in n1 (n1.fa)" in report.heat["a1_LEFT", "b1_RIGHT"][2]


def test_a_dimer_between_assays_fails_them_and_names_its_temperature(tmp_path):
    # B's left primer ends in the reverse complement of A's left primer's last 16 bases.
    def b_left(a):
        return "CCTA" + reverse_complement(a[104:120])

    verdicts, interactions = Panel(tmp_path, b_left=b_left).run()
    assert "cross-dimer" in verdicts["a1"]["verdict"] and "cross-dimer" in verdicts["b1"]["verdict"]
    assert verdicts["a1"]["cross_products"] == "0"
    dimer = next(row for row in interactions if (row["oligo_a"], row["oligo_b"]) == ("a1_LEFT", "b1_LEFT"))
    assert max(float(dimer["heterodimer_tm"]), float(dimer["end_stability_tm"])) > 45
    # The report's heat map shows that two red, and only that two among oligos of different pairs.
    report = Report(tmp_path / "out")
    red = {
        frozenset(key) for key, (fill, _, _) in report.heat.items() if fill == DIMER_ABOVE and key[0][:2] != key[1][:2]
    }
    assert red == {frozenset(("a1_LEFT", "b1_LEFT"))}
    assert "a cross-dimer" in report.heat["a1_LEFT", "b1_LEFT"][2]
    assert report.states() == states_of_coverage(tmp_path / "out")
    # With the limit above its temperature, the panel passes.
    verdicts, _ = Panel(tmp_path / "raised", b_left=b_left).run("--dimer-tm", "80")
    assert verdicts["a1"]["verdict"] == "pass" and verdicts["b1"]["verdict"] == "pass"


def test_products_that_cannot_be_told_apart_are_reported(tmp_path):
    verdicts, _ = Panel(tmp_path, b_size=200).run()
    assert verdicts["a1"]["size_clashes"] == "b1" and verdicts["b1"]["size_clashes"] == "a1"
    assert "size shared with 1 assay(s)" in verdicts["b1"]["verdict"]
    # 190 and 200 differ by 5 %: a gap of 5 % tells them apart.
    verdicts, _ = Panel(tmp_path / "gap", b_size=200).run("--size-gap", "5")
    assert verdicts["b1"]["verdict"] == "pass"


def test_a_genome_shared_by_two_targets_is_excluded_by_neither(tmp_path):
    panel = Panel(tmp_path)
    # Target "all" holds b1 and b2 and a; target B holds b1 and b2: B's genomes are also all's.
    (tmp_path / "all").mkdir()
    for name in ("b1.fa", "b2.fa"):
        os.symlink(tmp_path / "b" / name, tmp_path / "all" / name)
    os.symlink(tmp_path / "a.fa", tmp_path / "all" / "a.fa")
    pairs = panel.pairs_file(("all", "x1", *panel.b_pair[2:]), panel.b_pair)
    result = run_norvane(
        "panel",
        tmp_path / "neighbours",
        "--target",
        f"all={tmp_path / 'all'}",
        "--target",
        f"B={tmp_path / 'b'}",
        "--check",
        pairs,
        "-o",
        tmp_path / "out",
        "--quorum",
        "0.5",
    )
    assert result.returncode == 0, result.stderr
    verdicts = {row["id"]: row for row in rows(tmp_path / "out" / "panel.tsv")}
    # Assay x1 gives its product in 2 of all's 3 genomes (the quorum of 0.5 needs 2), in no genome it
    # must exclude; the two assays share their primers, so each gives the other's products.
    assert verdicts["x1"]["target_genomes"] == "2/2"
    assert verdicts["x1"]["excluded_products"] == "0" and verdicts["b1"]["excluded_products"] == "0"


@pytest.mark.parametrize("quorum, state", [("1", "fault"), ("0.5", "missed")])
def test_a_target_genome_without_the_product_is_red_only_when_the_quorum_fails(tmp_path, quorum, state):
    panel = Panel(tmp_path, b2_change=519)  # b2 lacks the 3' end of B's left primer
    verdicts, _ = panel.run("--quorum", quorum)
    assert verdicts["b1"]["target_genomes"] == ("1/2" if quorum == "1" else "1/1")
    report = Report(tmp_path / "out")
    assert report.states() == states_of_coverage(tmp_path / "out")
    shown, tip = report.matrix["b1", str(tmp_path / "b" / "b2.fa")]
    assert shown == state and "no product" in tip


@pytest.mark.parametrize(
    "case, fragment",
    [
        ("one target", "for one target, use 'norvane design'"),
        ("the same name twice", "target name 'A' is given twice"),
        ("the same genomes twice", "are the same genomes"),
        ("a target among the neighbours", "is in the neighbours folder"),
        ("a name that is not one", "holds a character"),
        ("no path", "is not NAME=PATH"),
        ("no tube", "'--pools'"),
    ],
)
def test_inputs_that_cannot_make_a_panel_are_usage_errors(tmp_path, case, fragment):
    panel = Panel(tmp_path)
    pairs = panel.pairs_file(panel.a_pair, panel.b_pair)
    a, b, n = tmp_path / "a.fa", tmp_path / "b", tmp_path / "neighbours"
    targets = {
        "one target": [f"A={a}"],
        "the same name twice": [f"A={a}", f"A={b}"],
        "the same genomes twice": [f"A={a}", f"B={b}", f"C={b}"],
        "a target among the neighbours": [f"A={n / 'n1.fa'}", f"B={b}"],
        "a name that is not one": [f"A/1={a}", f"B={b}"],
        "no path": ["A=", f"B={b}"],
        "no tube": [f"A={a}", f"B={b}"],
    }[case]
    more = ["--pools", "0"] if case == "no tube" else []
    before = snapshot(tmp_path)
    # Checked or designed, the panel refuses the same inputs.
    for check in (["--check", pairs], []):
        result = run_norvane(
            "panel", n, *[x for t in targets for x in ("--target", t)], *check, *more, "-o", tmp_path / "out"
        )
        assert_one_error_line(result, 2, fragment)
        assert snapshot(tmp_path) == before


def test_a_pair_for_an_unknown_target_names_its_line(tmp_path):
    panel = Panel(tmp_path)
    pairs = panel.pairs_file(panel.a_pair, ("C", *panel.b_pair[1:]))
    result = panel.check(pairs)
    assert_one_error_line(result, 1, "line 3: target 'C' is none of the --target names")
    assert not (tmp_path / "out").exists()


def test_the_pairs_table_is_read_as_pcr_reads_its_table(tmp_path):
    """The panel's table shares the reading of `norvane pcr`'s: a spreadsheet's UTF-16 with CRLF and
    comment lines reads as the plain table, and an oligo the search cannot take names its line."""
    panel = Panel(tmp_path)
    plain, _ = panel.run()
    saved = tmp_path / "saved.tsv"
    text = panel.pairs_file(panel.a_pair, panel.b_pair).read_text().replace("\nB\t", "\n# B's assay\n\nB\t")
    saved.write_bytes(text.replace("\n", "\r\n").encode("utf-16"))
    assert panel.check(saved).returncode == 0
    assert {row["id"]: row for row in rows(tmp_path / "out" / "panel.tsv")} == plain
    faulty = tmp_path / "faulty.tsv"
    faulty.write_text(
        text.replace("target\tid", "target\tprobe\tid").replace("\tb1\t", "\tACG\tb1\t").replace("\ta1\t", "\t\ta1\t")
    )
    before = snapshot(tmp_path)
    result = panel.check(faulty, "--perfect-3prime", "3")
    assert_one_error_line(result, 1, "line 5: probe has 3 base(s); --perfect-3prime 3 needs at least 4")
    assert snapshot(tmp_path) == before


def two_targets(folder, *, island_a=1500, island_b=1500):
    """Two targets that differ from three neighbours (copies of one backbone with 1 % substitutions)
    and from each other by an island of their own: a.fa and b.fa, neighbours/ n1-n3.fa."""
    rng = random.Random(17)
    backbone = random_bases(20000, rng)
    a = backbone[:5000] + random_bases(island_a, rng) + backbone[5000:]
    b = backbone[:12000] + random_bases(island_b, rng) + backbone[12000:]
    write_fasta(folder / "a.fa", ("a", a))
    write_fasta(folder / "b.fa", ("b", b))
    (folder / "neighbours").mkdir()
    for n in range(1, 4):
        copy = "".join(rng.choice("ACGT") if rng.random() < 0.01 else base for base in backbone)
        write_fasta(folder / "neighbours" / f"n{n}.fa", (f"n{n}", copy))
    return ["--target", f"A={folder / 'a.fa'}", "--target", f"B={folder / 'b.fa'}"]


def without_comments(path):
    return [line for line in path.read_text().splitlines() if not line.startswith("#")]


def test_a_designed_panel_is_the_same_on_one_thread_and_many(tmp_path):
    targets = two_targets(tmp_path)
    outputs = []
    for threads in (1, 2):
        out = tmp_path / f"out-{threads}"
        result = run_norvane("panel", tmp_path / "neighbours", *targets, "-o", out, "--threads", threads)
        assert result.returncode == 0, result.stderr
        outputs.append(out)
    verdicts = {row["target"]: row for row in rows(outputs[0] / "panel.tsv")}
    assert verdicts["A"]["verdict"] == "pass" and verdicts["B"]["verdict"] == "pass"
    for name in ("panel.tsv", "interactions.tsv", "products.tsv"):
        assert without_comments(outputs[0] / name) == without_comments(outputs[1] / name), name
    # The targets' designs worked in the output folder and left nothing there.
    assert sorted(path.name for path in outputs[0].iterdir()) == [
        "coverage.tsv",
        "interactions.tsv",
        "order.tsv",
        "panel.primer.bed",
        "panel.tsv",
        "primers.fa",
        "products.tsv",
        "report.html",
    ]


def test_a_target_whose_pairs_cannot_be_told_apart_is_reported(tmp_path):
    targets = two_targets(tmp_path)
    # One candidate each, both of 100-104 bases: no two sizes 10 % apart.
    out = tmp_path / "out"
    result = run_norvane(
        "panel", tmp_path / "neighbours", *targets, "-o", out, "--candidates", "1", "--product-size", "100-104"
    )
    assert result.returncode == 0, result.stderr
    table = rows(out / "panel.tsv")
    assert table[0]["verdict"] == "pass"
    (left_out,) = [row for row in table if row["verdict"].startswith("no pair placed")]
    assert "products of" in left_out["verdict"] and "bp" in left_out["verdict"]
    assert f"WARNING target {left_out['target']} has no pair in the panel: products of" in result.stdout
    # The report says why as panel.tsv does, and its matrix holds the one pair placed.
    report = Report(out)
    assert html.escape(left_out["verdict"]) in report.text
    assert {pair for pair, _ in report.matrix} == {table[0]["id"]}
    assert report.states() == states_of_coverage(out)
    # In two tubes both fit.
    result = run_norvane(
        "panel",
        tmp_path / "neighbours",
        *targets,
        "-o",
        tmp_path / "two",
        "--candidates",
        "1",
        "--product-size",
        "100-104",
        "--pools",
        "2",
    )
    assert result.returncode == 0, result.stderr
    assert sorted((row["target"], row["pool"], row["verdict"]) for row in rows(tmp_path / "two" / "panel.tsv")) == [
        ("A", "1", "pass"),
        ("B", "2", "pass"),
    ]


def test_the_real_panel_holds_by_an_independent_pcr(tmp_path):
    """S. aureus (all seven), its methicillin-resistant strains and H. pylori, against the E. coli and
    lambda genomes: one pair each, every verdict confirmed by ipcress over the 17 genomes."""
    from conftest import genome_set
    from pcr_oracles import ipcress_products, perfect_3prime_products

    if shutil.which("ipcress") is None:
        pytest.skip("ipcress is not installed")
    saureus, hpylori, ecoli, lam = (genome_set(name) for name in ("saureus", "hpylori", "ecoli", "lambda"))
    folders = {name: tmp_path / name for name in ("sa", "mrsa", "hp", "neighbours")}
    for folder in folders.values():
        folder.mkdir()
    links = {
        "sa": [*saureus.glob("reference/*"), *saureus.glob("comparison/*")],
        "mrsa": [path for path in saureus.glob("*/*") if path.stem in ("N315", "COL", "USA300_FPR3757", "JKD6008")],
        "hp": [*hpylori.glob("reference/*"), *hpylori.glob("comparison/*")],
        "neighbours": [*ecoli.glob("reference/*"), *ecoli.glob("comparison/*"), *lam.glob("*/*")],
    }
    for name, paths in links.items():
        for path in paths:
            os.symlink(path, folders[name] / path.name)
    out = tmp_path / "out"
    result = run_norvane(
        "panel",
        folders["neighbours"],
        "--target",
        f"SA={folders['sa']}",
        "--target",
        f"MRSA={folders['mrsa']}",
        "--target",
        f"HP={folders['hp']}",
        "-o",
        out,
        "--threads",
        "2",
    )
    assert result.returncode == 0, result.stderr
    panel = rows(out / "panel.tsv")
    assert [(row["target"], row["verdict"]) for row in panel] == [("SA", "pass"), ("MRSA", "pass"), ("HP", "pass")]
    sizes = sorted(int(row["product_size"]) for row in panel)
    assert all(later - earlier >= 0.1 * later for earlier, later in itertools.pairwise(sizes))

    genomes = sorted({path.resolve() for paths in links.values() for path in paths})
    assert len(genomes) == 17
    oligos = [(row["target"], role, row[f"{role}_primer"]) for row in panel for role in ("left", "right")]
    searches = [(f"{i}+{j}", a[2], b[2]) for i, a in enumerate(oligos) for j, b in enumerate(oligos) if i < j]
    # One genome at a time: two of them hold records of one name.
    found = [
        product
        for genome in genomes
        for product in perfect_3prime_products(
            ipcress_products(searches, [genome], 3, 3000, allow_ambiguous_bases=True), 2
        )
    ]
    target_files = {name: {path.resolve() for path in links[name.lower()]} for name in ("SA", "MRSA", "HP")}
    for product in found:
        i, j = (int(k) for k in product.pair_id.split("+"))
        first = oligos[i] if product.forward_role == "left" else oligos[j]
        second = oligos[i] if product.reverse_role == "left" else oligos[j]
        # Every product is one assay's own, in its own target's genomes: no cross-product anywhere.
        assert first[0] == second[0], product
        assert pathlib.Path(product.file).resolve() in target_files[first[0]], product
    for name, files in target_files.items():
        own = {pathlib.Path(p.file).resolve() for p in found if oligos[int(p.pair_id.split("+")[0])][0] == name}
        assert own == files, name


def test_a_target_without_an_exclusive_region_is_left_out_with_why(tmp_path):
    targets = two_targets(tmp_path, island_b=0)  # B is the neighbours' backbone itself
    result = run_norvane("panel", tmp_path / "neighbours", *targets, "-o", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    table = {row["target"]: row["verdict"] for row in rows(tmp_path / "out" / "panel.tsv")}
    assert table == {"A": "pass", "B": "no pair placed: no exclusive region of at least 100 bp"}


def test_the_targets_verified_in_one_pass_get_what_their_own_passes_give(tmp_path, monkeypatch):
    """Every target's first batch verified together, each candidate checked against the genomes its
    target excludes only, gives each design the verdicts of its own passes: a target of A and B shares
    both genomes with A and B, which exclude each other."""
    import io

    from norvane import design, panel_run
    from norvane.console import Console
    from norvane.engine import LocalEngine
    from norvane.panel import panel_targets
    from norvane.settings import DesignRequest

    two_targets(tmp_path)
    (tmp_path / "ab").mkdir()
    for name in ("a.fa", "b.fa"):
        os.symlink(tmp_path / name, tmp_path / "ab" / name)
    neighbours = sorted((tmp_path / "neighbours").iterdir())
    given = [f"A={tmp_path / 'a.fa'}", f"B={tmp_path / 'b.fa'}", f"AB={tmp_path / 'ab'}"]
    targets = panel_targets(given, 0.5, neighbours)

    def designed(joint):
        verdicts = []

        def outcome(run):
            result = original(run)
            verdicts.append(
                [
                    (p.id, p.check, len(p.off_target_products), len(p.inclusion_products), len(p.targets_hit))
                    for p in [*result.pairs, *result.dropped]
                ]
            )
            return result

        outdir = tmp_path / f"out-{joint}"
        outdir.mkdir()
        request = panel_run.PanelRequest(
            targets,
            neighbours,
            (),
            DesignRequest(targets[0].group.reference, tmp_path / "neighbours", neighbours, outdir),
        )
        with monkeypatch.context() as patch:
            patch.setattr(design.DesignRun, "outcome", outcome)
            if not joint:
                patch.setattr(panel_run, "verify_together", lambda batches, *_: [run.verify(b) for run, b in batches])
            designs = panel_run.design_candidates(request, LocalEngine(2), Console(out=io.StringIO()), outdir)
        return [(c.assay, c.product_size) for c in designs.candidates], designs.none_for, verdicts

    original = design.DesignRun.outcome
    alone, together = designed(False), designed(True)
    assert {assay.target for assay, _ in alone[0]} == {"A", "B", "AB"}
    assert together == alone


@pytest.mark.parametrize(
    "dimer_tm, tubes",
    [
        # C's oligos pair more strongly with A's than with B's: C joins B's tube, and the other way round.
        ({(0, 1): 5.0, (0, 2): 40.0, (1, 2): 10.0}, {"A": 1, "B": 2, "C": 2}),
        ({(0, 1): 5.0, (0, 2): 10.0, (1, 2): 40.0}, {"A": 1, "B": 2, "C": 1}),
    ],
)
def test_tubes_are_split_where_their_oligos_pair_least(dimer_tm, tubes):
    from norvane.panel import Assay, Candidate, Conflicts, choose_panel

    candidates = [
        Candidate(Assay(t, f"{t}_1", "ACGT" * 5, "TTGCA" * 4), size) for t, size in zip("ABC", (100, 104, 200))
    ]
    conflicts = Conflicts({(0, 1): "products of 100 and 104 bp"}, dimer_tm)
    choice = choose_panel(candidates, ["A", "B", "C"], conflicts, pools=3)
    assert {assay.target: assay.pool for assay in choice.assays} == tubes
    # With no conflict one tube holds them all, whatever their dimers below the limit.
    one_tube = choose_panel(candidates, ["A", "B", "C"], Conflicts({}, dimer_tm), pools=3)
    assert {assay.pool for assay in one_tube.assays} == {1}


def test_genomes_that_cannot_be_read_are_warned_of_once_and_left_out(tmp_path):
    """A corrupt genome in a target folder and one among the neighbours: each warned of once by the
    first stage that reads it, and the panel designed and searched without them."""
    targets = two_targets(tmp_path)
    (tmp_path / "b").mkdir()
    os.symlink(tmp_path / "b.fa", tmp_path / "b" / "b.fa")
    text = (tmp_path / "b.fa").read_text()
    (tmp_path / "b" / "b2.fa").write_text(text[:500] + ("A" if text[500] != "A" else "C") + text[501:])
    for broken in (tmp_path / "b" / "broken.fa.gz", tmp_path / "neighbours" / "n9.fa.gz"):
        broken.write_bytes(b"\x1f\x8b not gzip")
    targets = [*targets[:2], "--target", f"B={tmp_path / 'b'}"]
    out = tmp_path / "out"
    result = run_norvane("panel", tmp_path / "neighbours", *targets, "-o", out)
    assert result.returncode == 0, result.stderr
    for name in ("broken.fa.gz", "n9.fa.gz"):
        assert result.stdout.count(name) + result.stderr.count(name) == 1, name
    verdicts = {row["target"]: row for row in rows(out / "panel.tsv")}
    assert verdicts["B"]["target_genomes"] == "2/2" and verdicts["B"]["verdict"] == "pass"
    assert "n9.fa.gz" not in (out / "coverage.tsv").read_text()
