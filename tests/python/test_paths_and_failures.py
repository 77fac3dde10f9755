"""What both entry functions do with awkward paths and failures: no input is ever overwritten or read
back as a comparison genome, no FIFO or device blocks a run, every failure names its file, memory
running out is a MemoryError, and a child forked during a run can run on its own."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from conftest import discovery_set, genome_set, primer_candidate
from norvane.kmer_extractor import check_specificity, process_seqs

REFERENCE = ">r1\nACGTTGCAACGTAGGCTTAC\n>r2\nGGGGCCCATTTA\n"
COMPARISON = ">c\nACGTTGCA\n"


@pytest.fixture
def run_set(tmp_path):
    """A reference, a comparison folder of two files and output paths outside it."""
    return discovery_set(tmp_path, REFERENCE, {"c1.fa": COMPARISON, "c2.fasta": ">d\nTTTTT\n"})


# File names and whether a genome folder's listing takes them (gzip input on): an extension of
# exactly fa, fas, fna or fasta after a dot that does not start the name, optionally then ".gz".
GENOME_NAMES = [
    ("a.fa", True),
    ("a.fas", True),
    ("a.fna.gz", True),
    ("x.fasta.gz", True),
    ("a..fa", True),
    ("..fa", True),
    ("a.fasta.fa", True),
    ("\u00fc\u03a9.fna", True),
    (".fa", False),
    (".fa.gz", False),
    ("fa", False),
    ("a.fa.gz.gz", False),
    ("a.FA", False),
    ("a.fa.GZ", False),
    ("a.Fasta", False),
    ("a.fa ", False),
    (" a.fa\n", False),
    ("a.gz", False),
    (".gz", False),
    ("a.", False),
    ("a.fa~", False),
    ("a.f\u0430", False),  # a Cyrillic a
    ("a.fastq", False),
    ("\udcff.fa", True),  # names that are no UTF-8: a stray byte kept by surrogateescape
    ("a.fa\udcff", False),
]


@pytest.mark.parametrize("name, taken", GENOME_NAMES)
def test_the_genome_name_rule_is_the_listings(name, taken):
    from norvane.genomes import is_genome_name

    assert is_genome_name(name) is taken


def test_a_genome_folder_lists_the_files_the_native_listing_reads(tmp_path):
    """The command's listing (genome_files) and the native one take the same files of a folder of
    awkward names: each file here fails to read, so the native run names every file it took."""
    from norvane.genomes import genome_files

    folder = tmp_path / "genomes"
    folder.mkdir()
    for name, _ in GENOME_NAMES:
        (folder / name).write_bytes(b">x\nAC\xffGT\n")
    run = discovery_set(tmp_path, REFERENCE, {})
    run["sequences_dir"] = str(folder)
    told = []
    process_seqs(**run, read_gzip=True, on_file_error=lambda path, message: told.append(path))
    expected = sorted(name for name, taken in GENOME_NAMES if taken)
    assert [path.name for path in genome_files(folder)] == expected
    # The native run names the files in UTF-8, a stray byte as U+FFFD.
    assert sorted(pathlib.Path(path).name for path in told) == sorted(
        name.replace("\udcff", "\ufffd") for name in expected
    )


def comparison_bytes(run_set):
    folder = pathlib.Path(run_set["sequences_dir"])
    return {path.name: path.read_bytes() for path in folder.iterdir() if path.is_file()}


def candidate(region):
    return primer_candidate(region, header="c", primer_length=5, start=0)


def run_in_child(code, timeout=120):
    """Runs code in a fresh interpreter; a run that would hang fails the test instead of the suite."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout
    )


# ---- 1. Outputs never overwrite a comparison genome, nor land where the next run reads them


def spell_existing_comparison(run_set, tmp_path, monkeypatch, spelling):
    folder = pathlib.Path(run_set["sequences_dir"])
    if spelling == "plain":
        return str(folder / "c1.fa")
    if spelling == "dot-slash":
        monkeypatch.chdir(folder)
        return "./c1.fa"
    if spelling == "hard link":
        os.link(folder / "c1.fa", tmp_path / "hard.txt")
        return str(tmp_path / "hard.txt")
    if spelling == "symbolic link":
        os.symlink(folder / "c1.fa", tmp_path / "soft.txt")
        return str(tmp_path / "soft.txt")
    if spelling == "folder link":
        os.symlink(folder, tmp_path / "linked-folder")
        return str(tmp_path / "linked-folder" / "c1.fa")
    raise AssertionError(spelling)


