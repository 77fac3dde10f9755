"""norvane design end to end on real genomes, judged by ipcress and an exact-match PCR of the test's
own (for the inclusion genomes): the primers sit where the table says, no specific pair amplifies a neighbour even with
mismatches, --include and --exclude hold, and products.tsv agrees with primers.tsv."""

import gzip
import html
import itertools
import os
import random
import re
import shutil

import pytest

from conftest import genome_set, random_bases, read_fasta, reverse_complement, run_norvane, write_fasta
from pcr_oracles import ipcress_products, perfect_3prime_products

pytestmark = pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")

LAMBDA_INSERTIONS = [(20000, 21000), (35000, 35200)]  # random bases planted in the reference
MAX_PRODUCT = 2000


def starts(pattern, text):
    return [match.start() for match in re.finditer(f"(?={pattern})", text)]


def pcr_products(left, right, sequence):
    """(first, second, start, end) of every exact product of the two primers on either strand: a
    primer on the strand read, and downstream within MAX_PRODUCT the reverse complement of either."""
    found = []
    for strand in (sequence, reverse_complement(sequence)):
        for first in (left, right):
            for second in (left, right):
                site = reverse_complement(second)
                for i in starts(first, strand):
                    for j in starts(site, strand):
                        if j >= i and j + len(site) - i <= MAX_PRODUCT:
                            found.append((first, second, i, j + len(site)))
    return found


