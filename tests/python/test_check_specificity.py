"""check_specificity from Python: argument conversion, verdicts, console output, exceptions, and the
letter-case rule of the search."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

from conftest import genome_set, primer_candidate, random_bases, reverse_complement, run_beside_a_ticker, write_fasta
from norvane.kmer_extractor import PrimerSpecificityResult, Region, check_specificity


def candidate(header, region):
    return primer_candidate(region, header=header)


@pytest.fixture
def targets(tmp_path):
    folder = tmp_path / "targets"
    folder.mkdir()
    t1, t2 = random_bases(2000, 1), random_bases(2000, 2)
    write_fasta(folder / "t1.fa", ("t1 first", t1))
    write_fasta(folder / "t2.fasta", ("t2", t2))
    return {"dir": str(folder), "t1": t1, "t2": t2}


def run(candidates, folder, threshold=90.0, theta=3, threads=2, weights=(1, 3, 3, 3, 3, 3)):
    return check_specificity(candidates, folder, threshold, theta, threads, list(weights))


def verdicts(results):
    return [(r.region_header, str(r.tag)) for r in results]


def test_verdicts_in_candidate_order_with_the_tallies(targets, capfd):
    mismatched = list(targets["t2"][500:700])
    for at in (19, 180):  # the 3'-terminal bases of both primers
        mismatched[at] = "A" if mismatched[at] != "A" else "C"
    candidates = [
        candidate("copy", targets["t1"][100:300]),
        candidate("nowhere", random_bases(200, 3)),
        candidate("mismatched", "".join(mismatched)),
        candidate("reverse", reverse_complement(targets["t1"][1000:1200])),
    ]
    results = run(candidates, targets["dir"])
    assert all(type(r) is PrimerSpecificityResult for r in results)
    assert verdicts(results) == [
        ("copy", "NonSpecific_Amplification"),
        ("nowhere", "Specific_LowGlobalSim"),
        ("mismatched", "Specific_PositionalMismatches"),
        ("reverse", "NonSpecific_Amplification"),
    ]
    assert [r.most_similar_target for r in results] == ["t1 first", "", "t2", "t1 first"]
    assert (results[2].max_similarity, results[2].left_primer_penalty, results[2].right_primer_penalty) == (
        99.0,
        3.0,
        3.0,
    )
    assert (results[1].left_primer_penalty, results[1].right_primer_penalty) == (-1.0, -1.0)
    assert (results[0].region_start, results[0].region_end) == (100, 300)
    assert repr(results[2]) == (
        "PrimerSpecificityResult(region='mismatched', start=100, end=300, tag=Specific_PositionalMismatches, "
        "max_sim=99.00%, target='t2', L_penalty=3.0, R_penalty=3.0)"
    )
    out, err = capfd.readouterr()
    assert out == (
        "      Loaded 2 target sequence(s) from disk\n"
        "\n[3/3] Specificity check  --  4 candidate(s)  x  2 target sequence(s)\n"
        "      Done. Specificity check done:\n"
        "        Specific (low global similarity)  1\n"
        "        Specific (positional mismatches)  1\n"
        "        Non-Specific (amplification)      2\n"
    )
    assert err == ""


def test_soft_masked_targets_and_lower_case_regions_match(tmp_path):
    """Letters match whatever their case, so a region that occurs verbatim is never called specific."""
    folder = tmp_path / "targets"
    folder.mkdir()
    genome = random_bases(3000, 7)
    masked = genome[:1000] + genome[1000:1400].lower() + genome[1400:]
    write_fasta(folder / "masked.fa", ("masked", masked))
    candidates = [
        candidate("upper region in a soft-masked stretch", genome[1100:1300]),
        candidate("lower-case region, forward", genome[2000:2200].lower()),
        candidate("lower-case region, reverse strand", reverse_complement(genome[2400:2600]).lower()),
        candidate("mixed case across the mask edge", genome[900:1100].swapcase()),
    ]
    results = run(candidates, str(folder))
    assert [str(r.tag) for r in results] == ["NonSpecific_Amplification"] * 4
    assert [r.max_similarity for r in results] == [100.0] * 4


def test_ambiguity_letters_match_only_themselves(tmp_path):
    folder = tmp_path / "targets"
    folder.mkdir()
    genome = random_bases(1000, 11)
    region = genome[300:500]
    write_fasta(folder / "n.fa", ("with n", f"{genome[:400]}n{genome[401:]}"))
    result = run([candidate("r", region[:100] + "N" + region[101:])], str(folder))[0]
    assert result.max_similarity == 100.0  # N against n is a match
    write_fasta(folder / "n.fa", ("plain", genome))
    result = run([candidate("r", region[:100] + "N" + region[101:])], str(folder))[0]
    assert result.max_similarity == 99.5  # N against a base is an edit


@pytest.mark.parametrize(
    "name, value, exception, message",
    [
        ("candidates", [Region(0, 1, "A")], TypeError, "argument 'candidates': "),
        ("candidates", "ACGT", TypeError, "argument 'candidates': Can't extract `str` to `Vec`"),
        ("sequences_dir", None, TypeError, "argument 'sequences_dir': "),
        ("similarity_threshold", "90", TypeError, "argument 'similarity_threshold': "),
        ("local_mismatch_threshold", 4294967296, OverflowError, "out of range integral type conversion attempted"),
        ("num_threads", -1, OverflowError, None),
        ("penalty_array", "133333", TypeError, "argument 'penalty_array': Can't extract `str` to `Vec`"),
        ("penalty_array", {1.0, 3.0}, TypeError, "argument 'penalty_array': "),
        ("more_files", "t.fa", TypeError, "argument 'more_files': Can't extract `str` to `Vec`"),
        ("more_files", [b"t.fa"], TypeError, "argument 'more_files': "),
        ("more_files", ["t\0.fa"], ValueError, "embedded null character"),
        ("skip_files", "t.fa", TypeError, "argument 'skip_files': Can't extract `str` to `Vec`"),
    ],
)
def test_conversion_errors(targets, name, value, exception, message, capfd):
    args = {
        "candidates": [],
        "sequences_dir": targets["dir"],
        "similarity_threshold": 90.0,
        "local_mismatch_threshold": 3,
        "num_threads": 2,
        "penalty_array": [],
    }
    with pytest.raises(exception) as error:
        check_specificity(**{**args, name: value})
    assert type(error.value) is exception
    if message is not None:
        assert str(error.value).startswith(message)
    if name == "candidates" and value != "ACGT":
        assert "PrimerCandidate" in str(error.value)
    assert capfd.readouterr().out == ""  # no run started


def test_more_files_are_targets_after_the_folder(targets, tmp_path, capfd):
    """Files outside the folder join the targets in the order given, whatever their names; the first
    of equally close targets is still the one read first."""
    other = tmp_path / "elsewhere"
    other.mkdir()
    extra = random_bases(2000, 5)
    write_fasta(other / "extra.txt", ("extra", extra))
    write_fasta(other / "t1 copy.fa", ("t1 copy", targets["t1"]))
    candidates = [candidate("in extra", extra[300:500]), candidate("in t1", targets["t1"][700:900])]
    alone = run(candidates, targets["dir"])
    assert verdicts(alone) == [("in extra", "Specific_LowGlobalSim"), ("in t1", "NonSpecific_Amplification")]
    capfd.readouterr()
    joined = check_specificity(
        candidates, targets["dir"], 90.0, 3, 2, [], more_files=[str(other / "t1 copy.fa"), str(other / "extra.txt")]
    )
    assert verdicts(joined) == [("in extra", "NonSpecific_Amplification"), ("in t1", "NonSpecific_Amplification")]
    assert [r.most_similar_target for r in joined] == ["extra", "t1 first"]
    assert "Loaded 4 target sequence(s)" in capfd.readouterr().out


def test_skip_files_leaves_out_the_same_files_whatever_their_path(targets, tmp_path, capfd):
    broken = pathlib.Path(targets["dir"]) / "broken.fa"
    broken.write_bytes(b">b\nAC\xffGT\n")
    with pytest.raises(OSError, match="valid UTF-8"):
        run([], targets["dir"])
    link = tmp_path / "another name.fa"
    link.symlink_to(broken)
    extra = tmp_path / "extra.fa"
    write_fasta(extra, ("extra", targets["t1"]))
    capfd.readouterr()
    results = check_specificity(
        [candidate("in t1", targets["t1"][700:900])],
        targets["dir"],
        90.0,
        3,
        2,
        [],
        more_files=[str(extra)],
        skip_files=[str(link), str(tmp_path / "not there.fa")],
    )
    assert verdicts(results) == [("in t1", "NonSpecific_Amplification")]
    assert "Loaded 3 target sequence(s)" in capfd.readouterr().out  # t1, t2 and extra


def test_a_missing_more_file_fails_before_anything_is_printed(targets, tmp_path, capfd):
    missing = str(tmp_path / "missing.fa")
    with pytest.raises(OSError) as error:
        check_specificity([], targets["dir"], 90.0, 3, 2, [], more_files=[missing])
    assert error.value.args[0] == "No such file or directory (os error 2)"
    assert missing in " ".join(error.value.__notes__)
    assert capfd.readouterr().out == ""


def test_binding_errors_name_the_function(targets):
    with pytest.raises(TypeError) as error:
        check_specificity([], targets["dir"], 90.0, 3, 2)
    assert "check_specificity" in str(error.value) and "penalty_array" in str(error.value)


def test_penalty_arrays(targets):
    region = list(targets["t1"][100:300])
    region[19] = "A" if region[19] != "A" else "C"
    c = [candidate("one 3' mismatch", "".join(region))]
    default = run(c, targets["dir"], theta=3)[0]
    assert str(default.tag) == "Specific_PositionalMismatches"
    for weights in ([], (1, 3, 3, 3, 3), [9] * 7, (1, 3, 3, 3, 3, 3)):
        assert repr(check_specificity(c, targets["dir"], 90.0, 3, 2, weights)[0]) == repr(default)
    light = check_specificity(c, targets["dir"], 90.0, 3, 2, (1, 3, 3, 3, 3, 1))[0]
    assert str(light.tag) == "NonSpecific_Amplification" and light.left_primer_penalty == 1.0


def test_missing_target_folder_is_a_plain_os_error(tmp_path, capfd):
    with pytest.raises(OSError) as error:
        run([], str(tmp_path / "missing"))
    assert type(error.value) is OSError and error.value.errno is None
    assert error.value.args == ("No such file or directory (os error 2)",)
    assert capfd.readouterr().out == ""


def test_an_empty_region_panics(targets):
    with pytest.raises(BaseException) as error:
        run([candidate("fine", targets["t1"][:200]), candidate("empty", "")], targets["dir"])
    assert type(error.value).__name__ == "PanicException"
    assert error.value.args == ("Pattern is empty",)


def test_candidates_are_copied_when_the_call_starts(targets):
    c = candidate("copy", targets["t1"][100:300])
    results = run([c], targets["dir"])
    c.region_sequence = random_bases(200, 99)
    c.header = "changed"
    assert verdicts(results) == [("copy", "NonSpecific_Amplification")]


def test_other_threads_run_while_a_call_works():
    comparison = genome_set("saureus") / "comparison"
    genome = (comparison / "COL.fasta").read_text().split("\n", 1)[1].replace("\n", "")
    candidates = [candidate(f"c{i}", genome[i * 10000 : i * 10000 + 250]) for i in range(16)]
    results, seconds, ticks = run_beside_a_ticker(lambda: run(candidates, str(comparison)))
    assert all(str(r.tag) == "NonSpecific_Amplification" for r in results)
    assert seconds > 0.05
    assert ticks > 10, "the ticker thread did not run while check_specificity worked"


def test_both_functions_share_the_pool_of_the_first_call(tmp_path):
    reference = tmp_path / "reference.fa"
    reference.write_text(">r\nACGTTGCAACGTTGCA\n")
    (tmp_path / "comparison").mkdir()
    code = textwrap.dedent(
        f"""
        import os
        from norvane.kmer_extractor import PrimerCandidate, check_specificity, process_seqs
        check_specificity([], {str(tmp_path / "comparison")!r}, 90.0, 3, 3, [])
        workers = len(os.listdir("/proc/self/task")) - 1
        process_seqs({str(reference)!r}, {str(tmp_path / "comparison")!r}, 4, 5, 0,
                     {str(tmp_path / "r.txt")!r}, {str(tmp_path / "r.fa")!r}, 1)
        assert len(os.listdir("/proc/self/task")) - 1 == workers
        print("workers", workers)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "workers 3" in out and "|  5 thread(s)" in out
