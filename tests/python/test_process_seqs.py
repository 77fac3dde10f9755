"""process_seqs from Python: binding and conversion of its arguments, results, console output,
exceptions, the interpreter lock, and the files it never overwrites."""

import fractions
import math
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from conftest import core_group, discovery_set, genome_set, plain_core_regions, read_fasta, run_beside_a_ticker
from norvane.kmer_extractor import ContigRegions, process_seqs

NAMES = [
    "reference_path",
    "sequences_dir",
    "k",
    "num_threads",
    "min_region_length",
    "regions_output_path",
    "fasta_output_path",
    "max_abundance",
]


@pytest.fixture
def small_set(tmp_path):
    """A two-contig reference whose exclusive regions are known, and one comparison file."""
    return discovery_set(tmp_path, ">r1\nACGTTGCA\n>r2 with description\nGGGG\n", {"c1.fa": ">c\nACGT\n"})


def summary(contigs):
    return [(c.header, c.sequence_length, [(r.start, r.end, r.subsequence) for r in c.regions]) for c in contigs]


EXPECTED = [("r1", 8, [(1, 8, "CGTTGCA")]), ("r2 with description", 4, [(0, 4, "GGGG")])]


def test_finds_the_exclusive_regions(small_set, capfd):
    contigs = process_seqs(**small_set)
    assert isinstance(contigs, list) and all(type(c) is ContigRegions for c in contigs)
    assert summary(contigs) == EXPECTED
    out, err = capfd.readouterr()
    assert out == (
        "      After abundance filter (<= 1)  --  6 candidate k-mers retained\n"
        "\n[2/3] Subtracting k-mers  --  1 comparison file(s)  |  2 thread(s)\n"
        "      Done. Subtraction done  --  5 exclusive k-mers remaining\n"
        "\n[2/3] Scanning 2 contig(s) for exclusive regions  (k=4, min-len=0 bp)...\n"
        "      Done. Contig scan done  --  2 exclusive region(s) extracted\n"
        f"      Regions report  -->  {small_set['regions_output_path']}\n"
        f"      Regions FASTA   -->  {small_set['fasta_output_path']}\n"
    )
    assert err == ""
    assert pathlib.Path(small_set["fasta_output_path"]).read_text() == (
        ">r1_region_1_1:8\nCGTTGCA\n>r2 with description_region_1_0:4\nGGGG\n"
    )


def test_positional_and_keyword_calls_agree(small_set):
    positional = process_seqs(*[small_set[name] for name in NAMES])
    keywords = process_seqs(**dict(reversed(list(small_set.items()))))
    assert summary(positional) == summary(keywords) == EXPECTED


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda a: process_seqs(*[a[n] for n in NAMES[:7]]), "max_abundance"),
        (lambda a: process_seqs(*[a[n] for n in NAMES], 9), "process_seqs"),
        (lambda a: process_seqs(*[a[n] for n in NAMES], k=4), "'k'"),
        (lambda a: process_seqs(**a, kmer=4), "'kmer'"),
    ],
    ids=["missing", "surplus", "duplicated", "unexpected"],
)
def test_binding_errors_name_the_function_and_argument(small_set, call, fragment):
    with pytest.raises(TypeError) as error:
        call(small_set)
    assert "process_seqs" in str(error.value)
    assert fragment in str(error.value)