def spell_new_comparison(run_set, tmp_path, monkeypatch, spelling):
    folder = pathlib.Path(run_set["sequences_dir"])
    if spelling == "plain":
        return str(folder / "regions.fa")
    if spelling == "dot-slash":
        monkeypatch.chdir(folder)
        return "./new.fasta"
    if spelling == "folder link":
        os.symlink(folder, tmp_path / "linked-folder")
        return str(tmp_path / "linked-folder" / "new.fna")
    if spelling == "dangling link":
        os.symlink(folder / "not-yet.fas", tmp_path / "pointer.txt")
        return str(tmp_path / "pointer.txt")
    raise AssertionError(spelling)


@pytest.mark.parametrize(
    "output, role", [("regions_output_path", "regions report"), ("fasta_output_path", "regions FASTA")]
)
@pytest.mark.parametrize(
    "spell, spelling, reason",
    [
        (spell_existing_comparison, s, "would overwrite a comparison file")
        for s in ["plain", "dot-slash", "hard link", "symbolic link", "folder link"]
    ]
    + [
        (spell_new_comparison, s, "would be read as a comparison file")
        for s in ["plain", "dot-slash", "folder link", "dangling link"]
    ],
)
def test_outputs_touching_the_comparison_set_are_refused(
    run_set, tmp_path, monkeypatch, capfd, output, role, spell, spelling, reason
):
    before = comparison_bytes(run_set)
    names_before = sorted(os.listdir(run_set["sequences_dir"]))
    path = spell(run_set, tmp_path, monkeypatch, spelling)
    with pytest.raises(OSError) as error:
        process_seqs(**{**run_set, output: path})
    assert type(error.value) is OSError
    assert error.value.args == (f"{role} {reason}",)
    assert comparison_bytes(run_set) == before
    assert sorted(os.listdir(run_set["sequences_dir"])) == names_before
    other = "fasta_output_path" if output == "regions_output_path" else "regions_output_path"
    assert not os.path.exists(run_set[other])
    assert capfd.readouterr() == ("", "")


def test_an_output_in_the_comparison_folder_under_another_name_is_allowed(run_set, capfd):
    inside = os.path.join(run_set["sequences_dir"], "regions.txt")
    process_seqs(**{**run_set, "regions_output_path": inside})
    assert open(inside).read().startswith("HEADER: r1\n")
    process_seqs(**{**run_set, "regions_output_path": "/dev/null", "fasta_output_path": "/dev/null"})


def test_the_lambda_regions_are_not_read_back_by_the_next_run(tmp_path):
    """The failure that prompted the guard: regions written into the comparison folder made the next
    run subtract the reference's own regions from itself."""
    lam = genome_set("lambda")
    comparison = tmp_path / "comparison"
    comparison.mkdir()
    for source in (lam / "comparison").iterdir():
        (comparison / source.name).write_bytes(source.read_bytes())
    args = [str(lam / "reference" / "lambda_modified.fasta"), str(comparison), 31, 2, 50]
    with pytest.raises(OSError, match="regions FASTA would be read as a comparison file"):
        process_seqs(*args, "/dev/null", str(comparison / "regions.fa"), 1)
    with pytest.raises(OSError, match="regions FASTA would overwrite a comparison file"):
        process_seqs(*args, "/dev/null", str(comparison / "lambda_NEB3011.fasta"), 1)
    assert (comparison / "lambda_NEB3011.fasta").read_bytes() == (
        lam / "comparison" / "lambda_NEB3011.fasta"
    ).read_bytes()
    first = process_seqs(*args, "/dev/null", str(tmp_path / "regions.fa"), 1)
    second = process_seqs(*args, "/dev/null", str(tmp_path / "regions.fa"), 1)
    assert len(first[0].regions) == len(second[0].regions) > 0


# ---- 2. Any num_threads works once the pool exists


def test_every_64_bit_thread_count_works_after_a_first_call(run_set):
    counts = [2**32, 3 * 2**32, 2**62, 2**63, 2**64 - 1]
    result = run_in_child(
        f"""
        from norvane.kmer_extractor import process_seqs
        args = {run_set!r}
        first = [(r.start, r.end) for c in process_seqs(**args) for r in c.regions]
        for count in {counts!r}:
            again = [(r.start, r.end) for c in process_seqs(**{{**args, "num_threads": count}}) for r in c.regions]
            assert again == first, (count, again, first)
        print("same regions", len(first))
        """
    )
    assert result.returncode == 0, result.stderr
    assert "same regions" in result.stdout
    for count in counts:
        assert f"|  {count} thread(s)" in result.stdout


# ---- 3. FIFOs, sockets and devices never block a run


