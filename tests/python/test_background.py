"""The background screen (--background, the host): genomes searched by the in-silico PCR only, where
no pair nor its probe with either primer may give a product; and the products a pair gives in its
targets besides the designed one. On the lambda example, with backgrounds built from its own
designed pairs."""

import html
import shutil

import pytest

from conftest import genome_set, random_bases, read_fasta, reverse_complement, run_norvane, write_fasta

pytestmark = pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")


def table(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def design(reference, neighbours, out, *options):
    result = run_norvane("design", reference, neighbours, "-o", out, "--threads", "2", *options)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture(scope="module")
def lambda_probes(tmp_path_factory):
    """The lambda example designed with probes, and its first specific pair."""
    example = genome_set("lambda")
    reference = example / "reference" / "lambda_modified.fasta"
    out = tmp_path_factory.mktemp("plain") / "out"
    design(reference, example / "comparison", out, "--probe")
    rows = table(out / "primers.tsv")
    pair = next(row for row in rows if row["specific"] == "yes")
    return {"reference": reference, "comparison": example / "comparison", "pair": pair, "rows": rows, "out": out}


def host(folder, name, *planted):
    """A background genome of random bases with each planted text inside, 5 kb apart; returns its path."""
    folder.mkdir(exist_ok=True)
    parts = [random_bases(5000, seed) + text for seed, text in enumerate(planted, start=len(name))]
    path = folder / name
    write_fasta(path, ("chr1 a host chromosome", "".join(parts) + random_bases(5000, 99)))
    return path


@pytest.mark.parametrize(
    "what, planted, oligos",
    [
        # A copy of the pair's amplicon: its probe gives a product with the right primer too.
        ("amplicon", lambda pair: pair["amplicon"], {("left", "right"), ("probe", "right")}),
        # The left primer facing the probe's reverse complement: the probe primes with the left primer.
        (
            "probe with left",
            lambda pair: pair["left_primer"] + random_bases(60, 7) + reverse_complement(pair["probe"]),
            {("left", "probe")},
        ),
    ],
)
def test_a_product_in_the_background_makes_a_pair_not_specific(lambda_probes, tmp_path, what, planted, oligos):
    pair = lambda_probes["pair"]
    background = tmp_path / "host"
    host(background, "host.fa", planted(pair))
    out = tmp_path / "out"
    result = design(lambda_probes["reference"], lambda_probes["comparison"], out, "--probe", "--background", background)
    rows = {row["id"]: row for row in table(out / "primers.tsv")}
    row = rows[pair["id"]]
    assert row["specific"] == "no" and int(row["background_products"]) >= 1, row
    assert row["off_target_product"].startswith("host.fa chr1:"), row
    # every other pair is as it was: the background holds none of their sites
    for other in lambda_probes["rows"]:
        if other["id"] != pair["id"]:
            assert rows[other["id"]]["specific"] == other["specific"]
            assert rows[other["id"]]["background_products"] == "0"
    products = [p for p in table(out / "products.tsv") if p["genome_set"] == "background"]
    assert products and all(p["pair"] == pair["id"] for p in products)
    assert {(p["forward_primer"], p["reverse_primer"]) for p in products} == oligos
    assert all(float(p["forward_tm"]) > 40 and float(p["reverse_tm"]) > 40 for p in products)
    coverage = [c for c in table(out / "coverage.tsv") if c["genome_set"] == "background"]
    assert len(coverage) == len(rows)  # every pair against the one background genome
    assert {c["id"] for c in coverage if c["products"] != "0"} == {pair["id"]}
    assert all(c["designed_product"] == "NA" for c in coverage)
    assert "1 in a background genome" in result.stdout
    page = html.unescape((out / "report.html").read_text())
    assert "background product(s)" in page and "host.fa" in page and "(background)" in page


def test_the_off_target_tm_tells_how_close_a_background_comes(lambda_probes, tmp_path):
    """An exact copy of the amplicon binds at the primers' own Tm; with mismatches in both primers the
    binding temperature drops, and primers.tsv gives the highest of the products'."""
    pair = lambda_probes["pair"]
    amplicon = pair["amplicon"]
    mutated = (
        amplicon[:5]
        + ("A" if amplicon[5] != "A" else "C")
        + amplicon[6:-6]
        + ("A" if amplicon[-6] != "A" else "C")
        + amplicon[-5:]
    )
    found = {}
    for name, planted in (("exact", amplicon), ("mismatched", mutated)):
        out = tmp_path / name
        design(
            lambda_probes["reference"],
            lambda_probes["comparison"],
            out,
            "--probe",
            "--background",
            host(tmp_path / f"host-{name}", "host.fa", planted),
        )
        row = next(r for r in table(out / "primers.tsv") if r["id"] == pair["id"])
        product = next(
            p for p in table(out / "products.tsv") if p["genome_set"] == "background" and p["forward_primer"] != "probe"
        )
        found[name] = (float(row["off_target_tm"]), product)
    exact_tm, exact = found["exact"]
    assert exact["forward_mismatches"] == exact["reverse_mismatches"] == "0"
    assert abs(exact_tm - min(float(pair["left_tm"]), float(pair["right_tm"]))) < 1.5
    mismatched_tm, mismatched = found["mismatched"]
    assert mismatched["forward_mismatches"] == mismatched["reverse_mismatches"] == "1"
    assert mismatched_tm < exact_tm - 2
    assert mismatched_tm == pytest.approx(
        min(float(mismatched["forward_tm"]), float(mismatched["reverse_tm"])), abs=0.01
    )


def test_a_second_product_in_a_target_is_counted_flagged_and_ranked_last(lambda_probes, tmp_path):
    """A target holding a second copy of a pair's amplicon gives two products: the pair keeps its
    verdict but counts one secondary product, is flagged, and ranks after the pairs without."""
    pair = lambda_probes["pair"]
    (sequence,) = dict(read_fasta(lambda_probes["reference"])).values()
    targets = tmp_path / "targets"
    targets.mkdir()
    shutil.copy(lambda_probes["reference"], targets / "reference.fasta")
    write_fasta(targets / "twice.fa", ("twice", sequence + random_bases(3000, 3) + pair["amplicon"]))
    out = tmp_path / "out"
    design(targets, lambda_probes["comparison"], out, "--probe", "--reference", targets / "reference.fasta")
    rows = table(out / "primers.tsv")
    row = next(r for r in rows if r["id"] == pair["id"])
    assert row["specific"] == "yes" and row["secondary_products"] == "1", row
    assert "1 secondary product(s) in 1 target/inclusion genome(s)" in row["flags"]
    specific = [r for r in rows if r["specific"] == "yes"]
    assert specific[-1]["id"] == pair["id"]  # below every specific pair with a single product
    assert all(r["secondary_products"] == "0" for r in specific[:-1])
    twice = [c for c in table(out / "coverage.tsv") if c["id"] == pair["id"] and c["genome"].endswith("twice.fa")]
    assert [(c["products"], c["designed_product"]) for c in twice] == [("2", "yes")]
    assert "1 secondary product(s)" in html.unescape((out / "report.html").read_text())


def test_a_single_reference_is_searched_as_the_target(lambda_probes):
    """Without a target group the reference is the target: every pair gives its designed product
    there, once, and coverage.tsv says so."""
    rows = lambda_probes["rows"]
    coverage = [c for c in table(lambda_probes["out"] / "coverage.tsv") if c["genome_set"] == "target"]
    assert [(c["id"], c["genome"], c["products"], c["designed_product"]) for c in coverage] == [
        (row["id"], str(lambda_probes["reference"]), "1", "yes") for row in rows
    ]
    assert all(row["secondary_products"] == "0" for row in rows)


def test_check_screens_candidates_against_the_background(lambda_probes, tmp_path):
    pair = lambda_probes["pair"]
    candidates = tmp_path / "candidates.tsv"
    candidates.write_text(
        "id\tsequence\tleft_primer\tright_primer\tprobe\n"
        f"hit\t{pair['amplicon']}\t{pair['left_primer']}\t{pair['right_primer']}\t{pair['probe']}\n"
    )
    background = host(tmp_path / "host", "host.fa", pair["amplicon"])
    results = tmp_path / "results.tsv"
    base = ["check", candidates, lambda_probes["comparison"], "-o", results, "--threads", "2"]
    plain = run_norvane(*base)
    assert plain.returncode == 0, plain.stderr
    assert "background_products" not in results.read_text()
    screened = run_norvane(*base, "--background", background)
    assert screened.returncode == 0, screened.stderr
    (row,) = table(results)
    # the pair's product and its probe's with the right primer
    assert row["specific"] == "no" and row["background_products"] == "2"
    assert row["background_product"].startswith("host.fa chr1:") and float(row["background_tm"]) > 50
    neighbour = next(lambda_probes["comparison"].iterdir())
    refused = run_norvane(*base, "--background", neighbour)
    assert refused.returncode == 2
    assert f"background genome '{neighbour}' is also a genome of the targets folder" in refused.stderr


@pytest.mark.parametrize(
    "where, status, fragment",
    [
        ("neighbour", 2, "background genome '{path}' is also a neighbour"),
        ("reference", 2, "background genome '{path}' is also a target"),
        ("empty folder", 1, "background folder '{path}' holds no genome files"),
        ("missing", 1, "background genome '{path}' does not exist"),
    ],
)
def test_a_background_that_cannot_serve_is_refused(lambda_probes, tmp_path, where, status, fragment):
    path = {
        "neighbour": next(lambda_probes["comparison"].iterdir()),
        "reference": lambda_probes["reference"],
        "empty folder": tmp_path / "empty",
        "missing": tmp_path / "nothing.fa",
    }[where]
    if where == "empty folder":
        path.mkdir()
    out = tmp_path / "out"
    result = run_norvane(
        "design", lambda_probes["reference"], lambda_probes["comparison"], "-o", out, "--background", path
    )
    assert result.returncode == status, result.stderr
    assert fragment.format(path=path) in result.stderr
    assert not out.exists()


def test_a_corrupt_background_ends_the_run_naming_it(lambda_probes, tmp_path):
    """A background that cannot be read is not left out: a screen that skipped the host would call
    pairs specific that were never screened."""
    background = tmp_path / "host.fa.gz"
    background.write_bytes(b"\x1f\x8b\x08\x00" + bytes(range(200)))
    out = tmp_path / "out"
    result = run_norvane(
        "design", lambda_probes["reference"], lambda_probes["comparison"], "-o", out, "--background", background
    )
    assert result.returncode == 1
    assert str(background) in result.stderr and "internal error" not in result.stderr
    assert not out.exists()