def primer_table(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def check_against_the_reference(rows, reference):
    """Every pair's primers and amplicon sit in the reference where the table says."""
    (sequence,) = dict(read_fasta(reference)).values()
    for row in rows:
        left_start, left_end = int(row["left_start"]), int(row["left_end"])
        right_start, right_end = int(row["right_start"]), int(row["right_end"])
        assert sequence[left_start:left_end] == row["left_primer"], row["id"]
        assert reverse_complement(sequence[right_start:right_end]) == row["right_primer"], row["id"]
        assert (int(row["start"]), int(row["end"])) == (left_start, right_end)
        assert sequence[left_start:right_end] == row["amplicon"]
        assert int(row["product_size"]) == right_end - left_start


def assert_no_specific_pair_amplifies(rows, genome_files):
    """No specific pair gives a product in the genomes by the default primer rule (3 mismatches, the
    2 3'-terminal bases exact, 3,000 bases), as ipcress finds them."""
    specific = [(row["id"], row["left_primer"], row["right_primer"]) for row in rows if row["specific"] == "yes"]
    found = ipcress_products(specific, genome_files, 3, 3000, allow_ambiguous_bases=True)
    assert not perfect_3prime_products(found, 2)


def design(reference, neighbours, out, *options):
    result = run_norvane("design", reference, neighbours, "-o", out, "--threads", "2", *options)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture(scope="module")
def lambda_design(tmp_path_factory):
    lam = genome_set("lambda")
    out = tmp_path_factory.mktemp("lambda") / "out"
    result = design(lam / "reference" / "lambda_modified.fasta", lam / "comparison", out)
    return {"lambda": lam, "out": out, "result": result, "rows": primer_table(out / "primers.tsv")}


def test_lambda_pairs_sit_in_the_insertions_and_amplify_no_neighbour(lambda_design):
    lam, rows = lambda_design["lambda"], lambda_design["rows"]
    specific = [row for row in rows if row["specific"] == "yes"]
    assert specific, "no specific pair on lambda"
    assert [row["rank"] for row in rows] == [str(n) for n in range(1, len(rows) + 1)]
    assert rows[: len(specific)] == specific  # specific pairs first
    penalties = [float(row["pair_penalty"]) for row in specific]
    assert penalties == sorted(penalties)
    check_against_the_reference(rows, lam / "reference" / "lambda_modified.fasta")
    assert_no_specific_pair_amplifies(rows, sorted((lam / "comparison").iterdir()))
    for row in specific:  # only the planted random bases can hold a specific pair
        assert any(int(row["start"]) < end and int(row["end"]) > start for start, end in LAMBDA_INSERTIONS), row["id"]
    # one pair in each insertion's region: both regions were designed in
    assert {row["region"] for row in specific} == {"lambda_NEB3011_region_1", "lambda_NEB3011_region_2"}
    assert lambda_design["result"].stderr == ""
    assert "Top pairs" in lambda_design["result"].stdout


def test_lambda_outputs_agree_and_the_report_stands_alone(lambda_design):
    out, rows = lambda_design["out"], lambda_design["rows"]
    assert sorted(p.name for p in out.iterdir()) == sorted(
        [
            "regions.txt",
            "regions.fa",
            "regions.tsv",
            "regions.bed",
            "primers.tsv",
            "primers.bed",
            "products.tsv",
            "coverage.tsv",
            "order.tsv",
            "primers.fa",
            "report.html",
        ]
    )
    bed = [line.split("\t") for line in (out / "primers.bed").read_text().splitlines() if not line.startswith("#")]
    assert [(b[0], b[1], b[2], b[3], b[4]) for b in bed] == [
        (r["contig"], r["start"], r["end"], r["id"], "1000" if r["specific"] == "yes" else "0") for r in rows
    ]
    assert "0-based and half-open" in (out / "primers.tsv").read_text()
    page = (out / "report.html").read_text()
    for forbidden in ("<link", "src=", "href=", "url(", "@import", "fetch(", "XMLHttpRequest"):
        assert forbidden not in page
    assert page.count("<script>") == 1  # the track's zoom, inline
    assert page.count("<div class='track'") == 1  # lambda has one contig
    for row in rows:
        assert html.escape(row["id"]) in page
    assert "Counts per stage" in page and "Settings" in page


def test_the_order_sheet_lists_the_oligos_of_the_specific_pairs(lambda_design):
    out, rows = lambda_design["out"], lambda_design["rows"]
    specific = [row for row in rows if row["specific"] == "yes"]
    order = primer_table(out / "order.tsv")
    assert [(o["name"], o["sequence"], o["purpose"], o["pair"]) for o in order] == [
        (f"{row['name']}{suffix}", row[f"{side}_primer"], purpose, row["id"])
        for row in specific
        for suffix, side, purpose in (("_F", "left", "forward"), ("_R", "right", "reverse"))
    ]
    # Named after the reference's file, the region and the pair, as order forms take names.
    assert [row["name"] for row in specific] == [
        f"lambda_modified_r{row['region'].rsplit('_', 1)[1]}_p{row['id'].rsplit('_', 1)[1]}" for row in specific
    ]
    assert all(int(o["length"]) == len(o["sequence"]) for o in order)
    records = dict(read_fasta(out / "primers.fa"))
    assert {name.split()[0]: sequence for name, sequence in records.items()} == {
        o["name"]: o["sequence"] for o in order
    }


def test_secondary_structures_above_45_c_flag_a_pair(lambda_design):
    from norvane.model import STRUCTURE_TM_LIMIT
    from norvane.primer3_design import structure_tms

    # A palindromic primer pairs with itself and folds; the lambda example's primers do neither.
    palindrome = structure_tms("GCGCGAATTCGCGCGAATTCGCGC", "GTTTTCGGCGAACCCTATGC")
    assert palindrome["left_homodimer_tm"] > STRUCTURE_TM_LIMIT and palindrome["left_hairpin_tm"] > STRUCTURE_TM_LIMIT
    assert palindrome["right_homodimer_tm"] < STRUCTURE_TM_LIMIT
    for row in lambda_design["rows"]:
        above = [
            column.replace("_tm", "").replace("_", " ")
            for column in (
                "left_hairpin_tm",
                "right_hairpin_tm",
                "left_homodimer_tm",
                "right_homodimer_tm",
                "heterodimer_tm",
            )
            if float(row[column]) > STRUCTURE_TM_LIMIT
        ]
        flagged = [] if row["flags"] == "none" else [flag.rsplit(" ", 2)[0] for flag in row["flags"].split("; ")]
        assert flagged == above, row["id"]


def test_more_pairs_per_region_are_different_assays(tmp_path):
    """With --pairs-per-region 3, the pairs of one region share at most half of the shorter amplicon,
    and the 1,060-bp region of the first insertion holds three of them."""
    example = genome_set("lambda")
    out = tmp_path / "out"
    design(
        example / "reference" / "lambda_modified.fasta",
        example / "comparison",
        out,
        "--pairs-per-region",
        "3",
        "--pairs",
        "6",
    )
    rows = primer_table(out / "primers.tsv")
    by_region = {}
    for row in rows:
        by_region.setdefault(row["region"], []).append((int(row["start"]), int(row["end"]), row["id"]))
    assert len(by_region["lambda_NEB3011_region_1"]) == 3
    for region, amplicons in by_region.items():
        assert sorted(i for _, _, i in amplicons) == [f"{region}_pair_{n}" for n in range(1, len(amplicons) + 1)]
        for a, b in itertools.combinations(amplicons, 2):
            overlap = min(a[1], b[1]) - max(a[0], b[0])
            assert overlap <= min(a[1] - a[0], b[1] - b[0]) / 2, (a, b)


def test_a_broken_neighbour_is_left_out_of_every_stage_alike(lambda_design, tmp_path):
    """A neighbour that cannot be read gets one verdict: warned about once, left out of region
    discovery, the screening, the check and the in-silico PCR, and counted; the run gives what it
    gives without the file."""
    neighbours = tmp_path / "neighbours"
    neighbours.mkdir()
    for source in (lambda_design["lambda"] / "comparison").iterdir():
        os.symlink(source, neighbours / source.name)
    cut = neighbours / "cut.fa.gz"
    cut.write_bytes(gzip.compress(b">cut\n" + b"ACGT" * 5000)[:-20])
    out = tmp_path / "out"
    result = design(lambda_design["lambda"] / "reference" / "lambda_modified.fasta", neighbours, out)
    assert result.stderr.count(str(cut)) == 1 and "truncated gzip data" in result.stderr
    assert "1 genome file(s) could not be read and were left out of every stage" in result.stdout
    assert primer_table(out / "primers.tsv") == lambda_design["rows"]
    assert "cut.fa.gz: truncated gzip data" in (out / "report.html").read_text()
    products = (out / "products.tsv").read_text()
    assert "cut.fa.gz" not in products


def test_a_region_exclusive_on_one_strand_only_is_screened_out(tmp_path):
    """Compared on the forward strand only, the reverse-complemented 3 kb segment is exclusive by
    k-mers; the screening finds its copy in the neighbours and designs nothing in it."""
    lam = genome_set("lambda")
    design(lam / "reference" / "lambda_modified.fasta", lam / "comparison", tmp_path, "--forward-only")
    regions = [line.split("\t") for line in (tmp_path / "regions.tsv").read_text().splitlines()[2:]]
    (inverted,) = [name for _, start, end, _, name in regions if int(start) <= 9000 and int(end) >= 12000]
    rows = primer_table(tmp_path / "primers.tsv")
    assert rows and inverted not in {row["region"] for row in rows}
    page = (tmp_path / "report.html").read_text()
    assert re.search(r"screened out</td><td class=\"num\">1</td>", page)


def test_include_keeps_only_pairs_amplifying_every_inclusion_genome(tmp_path):
    """Inclusion genomes: the reference itself, and one holding only the 1 kb insertion's
    surroundings (gzip-compressed), so pairs in the 200 bp insertion must go."""
    lam = genome_set("lambda")
    reference = lam / "reference" / "lambda_modified.fasta"
    (sequence,) = dict(read_fasta(reference)).values()
    include = tmp_path / "include"
    include.mkdir()
    write_fasta(include / "whole.fa", ("whole", sequence))
    with gzip.open(include / "part.fna.gz", "wt") as packed:
        packed.write(f">part\n{sequence[19000:22000]}\n")
    out = tmp_path / "out"
    result = design(reference, lam / "comparison", out, "--include", include, "--pairs-per-region", "3")
    rows = primer_table(out / "primers.tsv")
    assert rows
    inclusion = [dict(read_fasta(path)) for path in sorted(include.iterdir())]
    for row in rows:
        for records in inclusion:
            assert any(
                (row["left_primer"], row["right_primer"]) == product[:2]
                for seq in records.values()
                for product in pcr_products(row["left_primer"], row["right_primer"], seq)
            ), row["id"]
    assert all(20000 - 100 <= int(row["start"]) < 21100 for row in rows)
    assert re.search(r"[1-9]\d* miss an inclusion genome", result.stdout)  # the 200 bp insertion's pairs
    # The final line, primers.tsv and the report count the same pairs.
    specific, designed, dropped, listed = map(
        int,
        re.search(
            r"(\d+) specific pair\(s\) of (\d+) designed \((\d+) dropped for a target or inclusion genome that does "
            r"not give their product, (\d+) in primers.tsv\)",
            result.stdout,
        ).groups(),
    )
    assert listed == len(rows) and designed == listed + dropped and dropped > 0
    assert specific == sum(row["specific"] == "yes" for row in rows)
    report = (out / "report.html").read_text()
    assert f'<td>Pairs designed</td><td class="num">{designed:,}</td>' in report
    assert f'<td>Specific pairs</td><td class="num">{specific:,}</td>' in report
    dropped_rows = re.findall(r'<tr><td><span class="id" title="lambda_NEB3011_region_\d+_pair_\d+">', report)
    assert len(dropped_rows) == dropped  # their table


@pytest.mark.parametrize(
    "change, options, kept, why",
    [
        ("insert 1000", [], False, "a product of 1,110 bp (designed 110 bp)"),  # an insertion in the amplicon
        ("insert 5", [], True, None),  # within the size tolerance
        ("insert 5", ["--size-tolerance", "4"], False, "a product of 115 bp (designed 110 bp)"),
        ("mismatch", [], False, "a product only with mismatches (1 in the left primer, 0 in the right)"),
        ("mismatch", ["--include-mismatches", "1"], True, None),
        ("delete", [], False, "no product"),
    ],
)
def test_an_inclusion_genome_must_give_the_designed_product(tmp_path, change, options, kept, why):
    """The reference, changed inside the amplicon of the pair designed in the 1 kb insertion
    (20,424-20,534, left primer GTTTTCGGCGAACCCTATGC), as the only inclusion genome."""
    lam = genome_set("lambda")
    reference = lam / "reference" / "lambda_modified.fasta"
    (sequence,) = dict(read_fasta(reference)).values()
    kind, _, count = change.partition(" ")
    changed = {
        "insert": lambda: sequence[:20480] + random_bases(int(count or 0), 9) + sequence[20480:],
        "mismatch": lambda: sequence[:20430] + ("A" if sequence[20430] != "A" else "C") + sequence[20431:],
        "delete": lambda: sequence[:20400] + sequence[20600:],
    }[kind]()
    include = tmp_path / "include"
    include.mkdir()
    write_fasta(include / "strain.fa", ("strain", changed))
    out = tmp_path / "out"
    result = design(reference, lam / "comparison", out, "--include", include, *options)
    pair = "lambda_NEB3011_region_1_pair_1"
    assert (pair in {row["id"] for row in primer_table(out / "primers.tsv")}) == kept
    page = html.unescape((out / "report.html").read_text())
    if not kept:
        assert f"strain.fa: {why}" in page
        assert "1 miss an inclusion genome" in result.stdout
    products = [p for p in primer_table(out / "products.tsv") if p["pair"] == pair]
    assert {p["genome_set"] for p in products} <= {"included", "target"}  # the reference is the target


def test_targets_exclude_more_genomes(tmp_path):
    """A target holding the 1 kb insertion makes every pair there non-specific."""
    lam = genome_set("lambda")
    reference = lam / "reference" / "lambda_modified.fasta"
    (sequence,) = dict(read_fasta(reference)).values()
    targets = tmp_path / "targets"
    targets.mkdir()
    (targets / "carrier.fasta").write_text(
        f">carrier\n{random_bases(500, 5)}{reverse_complement(sequence[19900:21100])}\n"
    )
    out = tmp_path / "out"
    design(reference, lam / "comparison", out, "--exclude", targets, "--pairs-per-region", "2")
    rows = primer_table(out / "primers.tsv")
    specific = [row for row in rows if row["specific"] == "yes"]
    assert specific and all(int(row["start"]) >= 34000 for row in specific)
    assert_no_specific_pair_amplifies(rows, [*sorted((lam / "comparison").iterdir()), targets / "carrier.fasta"])


@pytest.mark.parametrize(
    "genomes, reference, options, rejected",
    [
        # Pairs an amplicon check alone called specific, each with a product in a neighbour: 105 bp in
        # JKD6008 (one mismatch per primer, its copy 87.6 % identical); 90-93 bp in the four
        # neighbours; 2,638 bp in Gambia94/24, beyond the former 2,000-base window.
        ("saureus", "N315.fasta", [], {"region_849_pair_1": ("JKD6008.fasta", 105)}),
        (
            "hpylori",
            "G27.fasta",
            ["--pairs", "30"],
            {"region_160_pair_1": ("ELS37.fasta", 93), "region_1555_pair_1": ("Gambia94_24.fasta", 2638)},
        ),
    ],
)
def test_specific_pairs_hold_against_the_neighbours(tmp_path, genomes, reference, options, rejected):
    folder = genome_set(genomes)
    result = design(folder / "reference" / reference, folder / "comparison", tmp_path, *options)
    rows = primer_table(tmp_path / "primers.tsv")
    specific = [row for row in rows if row["specific"] == "yes"]
    assert len(specific) >= 10, result.stdout
    check_against_the_reference(rows, folder / "reference" / reference)
    assert_no_specific_pair_amplifies(rows, sorted((folder / "comparison").iterdir()))
    # The order sheet: short names an order form takes, unique, each oligo beside its pair's full id.
    order = primer_table(tmp_path / "order.tsv")
    assert [o["pair"] for o in order[::2]] == [row["id"] for row in specific]
    names = [o["name"] for o in order]
    assert len(set(names)) == len(names) and all(re.fullmatch(r"[A-Za-z0-9_-]{1,45}", name) for name in names)
    by_region = {row["id"].rsplit("_region_", 1)[1]: row for row in rows}
    products = primer_table(tmp_path / "products.tsv")
    for name, (genome, size) in rejected.items():
        row = by_region[name.removeprefix("region_")]
        assert row["specific"] == "no" and row["off_target_product"].startswith(genome), row
        assert any(p["pair"] == row["id"] and p["genome"].endswith(genome) and p["size"] == str(size) for p in products)
    # Ranked specific first, then single products first, then by margin ("none" first), then by
    # primer3's penalty.
    keys = [
        (
            row["specific"] != "yes",
            row["secondary_products"] != "0",
            row["margin"] != "none",
            -int(row["margin"]) if row["margin"] != "none" else 0,
            float(row["pair_penalty"]),
        )
        for row in rows
    ]
    assert keys == sorted(keys)
    # products.tsv holds every product in an excluded genome that primers.tsv counts, and the
    # reference's besides the designed one.
    for row in rows:
        mine = [p for p in products if p["pair"] == row["id"]]
        assert int(row["off_target_products"]) == sum(p["genome_set"] == "excluded" for p in mine)
        assert int(row["secondary_products"]) == sum(p["genome_set"] == "target" for p in mine) - 1


@pytest.fixture(scope="module")
def probe_design(tmp_path_factory):
    """The lambda example designed with --probe."""
    example = genome_set("lambda")
    reference = example / "reference" / "lambda_modified.fasta"
    out = tmp_path_factory.mktemp("probe") / "out"
    design(reference, example / "comparison", out, "--probe")
    return {
        "reference": reference,
        "comparison": example / "comparison",
        "rows": primer_table(out / "primers.tsv"),
        "order": primer_table(out / "order.tsv"),
    }


def test_a_probe_lies_inside_its_amplicon_and_follows_the_probe_rules(probe_design):
    (sequence,) = dict(read_fasta(probe_design["reference"])).values()
    specific = [row for row in probe_design["rows"] if row["specific"] == "yes"]
    assert specific
    for row in probe_design["rows"]:
        probe, start, end = row["probe"], int(row["probe_start"]), int(row["probe_end"])
        assert sequence[start:end] == probe and int(row["left_end"]) <= start and end <= int(row["right_start"])
        assert 18 <= len(probe) <= 30 and probe[0] != "G" and 30 <= float(row["probe_gc"]) <= 80
        assert 65 <= float(row["probe_tm"]) <= 70  # 5 to 10 C above the primers' optimum of 60 C
    assert [(o["name"], o["sequence"]) for o in probe_design["order"] if o["purpose"] == "probe"] == [
        (f"{row['name']}_P", row["probe"]) for row in specific
    ]


@pytest.mark.parametrize(
    "change, kept",
    [
        ("probe", False),  # one substitution in the middle of the probe's site
        ("amplicon", True),  # one between the probe and the right primer
        ("reverse", True),  # the whole genome reverse-complemented: the probe binds the other strand
    ],
)
def test_an_inclusion_genome_must_bind_the_probe_exactly(probe_design, tmp_path, change, kept):
    row = probe_design["rows"][0]
    (sequence,) = dict(read_fasta(probe_design["reference"])).values()
    at = (int(row["probe_start"]) + int(row["probe_end"])) // 2 if change == "probe" else int(row["probe_end"]) + 2
    assert change == "reverse" or at < int(row["right_start"])
    changed = (
        sequence if change == "reverse" else sequence[:at] + ("A" if sequence[at] != "A" else "C") + sequence[at + 1 :]
    )
    include = tmp_path / "include"
    include.mkdir()
    write_fasta(include / "strain.fa", ("strain", reverse_complement(changed) if change == "reverse" else changed))
    out = tmp_path / "out"
    design(probe_design["reference"], probe_design["comparison"], out, "--probe", "--include", include)
    ids = [r["id"] for r in primer_table(out / "primers.tsv")]
    assert (row["id"] in ids) == kept
    if not kept:
        assert "strain.fa: the probe does not bind the designed product exactly" in (out / "report.html").read_text()


def at_rich_lambda(path, gc):
    """The lambda example with its two planted insertions replaced by random bases of this GC share."""
    ((header, sequence),) = read_fasta(genome_set("lambda") / "reference" / "lambda_modified.fasta")
    rng = random.Random(5)
    for start, end in LAMBDA_INSERTIONS:
        bases = "".join(rng.choice("GC" if rng.random() < gc else "AT") for _ in range(end - start))
        sequence = sequence[:start] + bases + sequence[end:]
    return write_fasta(path, (header, sequence))


@pytest.mark.parametrize(
    "insertion_gc, options, specific, why",
    [
        (None, [], 1, "last probe search: considered"),  # the 200 bp insertion holds no probe
        (None, ["--product-size", "45-55"], 0, "the primers leave"),  # no room for 18 bases between them
        (0.35, [], 0, "low tm"),  # AT-rich insertions: no 30-mer reaches the probe's Tm
    ],
)
def test_regions_without_a_probe_are_named_with_why(tmp_path, insertion_gc, options, specific, why):
    """--probe where some or every region holds no probe: the run ends normally, the console says
    which regions lacked one and primer3's account of why, and the order sheet lists only the oligos
    of the specific pairs found."""
    example = genome_set("lambda")
    reference = example / "reference" / "lambda_modified.fasta"
    if insertion_gc is not None:
        reference = at_rich_lambda(tmp_path / "at_rich.fa", insertion_gc)
    out = tmp_path / "out"
    result = design(reference, example / "comparison", out, "--probe", *options)
    (said,) = [line for line in result.stdout.splitlines() if line.startswith("No probe fitted in")]
    assert f"No probe fitted in {2 - specific} region(s)" in said and why in said, said
    assert ("No specific pair found" in result.stdout) == (specific == 0)
    order = primer_table(out / "order.tsv")
    assert len(order) == 3 * specific and all(row["sequence"] for row in order)
    assert (out / "primers.fa").read_text().count(">") == 3 * specific
