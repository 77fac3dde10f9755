"""find_pcr_products from Python and the `norvane pcr` command: products with their mismatches on small
planted genomes, the same products as two independent in-silico PCR programs on planted and real
genomes, the failures a caller meets, and the command's table."""

import gzip
import os
import random
import shutil
import threading

import pytest

from conftest import genome_set, random_bases, reverse_complement, run_norvane, write_fasta
from norvane.kmer_extractor import PcrPair, PcrProduct, find_pcr_products
from pcr_oracles import (
    MAX_PRODUCT,
    Genome,
    Product,
    degenerate_case,
    ipcress_products,
    perfect_3prime_products,
    planted_case,
    primersearch_products,
    read_records,
    reference_products,
)

needs_ipcress = pytest.mark.skipif(shutil.which("ipcress") is None, reason="ipcress (Debian exonerate) not installed")
needs_primersearch = pytest.mark.skipif(
    shutil.which("primersearch") is None, reason="primersearch (Debian emboss) not installed"
)

LEFT, RIGHT = "ACGTTGCAAGCTTGACCTGA", "TTGACCGGTAAGCTAGCATG"


def mutate(primer, distances):
    """The primer with a substitution at each distance from its 3' end."""
    bases = list(primer)
    for distance in distances:
        at = len(bases) - 1 - distance
        bases[at] = "A" if bases[at] != "A" else "C"
    return "".join(bases)


def fields(product):
    return (
        product.pair_index,
        product.record_index,
        product.record,
        product.start,
        product.end,
        product.forward_primer,
        product.forward_mismatches,
        product.reverse_primer,
        product.reverse_mismatches,
    )


@pytest.fixture
def planted(tmp_path):
    """A genome of two records. The first holds a product of the pair with one mismatch in the left
    primer, and the same amplicon on the reverse strand downstream, so that the left primer's two
    sites face each other too. The second holds the left primer at both ends, then a right primer
    site whose only mismatch lies in its 3'-terminal bases."""
    gap = random_bases(150, 1)
    first = (
        random_bases(40, 2)
        + mutate(LEFT, [7])
        + gap
        + reverse_complement(RIGHT)
        + random_bases(60, 3)
        + RIGHT
        + reverse_complement(gap)
        + reverse_complement(LEFT).lower()
        + random_bases(40, 4)
    )
    second = (
        random_bases(30, 5)
        + LEFT
        + random_bases(100, 6)
        + reverse_complement(LEFT)
        + random_bases(20, 7)
        + reverse_complement(mutate(RIGHT, [1]))
    )
    genome = tmp_path / "genome.fa"
    write_fasta(genome, ("first record", first), ("second", second))
    return {"path": str(genome), "first": first, "second": second, "gap": len(gap)}


def test_products_with_their_mismatches_on_both_strands(planted):
    products = find_pcr_products([PcrPair("p", LEFT, RIGHT)], [planted["path"]], num_threads=2)
    assert all(type(p) is PcrProduct for p in products)
    amplicon = 20 + planted["gap"] + 20
    reverse_start = 40 + amplicon + 60
    assert [fields(p) for p in products] == [
        (0, 0, "first record", 40, 40 + amplicon, "left", (7,), "right", ()),
        (0, 0, "first record", 40, reverse_start + amplicon, "left", (7,), "left", ()),
        (0, 0, "first record", reverse_start, reverse_start + amplicon, "right", (), "left", ()),
        (0, 1, "second", 30, 30 + 20 + 100 + 20, "left", (), "left", ()),
    ]
    assert {p.file for p in products} == {planted["path"]}
    text = planted["first"]
    assert text[40 : 40 + 20] == mutate(LEFT, [7])  # the coordinates are those of the record


@pytest.mark.parametrize(
    "rule, kept",
    [
        ({}, 4),
        ({"max_mismatches": 0}, 2),  # the products of the left site with one mismatch go
        ({"perfect_3prime": 8}, 2),  # the mismatch 7 bases from the 3' end falls inside the exact end
        ({"perfect_3prime": 0}, 5),  # the right site with a mismatch 1 base from the 3' end now binds
        ({"max_product": 139}, 0),  # one base shorter than the shortest product
        ({"max_product": 140}, 1),  # the second record's 140 bases
        ({"max_product": 190}, 3),  # and the two amplicons of 190 bases
    ],
)
def test_the_rule_decides_which_sites_bind(planted, rule, kept):
    assert len(find_pcr_products([PcrPair("p", LEFT, RIGHT)], [planted["path"]], **rule)) == kept


