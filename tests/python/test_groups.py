"""A folder of target genomes on the command line: regions that the quorum of targets holds and no
neighbour does (judged by jellyfish's k-mer counts), pairs kept when the quorum of targets gives
their designed product (judged by ipcress), the reference chosen from sketches, and bad input."""

import fractions
import gzip
import math
import os
import random
import re
import shutil
import subprocess

import pytest

from conftest import (
    core_group,
    genome_set,
    plain_core_regions,
    read_fasta,
    reverse_complement,
    run_norvane,
    write_fasta,
)
from norvane.genomes import ArgumentError
from norvane.group import choose_reference, required_count, target_group
from pcr_oracles import ipcress_products

ISLAND = 1000  # bases of each island of core_group


def lambda_backbone():
    ((_, backbone),) = read_fasta(genome_set("lambda") / "reference" / "lambda_modified.fasta")
    return backbone


@pytest.fixture(scope="module")
def group(tmp_path_factory):
    """Ten targets sharing three islands (the last lacks the second), and two neighbours."""
    return core_group(tmp_path_factory.mktemp("group"), lambda_backbone())


def table(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def plain_copy(path, folder):
    """The genome as a plain FASTA file (the oracles read no gzip); the path itself when plain."""
    if not str(path).endswith(".gz"):
        return path
    copy = folder / path.name[: -len(".gz")]
    copy.write_bytes(gzip.decompress(path.read_bytes()))
    return copy


def jellyfish_kmers(scratch):
    """kmers_of for plain_core_regions: the canonical 31-mers jellyfish counts in a genome, in both
    orientations."""

    def kmers_of(path):
        counts = scratch / "counts.jf"
        subprocess.run(
            ["jellyfish", "count", "-m", "31", "-C", "-s", "1M", "-t", "2", "-o", counts, plain_copy(path, scratch)],
            check=True,
        )
        dump = subprocess.run(["jellyfish", "dump", "-c", counts], check=True, capture_output=True, text=True)
        canonical = {line.split()[0] for line in dump.stdout.splitlines()}
        return canonical | {reverse_complement(kmer) for kmer in canonical}

    return kmers_of


@pytest.mark.skipif(shutil.which("jellyfish") is None, reason="jellyfish not installed")
@pytest.mark.parametrize("quorum, second_island_kept", [("1.0", False), ("0.8", True)])
def test_group_regions_are_what_the_quorum_of_targets_holds(group, tmp_path, quorum, second_island_kept):
    reference = group["targets"] / "t0.fa"
    out = tmp_path / "out"
    result = run_norvane(
        "regions",
        group["targets"],
        group["neighbours"],
        "-o",
        out,
        "--reference",
        reference,
        "--quorum",
        quorum,
        "--threads",
        "2",
    )
    assert result.returncode == 0, result.stderr
    expected = plain_core_regions(
        reference,
        group["targets"],
        group["neighbours"],
        31,
        fractions.Fraction(quorum),
        100,
        True,
        kmers_of=jellyfish_kmers(tmp_path),
    )
    found = [(row["contig"], int(row["start"]), int(row["end"])) for row in table(out / "regions.tsv")]
    assert found == [("target0", start, end) for _, regions in expected for start, end in regions]
    island = group["islands"][1]  # t0 has the reference's coordinates: substitutions only
    assert any(start <= island[0] and island[1] <= end for _, start, end in found) == second_island_kept
    required = 10 if quorum == "1.0" else 8
    assert f"at least {required} of the 10 targets (quorum {quorum})" in result.stdout


@pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")
def test_a_pair_is_kept_when_the_quorum_of_targets_gives_its_product(group, tmp_path):
    out = tmp_path / "out"
    result = run_norvane(
        "design",
        group["targets"],
        group["neighbours"],
        "-o",
        out,
        "--reference",
        group["targets"] / "t0.fa",
        "--quorum",
        "0.8",
        "--pairs",
        "12",
        "--threads",
        "2",
    )
    assert result.returncode == 0, result.stderr
    kept, coverage = table(out / "primers.tsv"), table(out / "coverage.tsv")
    assert kept
    # Every designed pair's designed product in every target, as ipcress finds exact products.
    pairs = sorted({(row["id"], row["left_primer"], row["right_primer"]) for row in kept})
    designed_ids = {row["id"] for row in coverage}
    assert {pair_id for pair_id, _, _ in pairs} <= designed_ids
    sizes = {row["id"]: int(row["product_size"]) for row in kept}
    targets = sorted(group["targets"].iterdir())
    plain = {str(plain_copy(path, tmp_path)): str(path) for path in targets}
    found = ipcress_products(pairs, list(plain), 0, 3000)
    gives = {
        (p.pair_id, plain[p.file])
        for p in found
        if p.forward_role != p.reverse_role and abs((p.end - p.start) - sizes[p.pair_id]) <= 10
    }
    for row in coverage:
        if row["id"] in sizes and row["genome_set"] == "target":
            assert (row["designed_product"] == "yes") == ((row["id"], row["genome"]) in gives), row
    # The table's count of targets agrees, every kept pair reaches 8 of 10, and the pair in the
    # second island names the target that lacks it.
    island = group["islands"][1]
    assert any(int(row["start"]) < island[1] and island[0] < int(row["end"]) for row in kept)
    for row in kept:
        hits = sum(
            1
            for c in coverage
            if c["id"] == row["id"] and c["genome_set"] == "target" and c["designed_product"] == "yes"
        )
        count, *missed = row["targets"].split("; ")
        assert count == f"{hits} of 10" and hits >= 8, row["targets"]
        if int(row["start"]) < island[1] and island[0] < int(row["end"]):
            assert "t9.fa: no product" in missed
    # The report's coverage map: a green cell exactly where a target gives the designed product.
    report = (out / "report.html").read_text()
    map_section = report.split("<h2>Coverage</h2>")[1].split("<h2>")[0]
    green = re.findall(r'fill="#31a354"><title>\S+ \((\S+)\) in (\S+): designed', map_section)
    expected = [
        (row["id"], os.path.basename(row["genome"]))
        for row in coverage
        if row["genome_set"] == "target" and row["designed_product"] == "yes"
    ]
    assert green and sorted(green) == sorted(expected)


def test_the_reference_is_the_target_holding_most_of_what_the_quorum_shares():
    # b holds everything the quorum (2 of 3) shares; a and c miss some.
    sketches = [[1, 2, 3, 9], [1, 2, 3, 4, 5], [4, 5, 7]]
    assert choose_reference(["a", "b", "c"], sketches, 2 / 3) == ("b", 5, 5)
    # With all of them required, each holds the shared k-mers: the one sharing most with the others
    # wins (b and c share 3, a shares its 8 with nobody), and the first among complete equals.
    sketches = [[1, 2, 8], [1, 2, 3], [1, 2, 3]]
    assert choose_reference(["a", "b", "c"], sketches, 1.0) == ("b", 2, 2)
    assert choose_reference(["a", "b"], [[1, 2], [2, 1]], 1.0) == ("a", 2, 2)
    assert [required_count(q, n) for q, n in [(1.0, 10), (0.8, 10), (0.7, 10), (0.01, 10), (0.5, 3), (1.0, 0)]] == [
        10,
        8,
        7,
        1,
        2,
        0,
    ]


def test_the_quorum_count_is_exact_for_quorums_as_people_write_them():
    """required_count is region discovery's own rule: for every quorum k/m and every decimal quorum
    of one or two digits, as a float, and any number of genomes, it is the exact ceil(quorum x n) of
    the fraction meant, at least 1 and at most n, whatever the binary rounding of the float."""
    meant = {fractions.Fraction(k, m): k / m for m in range(1, 13) for k in range(1, m + 1)}
    meant.update({fractions.Fraction(f"0.{d:02}"): float(f"0.{d:02}") for d in range(1, 100)})
    for n in [*range(0, 201), 999, 10**6]:
        for exact, quorum in meant.items():
            expected = 0 if n == 0 else max(math.ceil(exact * n), 1)
            assert required_count(quorum, n) == expected, (exact, n)
    for quorum in (0.0, -0.5, 1.0000001, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="a quorum must lie above 0 and at most 1"):
            required_count(quorum, 10)


def test_the_reference_is_chosen_from_sketches(group, tmp_path):
    """The target that lacks an island the quorum shares is never chosen, even when it comes first;
    among the others, the one sharing most with the rest."""
    ordered = tmp_path / "ordered"
    ordered.mkdir()
    sources = sorted(group["targets"].iterdir())
    os.symlink(group["targets"] / "t9.fa", ordered / "a.fa")
    for letter, source in zip("bcdefghij", [s for s in sources if s.name != "t9.fa"]):
        os.symlink(source, ordered / (letter + "".join(source.suffixes)))
    result = run_norvane("regions", ordered, group["neighbours"], "-o", tmp_path / "out", "--quorum", "0.8")
    assert result.returncode == 0, result.stderr
    assert "Choosing the reference among 10 target genome(s)" in result.stdout
    chosen = result.stdout.split("Done. reference ")[1].split(" (it holds ")[0]
    assert chosen != "a.fa" and chosen in [path.name for path in ordered.iterdir()]


@pytest.mark.parametrize(
    "arguments, status, fragment",
    [
        (["--quorum", "0"], 2, "--quorum"),
        (["--quorum", "1.5"], 2, "--quorum"),
        (["--quorum", "nan"], 2, "--quorum"),
        (["--reference", "{neighbours}/backbone.fa"], 2, "is not one of the genomes of"),
    ],
)
def test_bad_group_arguments_are_one_error_line(group, tmp_path, arguments, status, fragment):
    arguments = [a.format(neighbours=group["neighbours"]) for a in arguments]
    result = run_norvane("regions", group["targets"], group["neighbours"], "-o", tmp_path / "out", *arguments)
    assert result.returncode == status, result.stderr
    assert len(result.stderr.splitlines()) == 1 and fragment in result.stderr
    assert not (tmp_path / "out").exists()


def test_the_group_rules_name_the_argument_at_fault(tmp_path):
    """The input rules of a target group, without the command line: each refusal names the argument
    the usage line shows, which the command turns into a usage error (status 2)."""
    targets, neighbours = tmp_path / "targets", tmp_path / "neighbours"
    targets.mkdir()
    neighbours.mkdir()
    for name in ("a.fa", "b.fa"):
        write_fasta(targets / name, (name, "ACGTACGT"))
    (neighbours / "n.fa").write_text(">n\nACGT\n")
    (tmp_path / "empty.fa").write_text("")
    os.symlink(targets / "a.fa", tmp_path / "a_link.fa")
    cases = [
        ((targets / "a.fa", None, 0.5, []), "'TARGETS'", "--quorum needs a folder of target genomes"),
        ((targets / "a.fa", targets / "b.fa", None, []), "'TARGETS'", "--reference needs a folder of target genomes"),
        ((tmp_path / "empty.fa", None, None, []), "'REFERENCE'", "is empty"),
        ((targets / "a.fa", None, None, [tmp_path / "a_link.fa"]), "'REFERENCE'", "is in the neighbours folder"),
        ((targets, None, None, [tmp_path / "a_link.fa"]), "'TARGETS'", "is also a neighbour"),
        ((targets, neighbours / "n.fa", None, []), "'--reference'", "is not one of the genomes of"),
    ]
    for arguments, argument, fragment in cases:
        with pytest.raises(ArgumentError, match=fragment) as refused:
            target_group(*arguments)
        assert refused.value.argument == argument, fragment
    # --reference names a target through another path to it: that genome is the reference.
    chosen = target_group(targets, tmp_path / "a_link.fa", 0.5, [neighbours / "n.fa"])
    assert chosen.reference == targets / "a.fa" and chosen.required == 1


def test_group_folders_that_cannot_serve_are_refused(group, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    result = run_norvane("design", empty, group["neighbours"], "-o", tmp_path / "out")
    assert result.returncode == 1 and "holds no genome files" in result.stderr
    overlapping = tmp_path / "overlapping"
    overlapping.mkdir()
    os.symlink(group["neighbours"] / "backbone.fa", overlapping / "b.fa")
    (overlapping / "t.fa").write_text(">t\nACGT\n")
    result = run_norvane("design", overlapping, group["neighbours"], "-o", tmp_path / "out")
    assert result.returncode == 2 and "target genome" in result.stderr and "b.fa" in result.stderr
    result = run_norvane("regions", group["reference"], group["neighbours"], "-o", tmp_path / "out", "--quorum", "0.5")
    assert result.returncode == 2 and "--quorum needs a folder of target genomes" in result.stderr
    assert not (tmp_path / "out").exists()


def test_a_folder_of_one_genome_is_that_reference(group, tmp_path):
    single = tmp_path / "single"
    single.mkdir()
    os.symlink(group["reference"], single / "only.fa")
    as_file = run_norvane("regions", group["reference"], group["neighbours"], "-o", tmp_path / "file")
    as_folder = run_norvane("regions", single, group["neighbours"], "-o", tmp_path / "folder")
    assert as_file.returncode == as_folder.returncode == 0, as_folder.stderr
    assert (tmp_path / "file" / "regions.tsv").read_text() == (tmp_path / "folder" / "regions.tsv").read_text()
    assert "Keeping core k-mers" not in as_folder.stdout


def cut_gzip(path):
    """A gzip-compressed genome cut short: it cannot be read."""
    path.write_bytes(gzip.compress(f">{path.name}\n".encode() + b"ACGT" * 5000)[:-20])


def target_folder(group, tmp_path, case):
    """A folder of links to targets t0, t1 and t9 of the group (t9 lacks the second island), and
    beside them what the case adds."""
    targets = tmp_path / "targets"
    targets.mkdir()
    if case != "all unreadable":
        for name in ("t0.fa", "t1.fa", "t9.fa"):
            os.symlink(group["targets"] / name, targets / name)
    if case in ("unreadable", "all unreadable"):
        cut_gzip(targets / "cut.fa.gz")
    if case == "all unreadable":
        cut_gzip(targets / "cut2.fa.gz")
    if case == "linked":
        os.symlink(targets / "t1.fa", tmp_path / "link_to_t1.fa")
    if case == "twice":
        os.symlink("t9.fa", targets / "t9_link.fa")
        shutil.copy(group["targets"] / "t9.fa", targets / "t9_copy.fa")
    return targets


@pytest.mark.parametrize(
    "command, case, arguments, status, said",
    [
        # A target that cannot be read is left out, and the quorum counts the others (0.6 of 3: 2).
        *(
            (command, "unreadable", ["--quorum", "0.6", *reference], 0, "at least 2 of the 3 targets that can be read")
            for command in ("regions", "design")
            for reference in ([], ["--reference", "{targets}/t0.fa"])
        ),
        (
            "regions",
            "all unreadable",
            [],
            1,
            "no target genome of '{targets}' can be read: 'cut.fa.gz': truncated gzip data; 'cut2.fa.gz': truncated",
        ),
        ("regions", "all unreadable", ["--reference", "{targets}/cut.fa.gz"], 1, "truncated gzip data"),
        ("regions", "linked", ["--reference", "{tmp}/link_to_t1.fa"], 0, "reference t1.fa (named by --reference)"),
        ("regions", "linked", ["--reference", "{targets}/../targets/t1.fa"], 0, "reference t1.fa (named by"),
        ("regions", "linked", ["--reference", "{tmp}/nowhere/../targets/t1.fa"], 1, "t1.fa' does not exist"),
        # A link to and a copy of t9 count once: 0.6 of 3 distinct genomes is 2, and the second
        # island, which t0 and t1 hold, stays a region.
        ("regions", "twice", ["--quorum", "0.6", "--reference", "{targets}/t0.fa"], 0, "at least 2 of the 3 targets ("),
        ("regions", "twice", ["--quorum", "0.6"], 0, "at least 2 of the 3 targets ("),
        ("regions", "linked", ["--quorum", "1e-300"], 0, "at least 1 of the 3 targets (quorum 1e-300)"),
    ],
)
def test_target_folders_count_the_genomes_they_hold(group, tmp_path, command, case, arguments, status, said):
    targets = target_folder(group, tmp_path, case)
    arguments = [a.format(targets=targets, tmp=tmp_path) for a in arguments]
    out = tmp_path / "out"
    result = run_norvane(command, targets, group["neighbours"], "-o", out, "--threads", "2", *arguments)
    assert result.returncode == status, result.stderr
    said = said.format(targets=targets)
    if status:
        assert len(result.stderr.splitlines()) == 1 and said in result.stderr, result.stderr
        assert not out.exists()
        return
    assert said in result.stdout, result.stdout
    if case == "unreadable":  # warned of once, with why: by the sketches, or by region discovery
        (warning,) = [line for line in (result.stdout + result.stderr).splitlines() if "cut.fa.gz" in line]
        assert "truncated gzip data" in warning
    if command == "design":
        assert "1 genome file(s) could not be read and were left out of every stage" in result.stdout
        coverage = table(out / "coverage.tsv")
        assert {os.path.basename(row["genome"]) for row in coverage if row["genome_set"] == "target"} == {
            "t0.fa",
            "t1.fa",
            "t9.fa",
        }
    if case == "twice":
        lines = [line.strip() for line in result.stdout.splitlines() if "WARNING" in line]
        assert lines == [
            f"WARNING target '{targets}/t9_copy.fa' is a copy of '{targets}/t9.fa': the genome counts once",
            f"WARNING target '{targets}/t9_link.fa' is a link to '{targets}/t9.fa': the genome counts once",
        ]
        island = group["islands"][1]
        regions = [(int(row["start"]), int(row["end"])) for row in table(out / "regions.tsv")]
        assert "--reference" not in arguments or any(s <= island[0] and island[1] <= e for s, e in regions)
    assert not [path.name for path in out.iterdir() if path.name.startswith(".norvane-links-")]


@pytest.fixture(scope="module")
def saureus_group(tmp_path_factory):
    """The seven real S. aureus strains as targets, and neighbours made from N315 without four
    stretches of 3 kb (and with 1 % substitutions)."""
    sets = genome_set("saureus")
    folder = tmp_path_factory.mktemp("saureus")
    targets = folder / "targets"
    targets.mkdir()
    for genome in [*(sets / "reference").iterdir(), *(sets / "comparison").iterdir()]:
        os.symlink(genome, targets / genome.name)
    ((_, n315),) = read_fasta(sets / "reference" / "N315.fasta")
    cuts = [int(len(n315) * fraction) for fraction in (0.1, 0.3, 0.55, 0.8)]
    removed = [(cut, cut + 3000) for cut in cuts]
    neighbours = folder / "neighbours"
    neighbours.mkdir()
    for seed in (1, 2):
        rng = random.Random(seed)
        kept = "".join(n315[start:end] for start, end in zip([0] + [e for _, e in removed], [*cuts, len(n315)]))
        bases = [rng.choice("ACGT".replace(b, "")) if rng.random() < 0.01 else b for b in kept]
        write_fasta(neighbours / f"n{seed}.fa", (f"n{seed}", "".join(bases)))
    return {"targets": targets, "neighbours": neighbours, "stretches": [n315[start:end] for start, end in removed]}


def test_the_saureus_strains_as_one_group_still_yield_pairs(saureus_group, tmp_path):
    """Pairs sit in the stretches the neighbours lack and amplify all seven strains."""
    targets, neighbours = saureus_group["targets"], saureus_group["neighbours"]
    out = tmp_path / "out"
    result = run_norvane("design", targets, neighbours, "-o", out, "--pairs", "3", "--threads", "2")
    assert result.returncode == 0, result.stderr
    assert "Choosing the reference among 7 target genome(s)" in result.stdout
    specific = [row for row in table(out / "primers.tsv") if row["specific"] == "yes"]
    assert len(specific) >= 3  # design stops after the batch that reaches them
    texts = [sequence for path in neighbours.iterdir() for _, sequence in read_fasta(path)]
    for row in specific:
        assert row["targets"] == "7 of 7"
        amplicon = row["amplicon"].upper()
        assert not any(amplicon in text or reverse_complement(amplicon) in text for text in texts), row["id"]
        # The amplicon comes from one of the stretches the neighbours lack (N315's copy may differ in
        # a few bases when another strain is the reference: its primers must sit there).
        assert any(
            row["left_primer"] in stretch or reverse_complement(row["right_primer"]) in stretch
            for stretch in saureus_group["stretches"]
        ), row["id"]


@pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")
def test_probes_bind_every_saureus_strain_exactly(saureus_group, tmp_path):
    """Each kept pair's probe binds every target's product exactly, as ipcress finds it: the probe
    searched with the right primer gives a product inside the pair's that shares the right primer's
    end."""
    targets = saureus_group["targets"]
    out = tmp_path / "out"
    result = run_norvane(
        "design", targets, saureus_group["neighbours"], "-o", out, "--pairs", "2", "--probe", "--threads", "2"
    )
    assert result.returncode == 0, result.stderr
    specific = [row for row in table(out / "primers.tsv") if row["specific"] == "yes"]
    assert specific and all(row["targets"] == "7 of 7" for row in specific)
    oligos = [(row["id"], row["left_primer"], row["right_primer"]) for row in specific]
    oligos += [(row["id"] + " probe", row["probe"], row["right_primer"]) for row in specific]
    genomes = sorted(str(path) for path in targets.iterdir())
    # Exact sites only: a site holding another letter than A, C, G, T binds in neither program.
    found = ipcress_products(oligos, genomes, 0, 3000, allow_ambiguous_bases=True)
    found = [p for p in found if p.forward_role != p.reverse_role]
    for row in specific:
        assert 18 <= len(row["probe"]) <= 30 and row["probe"][0] != "G", row
        for genome in genomes:
            products = {(p.start, p.end) for p in found if p.pair_id == row["id"] and p.file == genome}
            probed = {(p.start, p.end) for p in found if p.pair_id == row["id"] + " probe" and p.file == genome}
            # On the forward strand the probe's product ends where the pair's does; else it starts there.
            assert any(
                (start < p_start and p_end == end) or (start == p_start and p_end < end)
                for start, end in products
                for p_start, p_end in probed
            ), (row["id"], genome)