@pytest.mark.parametrize(
    "name, value, exception, message",
    [
        ("reference_path", pathlib.Path("/x.fa"), TypeError, "argument 'reference_path': "),
        ("sequences_dir", b"/dir", TypeError, "argument 'sequences_dir': "),
        ("k", 31.0, TypeError, "argument 'k': "),
        ("num_threads", -1, OverflowError, None),
        ("min_region_length", 2**64, OverflowError, None),
        ("regions_output_path", "\ud800", UnicodeEncodeError, None),
        ("max_abundance", 4294967296, OverflowError, "out of range integral type conversion attempted"),
        ("max_abundance", -1, OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_conversion_errors(small_set, name, value, exception, message):
    with pytest.raises(exception) as error:
        process_seqs(**{**small_set, name: value})
    assert type(error.value) is exception
    if message is not None:
        assert str(error.value).startswith(message)
    if exception is not TypeError:
        assert name not in str(error.value)
    assert not os.path.exists(small_set["regions_output_path"])


def test_conversions_accept_bool_and_the_u32_maximum(small_set, capfd):
    contigs = process_seqs(**{**small_set, "k": True, "max_abundance": 4294967295})
    assert [c.sequence_length for c in contigs] == [8, 4]
    assert "(<= 4294967295)" in capfd.readouterr().out


def test_a_missing_reference_is_a_plain_os_error(small_set, tmp_path):
    with pytest.raises(OSError) as error:
        process_seqs(**{**small_set, "reference_path": str(tmp_path / "missing.fa")})
    assert type(error.value) is OSError
    assert error.value.args == ("No such file or directory (os error 2)",)
    assert error.value.errno is None and error.value.filename is None
    assert not os.path.exists(small_set["regions_output_path"])
    assert not os.path.exists(small_set["fasta_output_path"])


def test_a_full_disk_is_a_clear_error(small_set):
    with pytest.raises(OSError) as error:
        process_seqs(**{**small_set, "regions_output_path": "/dev/full"})
    assert error.value.args == ("No space left on device (os error 28)",)


def test_k_above_31_panics_once_a_record_is_read(small_set):
    with pytest.raises(BaseException) as error:
        process_seqs(**{**small_set, "k": 32})
    assert type(error.value).__name__ == "PanicException"
    assert type(error.value).__bases__ == (BaseException,)
    assert error.value.args == ("k must be <= 31 for u64 representation",)
    assert not os.path.exists(small_set["regions_output_path"])


def test_k_above_31_without_records_succeeds(small_set, tmp_path):
    empty = tmp_path / "empty.fa"
    empty.write_text("")
    os.remove(os.path.join(small_set["sequences_dir"], "c1.fa"))
    assert process_seqs(**{**small_set, "reference_path": str(empty), "k": 32}) == []


@pytest.mark.parametrize("output", ["regions_output_path", "fasta_output_path"])
def test_an_output_naming_the_reference_is_refused(small_set, output, capfd):
    reference = pathlib.Path(small_set["reference_path"])
    before = reference.read_bytes()
    other = "fasta_output_path" if output == "regions_output_path" else "regions_output_path"
    with pytest.raises(OSError) as error:
        process_seqs(**{**small_set, output: str(reference)})
    assert type(error.value) is OSError
    assert "would overwrite the reference" in str(error.value)
    assert reference.read_bytes() == before
    assert not os.path.exists(small_set[other])
    assert capfd.readouterr() == ("", "")


def test_one_file_for_both_outputs_is_refused_but_a_device_is_not(small_set):
    with pytest.raises(OSError) as error:
        process_seqs(**{**small_set, "fasta_output_path": small_set["regions_output_path"]})
    assert error.value.args == ("regions report and regions FASTA are the same file",)
    assert not os.path.exists(small_set["regions_output_path"])
    contigs = process_seqs(**{**small_set, "regions_output_path": "/dev/null", "fasta_output_path": "/dev/null"})
    assert summary(contigs) == EXPECTED


def test_left_out_comparison_files_are_counted(small_set, capfd):
    comparison = pathlib.Path(small_set["sequences_dir"])
    (comparison / "broken.fa").write_bytes(b">b\nGGGG\nAC\xff\n")
    (comparison / "folder.fasta").mkdir()
    contigs = process_seqs(**small_set)
    assert summary(contigs) == EXPECTED  # the broken file's GGGG removed nothing
    out, err = capfd.readouterr()
    assert (
        "      Done. Subtraction done  --  5 exclusive k-mers remaining\n"
        "      WARNING 2 comparison file(s) could not be read and were left out\n"
    ) in out
    assert f'    WARNING: Error processing "{comparison / "broken.fa"}": stream did not contain valid UTF-8\n' in err
    assert f'    WARNING: Error processing "{comparison / "folder.fasta"}": Is a directory (os error 21)\n' in err


def test_the_files_left_out_are_told_once_the_run_is_over(small_set, tmp_path, capfd):
    comparison = pathlib.Path(small_set["sequences_dir"])
    (comparison / "broken.fa").write_bytes(b">b\nGGGG\nAC\xff\n")
    (comparison / "folder.fasta").mkdir()
    include = tmp_path / "include"
    include.mkdir()
    (include / "whole.fa").write_text(">w\nACGTTGCAGGGG\n")
    (include / "cut.fa.gz").write_bytes(b"\x1f\x8b\x08\x00")
    told = []

    def on_file_error(path, message):
        assert pathlib.Path(small_set["fasta_output_path"]).exists()  # called once the files are written
        told.append((path, message))

    contigs = process_seqs(**small_set, read_gzip=True, include_dir=str(include), on_file_error=on_file_error)
    assert summary(contigs) == EXPECTED
    assert told == sorted(
        [
            (str(comparison / "broken.fa"), "stream did not contain valid UTF-8"),
            (str(comparison / "folder.fasta"), "Is a directory (os error 21)"),
            (str(include / "cut.fa.gz"), "truncated gzip data"),
        ]
    )
    err = capfd.readouterr().err
    for path, message in told:
        assert err.count(f'Error processing "{path}": {message}\n') == 1

    def refuse(path, message):
        raise KeyError(path)

    with pytest.raises(KeyError, match="broken.fa"):
        process_seqs(**small_set, on_file_error=refuse)
    with pytest.raises(TypeError, match="^argument 'on_file_error': 'list' object cannot be converted to 'callable'"):
        process_seqs(**small_set, on_file_error=[])


def test_colours_can_be_forced_on_a_redirected_stdout(small_set):
    code = textwrap.dedent(
        f"""
        from norvane.kmer_extractor import process_seqs
        process_seqs(**{small_set!r})
        """
    )
    env = {**os.environ, "CLICOLOR_FORCE": "1"}
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, check=True).stdout
    assert b"\x1b[36m\x1b[1m[2/3]\x1b[0m Subtracting k-mers" in out
    assert b"\x1b[32m\x1b[1mDone.\x1b[0m Contig scan done" in out


def test_other_threads_run_while_a_call_works(tmp_path):
    """The interpreter lock is released for the whole run."""
    hp = genome_set("hpylori")
    _, seconds, ticks = run_beside_a_ticker(
        lambda: process_seqs(
            str(hp / "reference" / "G27.fasta"),
            str(hp / "comparison"),
            31,
            2,
            100,
            str(tmp_path / "r.txt"),
            str(tmp_path / "r.fa"),
            1,
        )
    )
    assert seconds > 0.05
    assert ticks > 10, "the ticker thread did not run while process_seqs worked"


def test_calls_with_different_thread_counts_share_one_pool(small_set):
    """The first call sets the pool up; later calls run on it but show their own count."""
    code = textwrap.dedent(
        f"""
        import os
        from norvane.kmer_extractor import process_seqs
        args = {small_set!r}
        process_seqs(**{{**args, "num_threads": 3}})
        threads_after_first = len(os.listdir("/proc/self/task"))
        process_seqs(**{{**args, "num_threads": 7}})
        assert len(os.listdir("/proc/self/task")) == threads_after_first
        print("workers", threads_after_first - 1)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "|  3 thread(s)" in out and "|  7 thread(s)" in out
    assert "workers 3" in out


def test_the_lambda_example_finds_the_planted_insertions(tmp_path):
    lam = genome_set("lambda")
    contigs = process_seqs(
        str(lam / "reference" / "lambda_modified.fasta"),
        str(lam / "comparison"),
        31,
        2,
        100,
        str(tmp_path / "r.txt"),
        str(tmp_path / "r.fa"),
        1,
    )
    assert [c.header for c in contigs] == ["lambda_NEB3011"]
    spans = [(r.start, r.end) for r in contigs[0].regions]
    # The 1,000 and 200 random bases inserted at 20,000 and (after the earlier edits) near 35,000,
    # each widened by the k-mers that overlap its edges; and the reverse-complemented segment.
    assert any(start <= 20000 and end >= 21000 for start, end in spans)
    assert any(end - start >= 200 and 34000 <= start <= 36000 for start, end in spans)
    assert any(start <= 9000 and end >= 12000 for start, end in spans)
    text = (tmp_path / "r.txt").read_text()
    assert text.startswith(f"HEADER: lambda_NEB3011\nREGIONS: {len(spans)} exclusive regions found\n")


# ---- Core k-mers of an inclusion folder


@pytest.fixture(scope="module")
def lambda_group(tmp_path_factory):
    ((_, backbone),) = read_fasta(genome_set("lambda") / "reference" / "lambda_modified.fasta")
    return core_group(tmp_path_factory.mktemp("group"), backbone)


@pytest.mark.parametrize(
    "quorum, both_strands, second_island_kept",
    [
        ("1.0", True, False),  # the last target lacks the second island
        ("0.8", True, True),
        ("0.8", False, True),  # the target on the reverse strand holds nothing: 8 of 10 still do
        ("1.0", False, False),
    ],
)
def test_regions_hold_the_kmers_of_the_quorum_and_of_no_neighbour(
    lambda_group, tmp_path, capfd, quorum, both_strands, second_island_kept
):
    contigs = process_seqs(
        str(lambda_group["reference"]),
        str(lambda_group["neighbours"]),
        31,
        2,
        100,
        str(tmp_path / "r.txt"),
        str(tmp_path / "r.fa"),
        1,
        both_strands=both_strands,
        read_gzip=True,
        include_dir=str(lambda_group["targets"]),
        include_quorum=float(quorum),
    )
    expected = plain_core_regions(
        lambda_group["reference"],
        lambda_group["targets"],
        lambda_group["neighbours"],
        31,
        fractions.Fraction(quorum),
        100,
        both_strands,
    )
    assert [(c.header, [(r.start, r.end) for r in c.regions]) for c in contigs] == expected
    regions = [(r.start, r.end) for r in contigs[0].regions]
    first, second, third = lambda_group["islands"]
    covers = lambda island: any(start <= island[0] and island[1] <= end for start, end in regions)  # noqa: E731
    # Without both strands the quorum of 1.0 cannot be met at all: a target lies on the other strand.
    assert covers(first) and covers(third) if both_strands or quorum == "0.8" else regions == []
    assert covers(second) == second_island_kept
    out = capfd.readouterr().out
    assert "\n[1/3] Keeping core k-mers  --  10 inclusion file(s)  |  2 thread(s)\n" in out
    assert (
        "in all 10 inclusion genome(s)" in out
        and f"at quorum {quorum} (in at least {10 if quorum == '1.0' else 8})" in out
    )


def test_no_inclusion_folder_is_the_call_without_one(small_set, capfd):
    without = process_seqs(**small_set)
    out_without = capfd.readouterr().out
    with_none = process_seqs(**small_set, include_dir=None, include_quorum=1.0)
    assert summary(with_none) == summary(without) == EXPECTED
    assert capfd.readouterr().out == out_without


@pytest.mark.parametrize("quorum", [0, 0.0, -0.25, 1.0000001, 2, math.nan, math.inf])
def test_a_quorum_outside_zero_to_one_is_refused_before_anything_is_printed(small_set, tmp_path, capfd, quorum):
    include = tmp_path / "include"
    include.mkdir()
    (include / "a.fa").write_text(">a\nACGT\n")
    for include_dir in (str(include), None):
        with pytest.raises(ValueError, match=r"^include_quorum must be above 0 and at most 1, not "):
            process_seqs(**small_set, include_dir=include_dir, include_quorum=quorum)
        assert capfd.readouterr() == ("", "")
        assert not os.path.exists(small_set["regions_output_path"])


def test_an_inclusion_folder_that_cannot_serve_is_refused_before_anything_is_printed(small_set, tmp_path, capfd):
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "a.fa.gz").write_bytes(b"")
    (empty / "notes.txt").write_text("ACGT")
    with pytest.raises(ValueError, match=r'^include_dir ".*empty" holds no FASTA file \(\*\.fa, '):
        process_seqs(**small_set, include_dir=str(empty))
    with pytest.raises(OSError, match=r'^No such file or directory \(os error 2\)\nwhile listing ".*missing"'):
        process_seqs(**small_set, include_dir=str(tmp_path / "missing"))
    with pytest.raises(TypeError, match="include_dir"):
        process_seqs(**small_set, include_dir=pathlib.Path(empty))
    with pytest.raises(TypeError, match="include_quorum"):
        process_seqs(**small_set, include_dir=str(empty), include_quorum="0.8")
    assert capfd.readouterr() == ("", "")
    assert not os.path.exists(small_set["regions_output_path"])