def test_each_site_reads_the_genome_as_its_primer_does(tmp_path):
    """The planted case of the oracles (sites with 0 to 3 mismatches on both strands, a soft-masked
    record) and a record whose sites hold an N, an n and an R: each product's site texts are the
    genome's bases sliced at its sites, upper-cased, the reverse one reverse-complemented (codes
    too), and differ from their primers exactly at the product's mismatches."""
    pairs, files = planted_case(tmp_path, 4)
    (_, left, right), _ = pairs
    odd = list(random_bases(60, 8) + left + random_bases(100, 9) + reverse_complement(right) + random_bases(60, 10))
    odd[60 + 3], odd[60 + 9] = "N", "n"  # in the left site, 16 and 10 bases from its 3' end
    odd[60 + 20 + 100 + 12] = "R"  # in the right site, 12 bases from its 3' end
    write_fasta(tmp_path / "odd.fa", ("odd", "".join(odd)))
    files.append(tmp_path / "odd.fa")
    products = find_pcr_products([PcrPair(*pair) for pair in pairs], [str(f) for f in files], perfect_3prime=0)
    texts = {(str(f), i): text for f in files for i, (_, text) in enumerate(read_records(f))}
    for p in products:
        text = texts[p.file, p.record_index]
        _, left, right = pairs[p.pair_index]
        forward = left if p.forward_primer == "left" else right
        reverse = left if p.reverse_primer == "left" else right
        assert p.forward_site == text[p.start : p.start + len(forward)].upper()
        assert p.reverse_site == reverse_complement(text[p.end - len(reverse) : p.end].upper())
        for site, primer, mismatches in (
            (p.forward_site, forward, p.forward_mismatches),
            (p.reverse_site, reverse, p.reverse_mismatches),
        ):
            assert (
                tuple(sorted(len(primer) - 1 - i for i, (a, b) in enumerate(zip(site, primer)) if a != b)) == mismatches
            )
    odd_product = next(p for p in products if p.record == "odd" and p.forward_primer == "left")
    assert (odd_product.forward_site, odd_product.reverse_site) == (
        left[:3] + "N" + left[4:9] + "N" + left[10:],
        right[:7] + "Y" + right[8:],  # read from the reverse strand, complemented: index 7 from the 5' end
    )
    assert any(not p.forward_mismatches for p in products) and any(not p.reverse_mismatches for p in products)
    assert any(p.record.startswith("two") for p in products)  # the soft-masked record


def test_a_product_is_rebuilt_from_its_fields_and_cannot_be_changed(planted):
    (product, *_) = find_pcr_products([PcrPair("p", LEFT, RIGHT)], [planted["path"]])
    copy = eval(repr(product), {"PcrProduct": PcrProduct})  # the repr names every field
    assert fields(copy) == fields(product) and copy.file == product.file
    with pytest.raises(AttributeError):
        product.start = 3
    with pytest.raises(ValueError, match="'left' or 'right'"):
        PcrProduct(0, "f", 0, "r", 1, 2, "up", (), "left", (), "A", "C")
    pair = PcrPair("p's", LEFT, RIGHT)
    assert repr(pair) == f"PcrPair(id='p\\'s', left_primer='{LEFT}', right_primer='{RIGHT}')"
    pair.left_primer = RIGHT
    assert pair.left_primer == RIGHT


def test_files_come_in_the_order_given_and_gzip_is_read(planted, tmp_path):
    packed = tmp_path / "packed.fa"  # gzip data under a plain name is read as gzip
    packed.write_bytes(gzip.compress(open(planted["path"], "rb").read()))
    pairs = [PcrPair("p", LEFT, RIGHT), PcrPair("again", LEFT, RIGHT)]
    products = find_pcr_products(pairs, [str(packed), planted["path"]], num_threads=1)
    assert [p.file for p in products] == [str(packed)] * 8 + [planted["path"]] * 8
    assert [p.pair_index for p in products[:2]] == [0, 1]  # the same product of two pairs, in pair order
    assert [fields(p) for p in products[:8]] == [fields(p) for p in products[8:]]


