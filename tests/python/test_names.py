"""Names a reader and an order form take: the short names of a design's oligos (letters, digits, '_'
and '-', unique within an order, the full pair id beside them) and the labels that tell genomes
apart in the report, on made-up names and on every real genome set."""

import pathlib
import re

import pytest

from conftest import genome_set
from norvane.model import CheckFinding, CheckTag, PrimerPair, Region
from norvane.report import genome_labels
from norvane.tables import contig_ids, contig_labels, write_order_sheet

ORDERABLE = re.compile(r"[A-Za-z0-9_-]+")
LONGEST_NAME = 45  # a file's part, a contig's, region 9999, pair 99 and the side
REAL_SETS = ("lambda", "hpylori", "saureus", "ecoli")


def headers(path):
    with open(path) as stream:
        return [line[1:].rstrip("\n") for line in stream if line.startswith(">")]


class Contig:
    def __init__(self, header):
        self.header = header


def order_of(tmp_path, reference, contig_headers, numbers):
    """order.tsv's rows for one specific pair with a probe per (contig, region number, pair number)
    of the reference, its contigs named as a design names them."""
    ids = contig_ids([Contig(header) for header in contig_headers])
    labels = contig_labels(pathlib.Path(reference), ids)
    pairs = []
    for index, (contig, label) in enumerate(zip(ids, labels)):
        for region_number, pair_number in numbers:
            region = Region(contig, index, region_number, 0, 100, "", contig_label=label)
            pair = PrimerPair("", region, "ACGT", "TTGC", 0, 4, 96, 100, 60, 60, 50, 50, 0.1, "", probe="CCGA")
            pair.check = CheckFinding(CheckTag.LOW_SIMILARITY, None, "", None, None)
            pair.numbered(pair_number)
            pairs.append(pair)
    write_order_sheet(pairs, tmp_path, ["test"])
    lines = [line.split("\t") for line in (tmp_path / "order.tsv").read_text().splitlines() if line[0] != "#"]
    rows = [dict(zip(lines[0], line)) for line in lines[1:]]
    assert [row["pair"] for row in rows] == [pair.id for pair in pairs for _ in range(3)]
    fasta = (tmp_path / "primers.fa").read_text().splitlines()
    assert [line.split()[::2] for line in fasta[::2]] == [[f">{row['name']}", row["pair"]] for row in rows]
    return rows


def assert_orderable(names):
    assert len(set(names)) == len(names), [name for name in names if names.count(name) > 1][:5]
    for name in names:
        assert ORDERABLE.fullmatch(name) and len(name) <= LONGEST_NAME, name


@pytest.mark.parametrize(
    "reference, contigs, first",
    [
        # One record: the file names the genome, not the accession of its header.
        ("N315.fasta", ["gi|29165615|ref|NC_002745.2| Staphylococcus aureus N315"], ["N315_r1_p1_F"]),
        ("COL.fna.GZ", ["NC_002951.2"], ["COL_r1_p1_F"]),
        ("my strain (v2.1).fa", ["x"], ["my_strain_v2_1_r1_p1_F"]),
        ("Escherichia_coli_K-12_substr._MG1655.fasta", ["x"], ["Escherichia_coli_r1_p1_F"]),
        ("\u00e9\u00e8.fa", ["x"], ["reference_r1_p1_F"]),  # nothing an order form takes is left
        ("plain", ["x"], ["plain_r1_p1_F"]),
        # Several records: the contig's own name when every one is a name as it is, else its number;
        # headers sharing a first word are told apart first.
        ("draft.fa", ["contig_1 len=100", "contig-2"], ["draft_contig_1_r1_p1_F", "draft_contig-2_r1_p1_F"]),
        ("draft.fa", ["chr A", "chr B"], ["draft_chr_r1_p1_F", "draft_chr_2_r1_p1_F"]),
        ("two.fa", ["chr.1", "chr_1"], ["two_c1_r1_p1_F", "two_c2_r1_p1_F"]),
        ("two.fa", ["NODE_1_length_5000_cov_3.2", "NODE_2"], ["two_c1_r1_p1_F", "two_c2_r1_p1_F"]),
        ("two.fa", ["", ""], ["two_contig_1_r1_p1_F", "two_contig_2_r1_p1_F"]),
    ],
)
def test_oligos_are_named_after_the_file_or_contig_region_pair_and_side(tmp_path, reference, contigs, first):
    rows = order_of(tmp_path, reference, contigs, [(1, 1), (12, 1), (1, 12)])
    assert_orderable([row["name"] for row in rows])
    assert [row["name"] for row in rows[::9]] == first
    stem = first[0].removesuffix("_r1_p1_F")
    assert [row["name"] for row in rows[:9]] == [
        f"{stem}_r{region}_p{pair}_{side}" for region, pair in [(1, 1), (12, 1), (1, 12)] for side in "FRP"
    ]
    assert [row["purpose"] for row in rows[:3]] == ["forward", "reverse", "probe"]