def test_a_fifo_reference_is_refused_before_anything_is_printed(run_set, tmp_path):
    fifo = tmp_path / "reference.fa"
    os.remove(fifo)
    os.mkfifo(fifo)
    result = run_in_child(
        f"""
        from norvane.kmer_extractor import process_seqs
        try:
            process_seqs(**{run_set!r})
        except OSError as error:
            print(type(error).__name__, error.args, error.__notes__)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"OSError ('reference is not a regular file',) ['while opening \"{fifo}\"']\n"
    assert result.stderr == ""
    assert not os.path.exists(run_set["regions_output_path"])


def test_a_fifo_among_the_comparison_files_is_left_out(run_set):
    os.mkfifo(os.path.join(run_set["sequences_dir"], "pipe.fa"))
    result = run_in_child(
        f"""
        from norvane.kmer_extractor import process_seqs
        print([(r.start, r.end) for c in process_seqs(**{run_set!r}) for r in c.regions])
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert "      WARNING 1 comparison file(s) could not be read and were left out\n" in result.stdout
    # c1's ACGTTGCA still removed its k-mers from r1.
    assert result.stdout.splitlines()[-1] == "[(5, 20), (0, 12)]"


def test_a_fifo_among_the_targets_fails_at_once(tmp_path):
    targets = tmp_path / "targets"
    targets.mkdir()
    (targets / "t.fa").write_text(">t\nACGTACGTACGT\n")
    os.mkfifo(targets / "pipe.fa")
    result = run_in_child(
        f"""
        from norvane.kmer_extractor import PrimerCandidate, check_specificity
        candidate = PrimerCandidate("c", "ACGTACGT", 0, 8, "AC", "GT", 0, 7)
        try:
            check_specificity([candidate], {str(targets)!r}, 90.0, 3, 2, [])
        except OSError as error:
            print(error.args, error.__notes__)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"('not a regular file',) ['while opening \"{targets / 'pipe.fa'}\"']\n"


# ---- 4. A NUL inside a path is refused, as Python's own file functions refuse it

PROCESS_PATHS = ["reference_path", "sequences_dir", "regions_output_path", "fasta_output_path"]


@pytest.mark.parametrize("name", PROCESS_PATHS)
def test_process_seqs_refuses_a_nul_in_any_path(run_set, name, capfd):
    with pytest.raises(ValueError) as error:
        process_seqs(**{**run_set, name: run_set[name] + "\0.bak"})
    assert type(error.value) is ValueError
    assert error.value.args == ("embedded null character",)
    assert not os.path.exists(run_set["regions_output_path"])
    assert capfd.readouterr() == ("", "")


def test_check_specificity_refuses_a_nul_in_its_folder(tmp_path):
    with pytest.raises(ValueError, match="^embedded null character$"):
        check_specificity([candidate("ACGT")], str(tmp_path) + "\0junk", 90.0, 3, 1, [])


# ---- 5. A failed output creation destroys nothing


def test_an_output_that_cannot_be_created_leaves_the_other_as_it_was(run_set, tmp_path):
    report = pathlib.Path(run_set["regions_output_path"])
    report.write_text("last week's report\n")
    with pytest.raises(OSError) as error:
        process_seqs(**{**run_set, "fasta_output_path": str(tmp_path / "missing" / "regions.fa")})
    assert error.value.args == ("No such file or directory (os error 2)",)
    assert report.read_text() == "last week's report\n"


# ---- 6. Every OSError for a file or folder names it in a note


def quoted(path):
    return '"' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.mark.parametrize(
    "change, message, note",
    [
        (
            lambda a, t: {"reference_path": str(t / "missing.fa")},
            "No such file or directory (os error 2)",
            lambda t: f"while opening {quoted(t / 'missing.fa')}",
        ),
        (
            lambda a, t: {"sequences_dir": str(t / "no-folder")},
            "No such file or directory (os error 2)",
            lambda t: f"while listing {quoted(t / 'no-folder')}",
        ),
        (
            lambda a, t: {"fasta_output_path": str(t / "no-folder" / "r.fa")},
            "No such file or directory (os error 2)",
            lambda t: f"while creating {quoted(t / 'no-folder' / 'r.fa')}",
        ),
        (
            lambda a, t: {"regions_output_path": a["reference_path"]},
            "regions report would overwrite the reference",
            lambda t: f"while creating {quoted(t / 'reference.fa')}",
        ),
        (
            lambda a, t: (t / "reference.fa").write_bytes(b">r1\nAC\xffGT\n") and {},
            "stream did not contain valid UTF-8",
            lambda t: f"while reading {quoted(t / 'reference.fa')}",
        ),
    ],
    ids=["missing reference", "missing comparison folder", "output folder missing", "guard", "invalid text"],
)
def test_process_seqs_errors_name_their_file_in_a_note(run_set, tmp_path, change, message, note):
    with pytest.raises(OSError) as error:
        process_seqs(**{**run_set, **change(run_set, tmp_path)})
    assert type(error.value) is OSError and error.value.errno is None
    assert error.value.args == (message,)
    assert error.value.__notes__ == [note(tmp_path)]


def test_check_specificity_names_the_target_file_that_failed(tmp_path):
    targets = tmp_path / "targets"
    targets.mkdir()
    (targets / "good.fa").write_text(">g\nACGT\n")
    bad = targets / 'bad "one".fa'
    bad.write_bytes(b">b\nAC\xc3GT\n")
    with pytest.raises(OSError) as error:
        check_specificity([candidate("ACGT")], str(targets), 90.0, 3, 1, [])
    assert error.value.args == ("stream did not contain valid UTF-8",)
    assert error.value.__notes__ == ["while reading " + quoted(bad)]
    with pytest.raises(OSError) as error:
        check_specificity([candidate("ACGT")], str(tmp_path / "absent"), 90.0, 3, 1, [])
    assert error.value.__notes__ == [f"while listing {quoted(tmp_path / 'absent')}"]


# ---- 7. Memory: long regions give their tables back, and exhaustion is a MemoryError


def test_running_out_of_memory_is_a_memory_error_and_the_interpreter_goes_on(tmp_path):
    """Under a 3 GiB address-space limit, aligning a 60 kb region (a table of 3.6 GB) cannot get its
    memory; the call raises MemoryError and the next call works."""
    targets = tmp_path / "targets"
    targets.mkdir()
    result = run_in_child(
        f"""
        import random, resource
        from norvane.kmer_extractor import PrimerCandidate, check_specificity
        region = "".join(random.Random(7).choice("ACGT") for _ in range(60000))
        open({str(targets / "t.fa")!r}, "w").write(">t\\n" + region + "\\n")
        def candidate(text):
            return PrimerCandidate("c", text, 0, len(text), "A" * 20, "A" * 20, 0, len(text) - 1)
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, resource.RLIM_INFINITY))
        try:
            check_specificity([candidate(region)], {str(targets)!r}, 90.0, 3, 2, [])
        except MemoryError:
            print("MemoryError", flush=True)
        small = check_specificity([candidate(region[:300])], {str(targets)!r}, 90.0, 3, 2, [])
        print(small[0].max_similarity, flush=True)
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "MemoryError" in lines and lines[-1] == "100.0"
    assert lines.index("MemoryError") < lines.index(
        "[3/3] Specificity check  --  1 candidate(s)  x  1 target sequence(s)", lines.index("MemoryError")
    )