@pytest.mark.parametrize(
    "pairs, fragment",
    [
        ([PcrPair("x", "ACGTUACGTACGT", RIGHT)], "'U' at position 5"),
        ([PcrPair("n", LEFT, "NNNNNNNN")], "pair 'n' (number 1): right primer is made only of N"),
        ([PcrPair("m", "RYSWKMBDHVNNRACGT", RIGHT)], "has 13 degenerate bases"),
        ([PcrPair("ok", LEFT, RIGHT), PcrPair("short", LEFT, "AC")], "short"),
        ([PcrPair("empty", "", RIGHT)], "empty"),
    ],
)
def test_primers_that_cannot_be_searched_are_refused(planted, pairs, fragment):
    with pytest.raises(ValueError) as error:
        find_pcr_products(pairs, [planted["path"]])
    assert fragment in str(error.value)


@pytest.mark.parametrize(
    "arguments, exception, message",
    [
        ({"pairs": [("p", LEFT, RIGHT)]}, TypeError, "argument 'pairs': "),
        ({"pairs": "ACGT"}, TypeError, "argument 'pairs': Can't extract `str` to `Vec`"),
        ({"genome_files": "genome.fa"}, TypeError, "argument 'genome_files': Can't extract `str` to `Vec`"),
        ({"genome_files": ["a\0.fa"]}, ValueError, "embedded null character"),
        ({"max_mismatches": -1}, OverflowError, None),
        ({"max_mismatches": 2**32}, OverflowError, "out of range integral type conversion attempted"),
        ({"max_product": "3000"}, TypeError, "argument 'max_product': "),
    ],
)
def test_conversion_errors(planted, arguments, exception, message):
    call = {"pairs": [PcrPair("p", LEFT, RIGHT)], "genome_files": [planted["path"]], **arguments}
    pairs, files = call.pop("pairs"), call.pop("genome_files")
    with pytest.raises(exception) as error:
        find_pcr_products(pairs, files, **call)
    if message is not None:
        assert str(error.value).startswith(message)


def test_the_first_file_that_cannot_be_read_fails_the_call(planted, tmp_path):
    fifo = tmp_path / "pipe.fa"
    os.mkfifo(fifo)
    missing = tmp_path / "missing.fa"
    broken = tmp_path / "broken.fa.gz"
    broken.write_bytes(gzip.compress(b">b\n" + b"ACGT" * 5000)[:-20])
    cases = [
        ([planted["path"], str(missing), str(fifo)], "No such file or directory (os error 2)", missing),
        ([planted["path"], str(fifo), str(missing)], "not a regular file", fifo),
        ([str(broken), planted["path"]], "truncated gzip data", broken),
    ]
    for files, text, culprit in cases:
        outcome = {}
        worker = threading.Thread(target=lambda: outcome.update(error=call_for_error(files)))
        worker.start()
        worker.join(timeout=30)
        assert not worker.is_alive(), "a FIFO blocked the call"
        error = outcome["error"]
        assert type(error) is OSError and error.args == (text,)
        assert str(culprit) in " ".join(error.__notes__)


def call_for_error(files):
    try:
        find_pcr_products([PcrPair("p", LEFT, RIGHT)], files, num_threads=2)
    except OSError as error:
        return error
    return None


def test_no_pairs_still_reads_every_file(tmp_path):
    broken = tmp_path / "broken.fa"
    broken.write_bytes(b">b\nAC\xffGT\n")
    assert find_pcr_products([], []) == []
    with pytest.raises(OSError, match="valid UTF-8"):
        find_pcr_products([], [str(broken)])


def test_the_same_products_on_any_number_of_threads():
    """A real genome set, pairs cut from the reference: some amplify the neighbours with mismatches."""
    folder = genome_set("saureus")
    reference = next((folder / "reference").iterdir())
    text = "".join(line.strip() for line in reference.read_text().splitlines()[1:])
    pairs = [
        PcrPair(f"p{i}", text[at : at + 20], reverse_complement(text[at + 180 : at + 200]))
        for i, at in enumerate(range(50000, 2800000, 110000))
    ]
    files = sorted(str(path) for path in (folder / "comparison").iterdir())
    one = find_pcr_products(pairs, files, num_threads=1)
    many = find_pcr_products(pairs, files, num_threads=2)
    assert [(p.file, *fields(p)) for p in one] == [(p.file, *fields(p)) for p in many]
    assert any(p.forward_mismatches or p.reverse_mismatches for p in one)
    assert {p.file for p in one} == set(files)