@pytest.mark.parametrize("name", REAL_SETS)
def test_every_real_genome_as_the_reference_names_oligos_an_order_form_takes(tmp_path, name):
    folder = genome_set(name)
    genomes = sorted(path for path in folder.glob("*/*") if path.is_file())
    assert genomes
    for index, genome in enumerate(genomes):
        out = tmp_path / str(index)
        out.mkdir()
        rows = order_of(out, genome, headers(genome), [(1, 1), (2, 1), (9999, 99)])
        assert_orderable([row["name"] for row in rows])


@pytest.mark.parametrize(
    "given, labels",
    [
        (  # what tells strains of one species apart; a header without a description: the file
            {
                "ref/N315.fasta": "gi|1|ref|NC_1| Staphylococcus aureus subsp. aureus N315 chromosome, complete genome",
                "n/COL.fasta": "gi|2|ref|NC_2| Staphylococcus aureus subsp. aureus COL chromosome, complete genome",
                "n/RF122.fa.gz": "gi|3|ref|NC_3| Staphylococcus aureus RF122, complete genome",
                "n/RN4220.fasta": "contig_1",
                "n/unknown.fna": "",
            },
            ["N315", "COL", "RF122", "RN4220", "unknown"],
        ),
        (  # files named by their assembly: what their descriptions do not share
            {
                "GCF_000013425.1_ASM1342v1_genomic.fna": "NC_007795.1 Staphylococcus aureus subsp. aureus NCTC 8325 "
                "chromosome, complete genome",
                "GCF_000012045.1_ASM1204v1_genomic.fna": "NC_002951.2 Staphylococcus aureus subsp. aureus COL "
                "chromosome, complete genome",
                "GCF_000009645.1_ASM964v1_genomic.fna": "NC_002745.2 Staphylococcus aureus subsp. aureus N315 "
                "chromosome, complete genome",
            },
            ["NCTC 8325", "COL", "N315"],
        ),
        (  # the same description twice: the file names; the same file name twice: folder and file
            {"a/x.fa": "r1 Escherichia coli", "b/y.fa": "r2 Escherichia coli", "c/y.fa": "", "d/y.fasta": ""},
            ["x", "b/y.fa", "c/y.fa", "d/y.fasta"],
        ),
        (  # one genome: every word of its description is its own, and its file name is shorter
            {"/data/El_Tor.fa": "acc Vibrio cholerae O1 biovar El Tor", "/data/long_name_of_a_file.fa": "acc V"},
            ["El_Tor", "V"],
        ),
    ],
)
def test_genome_labels_tell_the_genomes_apart(given, labels):
    assert list(genome_labels(given).values()) == labels


@pytest.mark.parametrize("name", REAL_SETS)
def test_the_genomes_of_every_real_set_get_distinct_short_labels(name):
    folder = genome_set(name)
    genomes = {str(path): headers(path)[0] for path in sorted(folder.glob("*/*")) if path.is_file()}
    labels = genome_labels(genomes)
    assert len(set(labels.values())) == len(labels)
    assert all(0 < len(label) <= 30 for label in labels.values()), labels
    if name == "saureus":
        assert sorted(labels.values()) == sorted(
            ["N315", "COL", "JKD6008", "NCTC8325", "RF122", "RN4220", "USA300_FPR3757"]
        )
