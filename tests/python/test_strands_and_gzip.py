"""The opt-in keywords of both entry functions: both strands for region discovery, gzip input for
both. Off by default, so every earlier call behaves as before."""

import gzip
import os
import shutil

import pytest

from conftest import genome_set
from norvane.kmer_extractor import PrimerCandidate, check_specificity, process_seqs


def spans(contigs):
    return [[(r.start, r.end) for r in c.regions] for c in contigs]


def discover(reference, comparison, tmp_path, **options):
    return process_seqs(
        str(reference), str(comparison), 31, 2, 100, str(tmp_path / "r.txt"), str(tmp_path / "r.fa"), 1, **options
    )


def test_both_strands_on_lambda_drops_the_inverted_segment_and_keeps_the_insertions(tmp_path):
    lam = genome_set("lambda")
    reference = lam / "reference" / "lambda_modified.fasta"
    forward = spans(discover(reference, lam / "comparison", tmp_path))[0]
    both = spans(discover(reference, lam / "comparison", tmp_path, both_strands=True))[0]
    # The segment 10,000-13,000 reverse-complemented into 9,000-12,000: exclusive on the given strand
    # only. Its junctions stay, as edits do; the segment's inside no longer does.
    assert any(start <= 9100 and end >= 11900 for start, end in forward)
    assert not any(end - start > 500 and start < 11500 and end > 9500 for start, end in both)
    # The 1,000 random bases inserted at 20,000 and the 200 near 35,000 are exclusive either way.
    for found in (forward, both):
        assert any(start <= 20000 and end >= 21000 for start, end in found)
        assert any(end - start >= 200 and 34000 <= start <= 36000 for start, end in found)


def test_both_strands_make_the_deposited_strand_irrelevant(tmp_path):
    ecoli = genome_set("ecoli")
    reference = ecoli / "reference" / os.listdir(ecoli / "reference")[0]
    as_deposited = discover(reference, ecoli / "comparison", tmp_path, both_strands=True)
    same_strand = discover(reference, ecoli / "comparison_same_strand", tmp_path, both_strands=True)
    assert spans(as_deposited) == spans(same_strand)
    # On the given strand only, DH1 as deposited (opposite strand) removes almost nothing.
    forward = discover(reference, ecoli / "comparison", tmp_path)
    assert sum(map(len, spans(forward))) > 10 * sum(map(len, spans(as_deposited)))


@pytest.fixture
def gzip_set(tmp_path):
    """The lambda set with its comparison files gzip-compressed, and the reference too."""
    lam = genome_set("lambda")
    folder = tmp_path / "gz"
    folder.mkdir()
    for source in (lam / "comparison").iterdir():
        (folder / (source.name + ".gz")).write_bytes(gzip.compress(source.read_bytes()))
    reference = tmp_path / "reference.fa.gz"
    reference.write_bytes(gzip.compress((lam / "reference" / "lambda_modified.fasta").read_bytes()))
    return {
        "plain_reference": lam / "reference" / "lambda_modified.fasta",
        "plain": lam / "comparison",
        "reference": reference,
        "comparison": folder,
    }


def test_gzip_input_gives_the_plain_results(gzip_set, tmp_path, capfd):
    expected = spans(discover(gzip_set["plain_reference"], gzip_set["plain"], tmp_path))
    expected_fasta = (tmp_path / "r.fa").read_bytes()
    assert spans(discover(gzip_set["reference"], gzip_set["comparison"], tmp_path, read_gzip=True)) == expected
    assert (tmp_path / "r.fa").read_bytes() == expected_fasta
    capfd.readouterr()
    # Off by default: the compressed files are not listed, and the run says so.
    discover(gzip_set["plain_reference"], gzip_set["comparison"], tmp_path)
    assert "no comparison files found" in capfd.readouterr().out


def test_a_damaged_gzip_file_is_left_out_or_refused(gzip_set, tmp_path, capfd):
    compressed = gzip.compress(b">broken\n" + b"ACGT" * 5000 + b"\n")
    (gzip_set["comparison"] / "truncated.fa.gz").write_bytes(compressed[:-30])
    expected = spans(discover(gzip_set["plain_reference"], gzip_set["plain"], tmp_path))
    capfd.readouterr()
    assert spans(discover(gzip_set["reference"], gzip_set["comparison"], tmp_path, read_gzip=True)) == expected
    assert "WARNING 1 comparison file(s) could not be read and were left out" in capfd.readouterr().out

    damaged = tmp_path / "damaged.fa.gz"
    damaged.write_bytes(compressed[:40] + bytes(b ^ 0xFF for b in compressed[40:60]) + compressed[60:])
    with pytest.raises(OSError) as error:
        discover(damaged, gzip_set["comparison"], tmp_path, read_gzip=True)
    assert error.value.args == ("corrupt gzip data",)
    assert error.value.__notes__ == [f'while reading "{damaged}"']


def test_check_specificity_reads_compressed_targets(tmp_path):
    source = genome_set("lambda") / "comparison" / "lambda_NEB3011.fasta"
    plain, packed = tmp_path / "plain", tmp_path / "packed"
    plain.mkdir()
    packed.mkdir()
    shutil.copy(source, plain / "t.fasta")
    (packed / "t.fasta.gz").write_bytes(gzip.compress(source.read_bytes()))
    text = "".join(line.strip() for line in source.read_text().splitlines()[1:])
    region = text[5000:5200]
    candidates = [PrimerCandidate("c", region, 0, 200, region[:20], region[-20:], 0, 199)]

    def fields(results):
        return [(r.max_similarity, r.most_similar_target, str(r.tag)) for r in results]

    expected = fields(check_specificity(candidates, str(plain), 90.0, 3, 2, []))
    assert expected[0][0] == 100.0
    assert fields(check_specificity(candidates, str(packed), 90.0, 3, 2, [], read_gzip=True)) == expected
    assert fields(check_specificity(candidates, str(packed), 90.0, 3, 2, []))[0][1] == ""  # not read
    (packed / "bad.fa.gz").write_bytes(b"\x1f\x8b\x08\x00garbage")
    with pytest.raises(OSError) as error:
        check_specificity(candidates, str(packed), 90.0, 3, 2, [], read_gzip=True)
    assert error.value.args == ("truncated gzip data",)
    assert error.value.__notes__ == [f'while reading "{packed / "bad.fa.gz"}"']


@pytest.mark.parametrize("value", [1, "yes", None])
def test_the_keywords_take_only_true_or_false(tmp_path, value):
    with pytest.raises(TypeError, match="argument 'both_strands'"):
        process_seqs("r.fa", "d", 31, 1, 0, "a", "b", 1, both_strands=value)
    with pytest.raises(TypeError, match="takes 8 positional arguments"):
        process_seqs("r.fa", "d", 31, 1, 0, "a", "b", 1, False)