# ---- Against the oracles


def oracle_form(products, pairs):
    """Our products as the oracles give them: the pair's id, the record's first word."""
    return {
        Product(
            pairs[p.pair_index][0],
            p.file,
            p.record.split()[0],
            p.start,
            p.end,
            p.forward_primer,
            p.reverse_primer,
            p.forward_mismatches,
            p.reverse_mismatches,
        )
        for p in products
    }


def search(pairs, files, max_mismatches, max_product, perfect_3prime=0, threads=2):
    found = find_pcr_products(
        [PcrPair(*pair) for pair in pairs],
        [str(f) for f in files],
        max_mismatches=max_mismatches,
        perfect_3prime=perfect_3prime,
        max_product=max_product,
        num_threads=threads,
    )
    return oracle_form(found, pairs)


@needs_ipcress
@needs_primersearch
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_planted_products_equal_both_programs_and_the_rule(tmp_path, seed):
    """Sites with 0 to 3 mismatches (one with 4) on both strands, every role combination, a product of
    exactly max_product and one a base longer, overlapping sites, a soft-masked record."""
    pairs, files = planted_case(tmp_path, seed)
    for max_mismatches in range(4):
        expected = reference_products(pairs, files, max_mismatches, MAX_PRODUCT)
        assert ipcress_products(pairs, files, max_mismatches, MAX_PRODUCT) == expected
        assert primersearch_products(pairs, files, max_mismatches, MAX_PRODUCT) == expected
        for perfect in (0, 1, 2, 5):
            ours = search(pairs, files, max_mismatches, MAX_PRODUCT, perfect, threads=1 + max_mismatches % 2)
            assert ours == perfect_3prime_products(expected, perfect), (max_mismatches, perfect)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_degenerate_primers_give_the_rules_products(tmp_path, seed):
    """Primers with IUPAC codes (some in the 3'-terminal bases, one given in lower case): every role
    combination, sites reading the codes as each of their bases, the genome's N against the primer's."""
    pairs, files = degenerate_case(tmp_path, seed, genome_n=True)
    given = [pairs[0], (pairs[1][0], pairs[1][1].lower(), pairs[1][2])]
    for max_mismatches in range(4):
        expected = reference_products(pairs, files, max_mismatches, MAX_PRODUCT)
        for perfect in (0, 1, 2, 3):
            ours = search(given, files, max_mismatches, MAX_PRODUCT, perfect)
            assert ours == perfect_3prime_products(expected, perfect), (max_mismatches, perfect)
    assert any(p.record == "three" and 11 in p.forward_mismatches for p in expected)  # the genome's N against N


@needs_ipcress
def test_degenerate_primers_give_ipcress_products(tmp_path):
    pairs, files = degenerate_case(tmp_path, 4)
    for max_mismatches in range(4):
        expected = ipcress_products(pairs, files, max_mismatches, MAX_PRODUCT)
        assert search(pairs, files, max_mismatches, MAX_PRODUCT) == expected, max_mismatches
    assert len(expected) > 5


def pairs_from(reference, count, seed):
    """Pairs of 20-mers 150 to 300 bases apart cut from random places of a genome file: most lie in
    stretches the neighbours share, with some mismatches, some where they do not."""
    text = "".join(line.strip() for line in reference.read_text().splitlines() if not line.startswith(">"))
    rng = random.Random(seed)
    pairs = []
    for number in range(count):
        at, size = rng.randrange(len(text) - 400), rng.randrange(150, 300)
        pairs.append((f"p{number}", text[at : at + 20], reverse_complement(text[at + size - 20 : at + size])))
    return pairs