# ---- 8. An empty comparison set is said out loud


def test_no_comparison_files_is_warned_about(run_set, capfd):
    folder = pathlib.Path(run_set["sequences_dir"])
    for path in folder.iterdir():
        path.rename(path.with_name(path.name + ".gz"))
    contigs = process_seqs(**run_set)
    assert [len(c.regions) for c in contigs] == [1, 1]  # the whole reference is exclusive
    out = capfd.readouterr().out
    assert (
        "      Done. Subtraction done  --  24 exclusive k-mers remaining\n"
        f"      WARNING no comparison files found in {quoted(folder)}\n"
    ) in out
    (folder / "c.fa").write_text(COMPARISON)
    process_seqs(**run_set)
    assert "no comparison files" not in capfd.readouterr().out


# ---- 10. A child forked while another thread runs a call can run calls of its own


def test_children_forked_during_runs_never_hang(tmp_path):
    lam = genome_set("lambda")
    code = f"""
        import os, sys, threading, time
        from norvane.kmer_extractor import process_seqs
        args = [{str(lam / "reference" / "lambda_modified.fasta")!r},
                {str(lam / "comparison")!r}, 31, 2, 100, "/dev/null", "/dev/null", 1]
        stop = threading.Event()
        def keep_running():
            while not stop.is_set():
                process_seqs(*args)
        runner = threading.Thread(target=keep_running)
        runner.start()
        hung = 0
        for _ in range(150):
            pid = os.fork()
            if pid == 0:
                process_seqs(*args)
                os._exit(0)
            deadline = time.monotonic() + 20
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    assert os.waitstatus_to_exitcode(status) == 0
                    break
                if time.monotonic() > deadline:
                    hung += 1
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    break
                time.sleep(0.002)
        stop.set()
        runner.join()
        print("hung", hung)
    """
    result = run_in_child(code, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines()[-1] == "hung 0"
