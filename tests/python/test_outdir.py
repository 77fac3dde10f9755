"""OUTDIR holds one run's outputs, whole: one run at a time, an earlier run's outputs put back when a
run fails or is killed, none of them mixed with a later run's, nothing left behind."""

import fcntl
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import genome_set, run_norvane


def snapshot(folder):
    """Every path under folder with its bytes (None for a folder)."""
    return {
        path.relative_to(folder): (None if path.is_dir() else path.read_bytes())
        for path in sorted(pathlib.Path(folder).rglob("*"))
    }


@pytest.fixture
def lam():
    folder = genome_set("lambda")
    return {"reference": folder / "reference" / "lambda_modified.fasta", "neighbours": folder / "comparison"}


@pytest.fixture
def designed(lam, tmp_path):
    """An OUTDIR holding a finished design run, and its files."""
    out = tmp_path / "out"
    result = run_norvane("design", lam["reference"], lam["neighbours"], "-o", out, "--threads", "2")
    assert result.returncode == 0, result.stderr
    return out, snapshot(out)


def test_a_finished_run_leaves_only_its_outputs(designed):
    _out, files = designed
    assert sorted(str(path) for path in files) == [
        "coverage.tsv",
        "order.tsv",
        "primers.bed",
        "primers.fa",
        "primers.tsv",
        "products.tsv",
        "regions.bed",
        "regions.fa",
        "regions.tsv",
        "regions.txt",
        "report.html",
    ]


def test_a_second_run_refuses_while_the_first_holds_the_folder(lam, designed):
    """Held the way a run holds it (this test process takes the lock), the folder is refused at once,
    the holder named, nothing touched."""
    out, files = designed
    lock = os.open(out / ".norvane.lock", os.O_RDWR | os.O_CREAT)
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.write(lock, f"{os.getpid()}\n".encode())
        for command in (["regions"], ["design"]):
            result = run_norvane(*command, lam["reference"], lam["neighbours"], "-o", out)
            assert result.returncode == 1 and result.stdout == ""
            assert result.stderr == (
                f"norvane: error: output folder '{out}' is in use by another norvane run (PID {os.getpid()})\n"
            )
    finally:
        os.close(lock)
    (out / ".norvane.lock").unlink()
    assert snapshot(out) == files


def test_two_real_runs_into_one_folder(tmp_path):
    """A run on a reference of 3,000 contigs holds the folder while it works; the second is refused
    and the first one's outputs are those of a run alone."""
    hp = genome_set("hpylori")
    text = "".join((hp / "reference" / "G27.fasta").read_text().splitlines()[1:])
    reference = tmp_path / "contigs.fa"
    step = len(text) // 3000
    reference.write_text("".join(f">c{n}\n{text[n * step : (n + 1) * step]}\n" for n in range(3000)))
    out = tmp_path / "out"
    args = ["-m", "norvane", "regions", str(reference), str(hp / "comparison"), "-o", str(out), "--threads", "1"]
    first = subprocess.Popen([sys.executable, *args, "--min-length", "100"], stdout=subprocess.PIPE, text=True)
    for line in first.stdout:
        if "Subtracting" in line:  # the first run is inside the native call: it holds the folder
            break
    second = run_norvane(*args[2:], "--min-length", "150")
    first.stdout.read()
    assert first.wait() == 0
    assert second.returncode == 1 and f"(PID {first.pid})" in second.stderr
    alone = tmp_path / "alone"
    assert (
        run_norvane(
            *args[2:-6], str(reference), str(hp / "comparison"), "-o", alone, "--threads", "1", "--min-length", "100"
        ).returncode
        == 0
    )
    for name in ("regions.tsv", "regions.fa", "regions.bed"):
        assert (out / name).read_bytes() == (alone / name).read_bytes(), name


def failing_target(tmp_path):
    """A folder of targets whose one genome the specificity check cannot read (after the regions are
    written)."""
    targets = tmp_path / "targets"
    targets.mkdir()
    (targets / "bad.fa").write_bytes(b">bad\nACGT\xffACGT\n")
    return targets


def test_a_failed_run_puts_the_earlier_outputs_back(lam, designed, tmp_path):
    out, files = designed
    targets = failing_target(tmp_path)
    result = run_norvane("design", lam["reference"], lam["neighbours"], "-o", out, "--targets", targets)
    assert result.returncode == 1 and "valid UTF-8" in result.stderr
    assert snapshot(out) == files
    fresh = tmp_path / "fresh"
    result = run_norvane("design", lam["reference"], lam["neighbours"], "-o", fresh, "--targets", targets)
    assert result.returncode == 1 and not fresh.exists()  # the folder the run made goes too


def test_a_file_size_limit_leaves_no_cut_file(lam, designed):
    out, files = designed

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))  # regions.fa needs 1,400 bytes

    result = run_norvane("regions", lam["reference"], lam["neighbours"], "-o", out, preexec_fn=limit)
    assert result.returncode == 1 and result.stderr.startswith("norvane: error: ")
    assert snapshot(out) == files