@needs_ipcress
@pytest.mark.parametrize("genomes, count", [("hpylori", 40), ("saureus", 25)])
def test_real_genomes_give_ipcress_products(genomes, count):
    folder = genome_set(genomes)
    pairs = pairs_from(next((folder / "reference").iterdir()), count, seed=len(genomes))
    files = sorted((folder / "comparison").iterdir())
    # One letter in each of SJM180 and NCTC8325 is not a base; it lies in no product here.
    expected = ipcress_products(pairs, files, 3, 3000, allow_ambiguous_bases=True)
    assert search(pairs, files, 3, 3000) == expected
    assert search(pairs, files, 3, 3000, perfect_3prime=2) == perfect_3prime_products(expected, 2)
    assert len({p.file for p in expected}) == len(files)  # the pairs amplify every neighbour
    assert any(p.forward_mismatches and p.reverse_mismatches for p in expected)


@needs_ipcress
@needs_primersearch
def test_lambda_gives_both_programs_products():
    lam = genome_set("lambda")
    pairs = pairs_from(lam / "reference" / "lambda_modified.fasta", 12, seed=3)
    files = sorted((lam / "comparison").iterdir())
    expected = primersearch_products(pairs, files, 3, 3000)
    assert ipcress_products(pairs, files, 3, 3000) == expected
    assert search(pairs, files, 3, 3000) == expected and expected


# ---- The command


def write_pairs(path, rows, header="id\tleft_primer\tright_primer"):
    path.write_text("\n".join([header, *("\t".join(row) for row in rows)]) + "\n")
    return path


def product_table(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def test_the_command_writes_one_row_per_product(planted, tmp_path):
    genomes = tmp_path / "genomes"
    genomes.mkdir()
    os.rename(planted["path"], genomes / "g.fa")
    # p3 is p1 with two codes that stand for the bases they replace (one of them N)
    degenerate = "N" + LEFT[1:5] + {"A": "R", "G": "R", "C": "Y", "T": "Y"}[LEFT[5]] + LEFT[6:]
    primers = write_pairs(
        tmp_path / "pairs.tsv", [("p1", LEFT.lower(), RIGHT), ("p2", RIGHT, LEFT), ("p3", degenerate, RIGHT)]
    )
    result = run_norvane("pcr", primers, genomes, "-o", tmp_path / "products.tsv", "--threads", "2")
    assert result.returncode == 0, result.stderr
    rows = product_table(tmp_path / "products.tsv")
    assert [
        (r["pair"], r["record"], r["start"], r["size"], r["forward_primer"], r["forward_3prime_distances"])
        for r in rows[:2]
    ] == [("p1", "first record", "40", "190", "left", "7"), ("p2", "first record", "40", "190", "right", "7")]
    assert len(rows) == 12 and rows[0]["forward_mismatches"] == "1" and rows[0]["reverse_3prime_distances"] == "-"
    assert "12 product(s)" in result.stdout
    as_p1 = [{**r, "pair": "p1"} for r in rows if r["pair"] == "p3"]
    assert as_p1 == [r for r in rows if r["pair"] == "p1"]  # the same products, binding alike


def test_the_command_refuses_bad_input_with_one_line(planted, tmp_path):
    genomes = tmp_path / "genomes"
    genomes.mkdir()
    os.rename(planted["path"], genomes / "g.fa")
    not_regular = tmp_path / "not_regular"
    not_regular.mkdir()
    os.mkfifo(not_regular / "pipe.fa")
    (not_regular / "g.fa").write_text(">g\nACGT\n")
    cases = [
        (write_pairs(tmp_path / "u.tsv", [("p", "ACGTUACGTACGTACGT", RIGHT)]), genomes, [], "'U' at position 5"),
        (
            write_pairs(tmp_path / "n.tsv", [("p", "N" * 18, RIGHT)]),
            genomes,
            [],
            "line 2: left_primer is made only of N",
        ),
        (
            write_pairs(tmp_path / "codes.tsv", [("p", LEFT, "RYSWKMBDHVNNRACGT")]),
            genomes,
            [],
            "line 2: right_primer has 13 degenerate bases",
        ),
        (write_pairs(tmp_path / "short.tsv", [("p", "AC", RIGHT)]), genomes, [], "at least 3"),
        (write_pairs(tmp_path / "empty.tsv", []), genomes, [], "holds no primer pairs"),
        (write_pairs(tmp_path / "nocol.tsv", [("p", LEFT)], "id\tleft_primer"), genomes, [], "'right_primer'"),
        (write_pairs(tmp_path / "ok.tsv", [("p", LEFT, RIGHT)]), not_regular, [], "not a regular file"),
        (tmp_path / "ok.tsv", genomes, ["--perfect-3prime", "25"], "needs at least 26"),
    ]
    for primers, folder, options, fragment in cases:
        output = tmp_path / "products.tsv"
        result = run_norvane("pcr", primers, folder, "-o", output, *options, timeout=60)
        assert result.returncode == 1, (fragment, result.stdout)
        assert result.stderr.startswith("norvane: error: ") and len(result.stderr.splitlines()) == 1
        assert fragment in result.stderr, result.stderr
        assert not output.exists(), fragment


# ---- The primers table as users save it


def pairs_text(rows, header=("id", "left_primer", "right_primer")):
    return "".join("\t".join(row) + "\n" for row in [header, *rows])


PAIRS = [("p1", LEFT, RIGHT), ("p2", RIGHT.lower(), LEFT)]
PLAIN = pairs_text(PAIRS)


@pytest.mark.parametrize(
    "case, data",
    [
        ("CRLF line ends", PLAIN.replace("\n", "\r\n").encode()),
        ("CR line ends alone", PLAIN.replace("\n", "\r").encode()),
        ("a UTF-8 byte-order mark", b"\xef\xbb\xbf" + PLAIN.encode()),
        ("UTF-16 after its byte-order mark", PLAIN.replace("\n", "\r\n").encode("utf-16")),
        (
            "blank and comment lines between rows",
            ("# pairs\n\n" + PLAIN.replace("\np2", "\n\n   \n\t\t\n  # the second\np2") + "\n# end\n").encode(),
        ),
        (
            "a byte-order mark opening a line of a joined file",
            (PLAIN.replace("\np2", "\n\ufeff# the second file\n\ufeffp2")).encode(),
        ),
        (
            "columns in another order, named in capitals, and others",
            pairs_text(
                [("x", RIGHT, "p1", LEFT), ("", LEFT, "p2", RIGHT.lower())],
                ("notes", "RIGHT_PRIMER", "Id", "left_primer"),
            )
            .replace(f"\t{LEFT}\n", f" \t {LEFT}\n")
            .encode(),
        ),
    ],
)
def test_primer_tables_as_editors_save_them_give_the_same_products(planted, tmp_path, case, data):
    genomes = tmp_path / "genomes"
    genomes.mkdir()
    os.rename(planted["path"], genomes / "g.fa")
    results = {}
    for name, content in (("plain", PLAIN.encode()), ("saved", data)):
        (tmp_path / f"{name}.tsv").write_bytes(content)
        result = run_norvane("pcr", tmp_path / f"{name}.tsv", genomes, "-o", tmp_path / f"{name}.products.tsv")
        assert result.returncode == 0, (case, result.stderr)
        results[name] = product_table(tmp_path / f"{name}.products.tsv")
    assert {row["pair"] for row in results["plain"]} == {"p1", "p2"}
    assert results["saved"] == results["plain"], case


@pytest.mark.parametrize(
    "data, options, fragment",
    [
        (pairs_text([*PAIRS, ("p1", LEFT, LEFT)]), [], "line 4: id 'p1' already used on line 2"),
        (pairs_text([("p1", LEFT)], ("id", "left_primer")), [], "line 1: no column 'right_primer' in the header"),
        (PLAIN + f"p3\t{LEFT}\n", [], "line 4: 2 tab-separated field(s) where the header has 3"),
        (
            PLAIN.replace("\t", ","),
            [],
            "line 1: no column 'id', 'left_primer', 'right_primer' in the header (its fields are separated by commas",
        ),
        (
            PLAIN + f"p3 {LEFT} {RIGHT}\n",
            [],
            "line 4: 1 tab-separated field(s) where the header has 3 (its fields are separated by spaces",
        ),
        (PLAIN + "\n" + PLAIN, [], "line 5: the header again"),
        (pairs_text([("", LEFT, RIGHT)]), [], "line 2: empty id"),
        (pairs_text([*PAIRS, ("p3", LEFT, "")]), [], "line 4: empty right_primer"),
        (
            pairs_text([("p1", LEFT, "ACG")]),
            ["--perfect-3prime", "3"],
            "line 2: right_primer has 3 base(s); --perfect-3prime 3 needs at least 4",
        ),
        (
            pairs_text([*PAIRS, ("long", LEFT * 16, RIGHT)]),
            ["--max-product", "300"],
            "line 4: left_primer has 320 bases, more than --max-product 300: it can be in no product",
        ),
        (PLAIN.encode() + b"p3\tAC\xe7GT\tACGT\n", [], "line 4: not UTF-8 text"),
        (PLAIN.encode("utf-16") + b"\x00", [], "line 4: not UTF-16 text"),
    ],
)
def test_faulty_primer_tables_are_refused_naming_the_line(planted, tmp_path, data, options, fragment):
    genomes = tmp_path / "genomes"
    genomes.mkdir()
    os.rename(planted["path"], genomes / "g.fa")
    primers = tmp_path / "pairs.tsv"
    primers.write_bytes(data if isinstance(data, bytes) else data.encode())
    result = run_norvane("pcr", primers, genomes, "-o", tmp_path / "products.tsv", *options)
    assert result.returncode == 1, result.stderr
    assert result.stderr.startswith(f"norvane: error: '{primers}' {fragment}")
    assert len(result.stderr.splitlines()) == 1
    assert not (tmp_path / "products.tsv").exists()


# ---- Primers of every length the search takes


def command_products(path):
    """The products of a products.tsv in the oracles' form."""

    def distances(text):
        return () if text == "-" else tuple(int(d) for d in text.split(","))

    return {
        Product(
            row["pair"],
            row["genome"],
            row["record"].split()[0],
            int(row["start"]),
            int(row["end"]),
            row["forward_primer"],
            row["reverse_primer"],
            distances(row["forward_3prime_distances"]),
            distances(row["reverse_3prime_distances"]),
        )
        for row in product_table(path)
    }


@needs_primersearch
@pytest.mark.parametrize("length", [8, 33, 100])
def test_primers_of_any_length_give_every_product_the_oracles_find(tmp_path, length):
    """From short primers whose sites are everywhere to 100 bases, past the 32 bases of the search's
    window: sites with 0 to 4 mismatches on both strands, in a plain and a soft-masked record; the
    command's products are the rule's, primersearch's and (from 12 bases) ipcress's."""
    rng = random.Random(length)
    pairs = [(f"p{n}", random_bases(length, rng), random_bases(length, rng)) for n in range(2)]
    max_product = 2 * length + 250
    records = []
    for name in ("plain", "masked"):
        genome = Genome(rng, 1000 + 8 * length)
        for number, (_, left, right) in enumerate(pairs):
            at = 50 + number * (3 * length + 400)
            size = length + rng.randrange(length, 250)
            (
                genome.plant(at, left, rng.choice([0, 1, 2, 3])),
                genome.plant(at + size, right, rng.choice([0, 3, 4]), reverse=True),
            )
            # the right primer alone, its sites overlapping when it is longer than 40 bases
            genome.plant(at + 2 * length + 300, right, rng.choice([1, 2]))
            genome.plant(at + 2 * length + 340, right, 0, reverse=True)
        records.append((name, str(genome).lower() if name == "masked" else str(genome)))
    genomes = tmp_path / "genomes"
    genomes.mkdir()
    write_fasta(genomes / "g.fa", *records)
    files = [genomes / "g.fa"]
    expected = reference_products(pairs, files, 3, max_product)
    assert primersearch_products(pairs, files, 3, max_product) == expected
    if length >= 12 and shutil.which("ipcress"):
        assert ipcress_products(pairs, files, 3, max_product) == expected
    primers = write_pairs(tmp_path / "pairs.tsv", pairs)
    for perfect in (0, 2):
        output = tmp_path / f"products-{perfect}.tsv"
        rule = ["--max-product", str(max_product), "--perfect-3prime", str(perfect)]
        result = run_norvane("pcr", primers, genomes, "-o", output, *rule)
        assert result.returncode == 0, result.stderr
        assert command_products(output) == perfect_3prime_products(expected, perfect), perfect
    assert {p.pair_id for p in expected} == {"p0", "p1"}
    assert any(p.forward_mismatches and p.reverse_mismatches for p in expected)