def targets_held_twice(hp, folder):
    """G27 and another strain as targets, with a copy of G27 (region discovery then reads a hidden
    folder of links in OUTDIR), and the other strains as neighbours."""
    targets, neighbours = folder / "targets", folder / "neighbours"
    targets.mkdir()
    neighbours.mkdir()
    other, *rest = sorted((hp / "comparison").iterdir())
    for genome in (hp / "reference" / "G27.fasta", other):
        os.symlink(genome, targets / genome.name)
    shutil.copy(hp / "reference" / "G27.fasta", targets / "G27_copy.fasta")
    for genome in rest:
        os.symlink(genome, neighbours / genome.name)
    return targets, neighbours


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGKILL])
@pytest.mark.parametrize("targets", ["reference", "held twice"])
def test_a_killed_run_is_undone_by_its_watcher(designed, tmp_path, sent, targets):
    """Killed in the middle of region discovery, after its own region files were opened."""
    out, files = designed
    hp = genome_set("hpylori")
    if targets == "reference":
        inputs = [hp / "reference" / "G27.fasta", hp / "comparison"]
    else:
        folder, neighbours = targets_held_twice(hp, tmp_path)
        inputs = [folder, neighbours, "--reference", folder / "G27.fasta"]
    child = subprocess.Popen(
        [
            sys.executable,
            "-m",
            "norvane",
            "design",
            *inputs,
            "-o",
            out,
            "--threads",
            "1",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    for line in child.stdout:
        if "Subtracting k-mers" in line:
            break
    assert (out / ".norvane.lock").exists() and not (out / "primers.tsv").exists()  # moved aside
    child.send_signal(sent)
    assert child.wait(timeout=10) == -sent
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:  # the watcher is at work meanwhile: files come and go
        try:
            if snapshot(out) == files:
                break
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    assert snapshot(out) == files


def test_a_later_run_of_another_command_leaves_no_earlier_outputs(lam, designed):
    out, _files = designed
    assert run_norvane("regions", lam["reference"], lam["neighbours"], "-o", out).returncode == 0
    assert sorted(p.name for p in out.iterdir()) == ["regions.bed", "regions.fa", "regions.tsv", "regions.txt"]


def test_an_input_named_like_an_output_is_never_removed(lam, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    reference = out / "report.html"  # an odd name, but the user's file
    reference.write_bytes(lam["reference"].read_bytes())
    result = run_norvane("regions", reference, lam["neighbours"], "-o", out)
    assert result.returncode == 0, result.stderr
    assert reference.read_bytes() == lam["reference"].read_bytes()


def test_a_closed_standard_output_costs_nothing(lam, tmp_path):
    """`norvane design ... | head -1`: the run writes its files and ends quietly."""
    out = tmp_path / "out"
    child = subprocess.Popen(
        [sys.executable, "-m", "norvane", "design", lam["reference"], lam["neighbours"], "-o", out],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    first = child.stdout.readline()
    child.stdout.close()  # the reader goes away after one line
    assert first and child.wait(timeout=60) == 0
    assert child.stderr.read() == b""
    alone = run_norvane("design", lam["reference"], lam["neighbours"], "-o", tmp_path / "alone")
    assert alone.returncode == 0
    for name in ("primers.tsv", "regions.fa"):  # the first comment line holds the command
        assert (out / name).read_text().splitlines()[1:] == (tmp_path / "alone" / name).read_text().splitlines()[1:]


def test_eight_runs_at_once_each_give_the_outputs_of_a_run_alone(tmp_path):
    """Eight design runs started together over the same neighbours (each on every processor of the
    machine), each into an OUTDIR of its own: every one ends well and writes, file for file, what a
    run alone writes."""
    import random

    from conftest import random_bases, write_fasta

    rng = random.Random(8)
    backbone = random_bases(60_000, rng)
    islands = [(12_000, 13_500), (41_000, 42_200)]  # bases the neighbours do not have
    reference = write_fasta(
        tmp_path / "reference.fa", ("contig_1 generated", backbone[:30_000]), ("contig_2", backbone[30_000:])
    )
    neighbours = tmp_path / "neighbours"
    neighbours.mkdir()
    for n in range(3):
        text = list(backbone)
        for start, end in islands:
            text[start:end] = random_bases(end - start, rng)
        write_fasta(neighbours / f"n{n}.fa", (f"n{n}", "".join(text)))
    args = ["-m", "norvane", "design", str(reference), str(neighbours), "--pairs", "4"]

    alone = tmp_path / "alone"
    assert subprocess.run([sys.executable, *args, "-o", str(alone)], capture_output=True).returncode == 0
    runs = [
        subprocess.Popen(
            [sys.executable, *args, "-o", str(tmp_path / f"out{n}")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
        )
        for n in range(8)
    ]
    failures = [run.stderr.read() for run in runs if run.wait() != 0]
    assert failures == []

    def outputs(folder):  # the comment lines name the folder; the report holds the run's times
        return {
            path.name: [line for line in path.read_bytes().splitlines() if not line.startswith(b"#")]
            for path in sorted(folder.iterdir())
            if path.name != "report.html"
        }

    expected = outputs(alone)
    assert len(expected["primers.tsv"]) > 2  # pairs were designed: the runs did the whole work
    for n in range(8):
        assert outputs(tmp_path / f"out{n}") == expected, n
        assert (tmp_path / f"out{n}" / "report.html").stat().st_size > 0
