"""The norvane command: help, usage and input errors (one line, nothing touched), the candidates
file, the regions and check commands, Ctrl-C and the progress bar."""

import gzip
import importlib.metadata
import json
import os
import pathlib
import pty
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

from conftest import genome_set, random_bases, reverse_complement, run_norvane, write_fasta
from norvane.genomes import InputError
from norvane.tables import read_candidates


def snapshot(folder):
    """Every path under folder with its bytes (None for a folder, its target for a link)."""
    return {
        path.relative_to(folder): (
            os.readlink(path) if path.is_symlink() else None if path.is_dir() else path.read_bytes()
        )
        for path in sorted(pathlib.Path(folder).rglob("*"))
    }


def assert_one_error_line(result, status, fragment):
    assert result.returncode == status, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("norvane: error: ")
    assert fragment in lines[0]


@pytest.fixture
def small(tmp_path):
    """A reference of 3 kb holding 1 kb that its one neighbour lacks, and a candidates file."""
    shared, own = random_bases(2000, 1), random_bases(1000, 2)
    reference = tmp_path / "reference.fa"
    write_fasta(reference, ("ref", shared[:1000] + own + shared[1000:]))
    neighbours = tmp_path / "neighbours"
    neighbours.mkdir()
    write_fasta(neighbours / "n1.fasta", ("n1", shared))
    candidates = tmp_path / "candidates.tsv"
    candidates.write_text(
        f"id\tsequence\tleft_primer\tright_primer\np1\t{own[:150]}\t{own[:20]}\t{reverse_complement(own[130:150])}\n"
    )
    return {"reference": reference, "neighbours": neighbours, "candidates": candidates, "own": own, "shared": shared}


def test_help_lists_the_commands_and_shows_defaults():
    result = run_norvane("--help")
    assert result.returncode == 0
    for command in ("regions", "check", "design"):
        assert command in result.stdout
    design = run_norvane("design", "--help").stdout
    for default in ("[default: 31", "[default: 90.0", "[default: 80-200]", "[default: 1,3,3,3,3,3]", "[default: 0"):
        assert default in design
    assert "--forward-only" in run_norvane("regions", "--help").stdout
    assert "left_offset" in run_norvane("check", "--help").stdout
    assert run_norvane().stdout == result.stdout  # no command: the help
    script = pathlib.Path(sys.executable).parent / "norvane"  # the installed console script
    version = subprocess.run([script, "--version"], capture_output=True, text=True, check=True).stdout
    assert version == f"norvane, version {importlib.metadata.version('norvane')}\n"


@pytest.mark.parametrize(
    "args, fragment",
    [
        (["regions"], "Missing argument 'TARGETS'"),
        (["regions", "r.fa", "n"], "Missing option '-o'"),
        (["regions", "r.fa", "n", "-o", "out", "--bogus"], "No such option '--bogus'"),
        (["regions", "r.fa", "n", "-o", "out", "-k", "32"], "32 is not in the range 1<=x<=31"),
        (["check", "c.tsv", "t", "-o", "r.tsv", "--weights", "1,3,3"], "'1,3,3' is not six numbers"),
        (["check", "c.tsv", "t", "-o", "r.tsv", "--similarity", "101"], "'--similarity'"),
        (["design", "r.fa", "n", "-o", "out", "--product-size", "200-80"], "min <= max must hold"),
        (["design", "r.fa", "n", "-o", "out", "--tm", "60-57"], "is not MIN-OPT-MAX"),
        (["design", "r.fa", "n", "-o", "out", "--product-size", "30-30"], "cannot hold two primers"),
        (["design", "r.fa", "n", "-o", "out", "--threads", "-1"], "'--threads'"),
        (["regions", "r.fa", "n", "-o", "out", "--threads", "100000"], "100000 is not in the range 0<=x<=4096"),
        (["check", "c.tsv", "t", "-o", "r.tsv", "--similarity", "nan"], "'nan' is not a number"),
        (["check", "c.tsv", "t", "-o", "r.tsv", "--weights", "1,3,3,3,nan,3"], "is not six numbers"),
        (["design", "r.fa", "n", "-o", "out", "--tm", "57-nan-63"], "is not MIN-OPT-MAX"),
        (["regions", "r.fa", "n", "-o", "out", "--scheduler", "tcp://host:port"], "is not a scheduler address"),
        (
            ["regions", "r.fa", "n", "-o", "out", "--scheduler", "no-such-scheme://host"],
            "Dask knows no address scheme 'no-such-scheme' (it knows tcp://, tls://",
        ),
        (["pcr", "p.tsv", "g", "-o", "p.out", "--scheduler", "TCP://host:8786"], "Dask knows no address scheme 'TCP'"),
        (["check", "c.tsv", "t", "-o", "r.tsv", "--scheduler", "inproc://192.0.2.1/1/1"], "reached only from its own"),
        (["design", "r.fa", "n", "-o", "out", "--scheduler", "tls://host:8786"], "needs Dask's TLS configuration"),
        (["frobnicate"], "No such command 'frobnicate'"),
    ],
)
def test_usage_errors_are_one_line_with_status_2(tmp_path, args, fragment):
    result = run_norvane(*args, cwd=tmp_path)
    assert_one_error_line(result, 2, fragment)
    assert result.stdout == ""
    assert snapshot(tmp_path) == {}


@pytest.mark.parametrize(
    "contents, fragment",
    [
        (None, "'sched.json' cannot be read: No such file or directory"),
        ("folder", "'sched.json' cannot be read: Is a directory"),
        ('{"address": "tcp://127.0.0.1:8786"', "'sched.json' is not a scheduler file: it holds no JSON"),
        (b"\xff\xfe{}", "'sched.json' is not a scheduler file: it holds no JSON"),
        ('["tcp://127.0.0.1:8786"]', 'it names no scheduler "address"'),
        ('{"type": "Scheduler", "address": ""}', 'it names no scheduler "address"'),
        ('{"address": "tcp://127.0.0.1:port"}', "'tcp://127.0.0.1:port' is not a scheduler address"),
        (
            '{"address": "no-such-scheme://host"}',
            "'sched.json' names no scheduler the command can reach: 'no-such-scheme://host': Dask knows no address "
            "scheme 'no-such-scheme'",
        ),
        ('{"address": "tcp://127.0.0.1:8786"}', "--scheduler and --scheduler-file cannot be given together"),
    ],
)
def test_a_scheduler_file_that_cannot_serve_is_a_usage_error(tmp_path, contents, fragment):
    """Refused before anything is read or written, also before a scheduler is asked."""
    scheduler_file = tmp_path / "sched.json"
    if contents == "folder":
        scheduler_file.mkdir()
    elif isinstance(contents, bytes):
        scheduler_file.write_bytes(contents)
    elif contents is not None:
        scheduler_file.write_text(contents)
    both = ["--scheduler", "tcp://127.0.0.1:8786"] if "together" in fragment else []
    before = snapshot(tmp_path)
    result = run_norvane("regions", "r.fa", "n", "-o", "out", "--scheduler-file", "sched.json", *both, cwd=tmp_path)
    assert_one_error_line(result, 2, fragment)
    assert result.stdout == ""
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("first", ["", '{"type": "Scheduler", "addr', '{"type": "Scheduler"}', None])
def test_a_scheduler_file_read_while_it_is_written_gives_its_address(tmp_path, first):
    """A scheduler writes its file while the command starts (empty, cut, not yet holding the
    address, or not there yet): the command reads it again until it names the address."""
    from norvane.options import read_scheduler_file

    scheduler_file = tmp_path / "scheduler.json"
    if first is not None:
        scheduler_file.write_text(first)
    written = json.dumps({"type": "Scheduler", "address": "tcp://127.0.0.1:8786"})
    finish = threading.Timer(0.3, scheduler_file.write_text, [written])
    finish.start()
    try:
        assert read_scheduler_file(None, None, str(scheduler_file)) == "tcp://127.0.0.1:8786"
    finally:
        finish.join()


def test_a_reference_that_cannot_be_one_is_a_usage_error(small, tmp_path):
    empty = tmp_path / "empty.fa"
    empty.write_text("")
    inside = small["neighbours"] / "n1.fasta"
    for reference, fragment in (
        (empty, "is empty"),
        (inside, "is in the neighbours folder"),
        (small["neighbours"], "is also a neighbour"),  # a folder of targets: the neighbours themselves
    ):
        for command in ("regions", "design"):
            before = snapshot(tmp_path)
            result = run_norvane(command, reference, small["neighbours"], "-o", tmp_path / "out")
            assert_one_error_line(result, 2, fragment)
            assert snapshot(tmp_path) == before
    headers_only = tmp_path / "headers.fa"
    headers_only.write_text(">a\n>b\n")
    result = run_norvane("regions", headers_only, small["neighbours"], "-o", tmp_path / "out")
    assert_one_error_line(result, 1, "holds no sequence")
    assert not (tmp_path / "out").exists()


def bad_inputs(small, tmp):
    """(case, arguments, message fragment) for input the commands refuse before any work."""
    ref, nb, cand = small["reference"], small["neighbours"], small["candidates"]
    empty = tmp / "no_genomes"
    empty.mkdir()
    for name in ("notes.txt", "upper.FA", "packed.fa.bz2", ".fa"):
        (empty / name).write_text(">x\nACGT\n")
    (empty / "folder.fa").mkdir()
    a_file = tmp / "a_file"
    a_file.write_text("keep me\n")
    broken = tmp / "broken_inclusion"
    broken.mkdir()
    (broken / "cut.fa.gz").write_bytes(gzip.compress(b">x\n" + b"ACGT" * 5000)[:-20])
    inside = tmp / "holds_reference"
    inside.mkdir()
    shutil.copy(ref, inside / "regions.fa")
    dangling = tmp / "dangling_targets"
    dangling.mkdir()
    shutil.copy(nb / "n1.fasta", dangling / "n1.fasta")
    (dangling / "gone.fa").symlink_to(tmp / "nowhere.fa")
    return [
        ("missing reference", ["regions", tmp / "missing.fa", nb, "-o", tmp / "out"], "reference '"),
        ("targets folder without genomes", ["regions", empty, nb, "-o", tmp / "out"], "targets folder"),
        ("missing neighbours", ["regions", ref, tmp / "nowhere", "-o", tmp / "out"], "does not exist"),
        ("no genomes", ["regions", ref, empty, "-o", tmp / "out"], "holds no genome files"),
        ("outdir is a file", ["regions", ref, nb, "-o", a_file], "exists and is not a folder"),
        ("outdir under a file", ["regions", ref, nb, "-o", a_file / "sub"], "cannot create output folder"),
        ("outdir is the neighbours", ["design", ref, nb, "-o", nb], "would be read as a genome"),
        ("output is the reference", ["regions", inside / "regions.fa", nb, "-o", inside], "is an input"),
        (
            "excluded genomes without genomes (under the option's former name)",
            ["design", ref, nb, "-o", tmp / "out", "--targets", empty],
            "folder of excluded genomes",
        ),
        (
            "missing inclusion folder",
            ["design", ref, nb, "-o", tmp / "out", "--include", tmp / "x"],
            "inclusion folder",
        ),
        ("truncated inclusion genome", ["design", ref, nb, "-o", tmp / "out", "--include", broken], "cut.fa.gz"),
        ("missing candidates", ["check", tmp / "missing.tsv", nb, "-o", tmp / "r.tsv"], "candidates file"),
        ("targets without genomes", ["check", cand, empty, "-o", tmp / "r.tsv"], "holds no genome files"),
        ("a dangling link", ["check", cand, dangling, "-o", tmp / "r.tsv"], f"'{dangling / 'gone.fa'}' is a link to"),
        ("results is the candidates", ["check", cand, nb, "-o", cand], "is an input"),
        ("results is a folder", ["check", cand, nb, "-o", nb], "is a folder"),
        ("results in a missing folder", ["check", cand, nb, "-o", tmp / "nowhere" / "r.tsv"], "does not exist"),
    ]


def test_bad_input_is_one_error_line_and_touches_nothing(small, tmp_path):
    for case, args, fragment in bad_inputs(small, tmp_path):
        before = snapshot(tmp_path)
        result = run_norvane(*args)
        assert_one_error_line(result, 1, fragment)
        assert result.stdout == "", case
        assert snapshot(tmp_path) == before, case


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_an_unreadable_reference_is_refused(small, tmp_path):
    small["reference"].chmod(0)
    result = run_norvane("regions", small["reference"], small["neighbours"], "-o", tmp_path / "out")
    assert_one_error_line(result, 1, "cannot be read: Permission denied")
    assert not (tmp_path / "out").exists()


HEADER = "id\tsequence\tleft_primer\tright_primer\n"


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("", "has no header line"),
        ("# only a comment\n" + HEADER, "holds no primer pairs"),
        ("id\tsequence\tleft_primer\n", "line 1: no column 'right_primer'"),
        ("id\tid\tsequence\tleft_primer\tright_primer\n", "line 1: column 'id' named twice"),
        (HEADER + "\n# note\np1\tACGTACGTAA\tACG\n", "line 4: 3 tab-separated field(s) where the header has 4"),
        (HEADER + "p1\t\tACG\tTTA\n", "line 2: empty sequence"),
        (HEADER + "p1\tACGT-ACGT\tACG\tACG\n", "line 2: sequence has '-' at position 5; only A, C, G, T and the IUPAC"),
        (HEADER + "p1\tACGTACGTAA\tACX\tTTA\n", "line 2: left_primer has 'X' at position 3"),
        (HEADER + "p1\tACGTACGTAA\tACG\tuTA\n", "line 2: right_primer has 'u' at position 1"),
        (
            HEADER.replace("\n", "\tleft_offset\tright_offset\n") + "p1\tACGTACGTAA\tACG\tTTA\t1\t7\n",
            "line 2: the left primer does not match the sequence at left_offset 1",
        ),
        (
            HEADER.replace("\n", "\tleft_offset\tright_offset\n") + "p1\tACGTACGTAA\tACG\tTTA\t0\t6\n",
            "line 2: the right primer's reverse complement does not match the sequence at right_offset 6",
        ),
        (HEADER + "p1\tACGTACGTAA\tGGG\tTTA\n", "line 2: left primer not found in the sequence"),
        (HEADER + "p1\tACGTACGTAA\tACG\tGGG\n", "line 2: reverse complement of the right primer not found"),
        (HEADER + "p1\tACGTACGTAA\tACG\tTTA\np1\tACGTACGTAA\tACG\tTTA\n", "line 3: id 'p1' already used on line 2"),
        (
            HEADER.replace("\n", "\tleft_offset\n") + "p1\tACGTACGTAA\tACG\tTTA\tx\n",
            "line 2: left_offset 'x' is not a whole number",
        ),
        (
            HEADER.replace("\n", "\tright_offset\n") + "p1\tACGTACGTAA\tACG\tTTA\t8\n",
            "line 2: right_offset 8 puts the primer past",
        ),
        (HEADER + "p1\tACGTACGTAA\tACG\tTTA\np2\tAC\xe9GT\tAC\tAC\n", "line 3"),
    ],
)
def test_a_malformed_candidates_file_names_its_line(small, tmp_path, text, fragment):
    candidates = tmp_path / "bad.tsv"
    candidates.write_bytes(text.encode("latin-1"))
    result = run_norvane("check", candidates, small["neighbours"], "-o", tmp_path / "results.tsv")
    assert_one_error_line(result, 1, fragment)
    assert not (tmp_path / "results.tsv").exists()


@pytest.mark.parametrize(
    "left, probe, fragment",
    [
        ("N" * 20, "", "line 2: left_primer is made only of N"),
        (None, "AC", "line 2: probe has 2 base(s); --perfect-3prime 2 needs at least 3"),
    ],
)
def test_candidates_screened_against_a_background_are_checked_as_pcr_searches_them(
    small, tmp_path, left, probe, fragment
):
    """Refused when the table is read, before the check runs, not as an internal error after it."""
    own = small["own"]
    candidates = tmp_path / "pairs.tsv"
    candidates.write_text(
        f"{HEADER[:-1]}\tprobe\np1\t{own[:150]}\t{left or own[:20]}\t{reverse_complement(own[130:150])}\t{probe}\n"
    )
    write_fasta(tmp_path / "host.fa", ("host", random_bases(2000, 5)))
    before = snapshot(tmp_path)
    result = run_norvane(
        "check", candidates, small["neighbours"], "-o", tmp_path / "r.tsv", "--background", tmp_path / "host.fa"
    )
    assert_one_error_line(result, 1, fragment)
    assert result.stdout == "" and snapshot(tmp_path) == before


def test_a_byte_order_mark_and_iupac_codes_are_read(tmp_path):
    path = tmp_path / "c.tsv"
    path.write_bytes("\ufeff".encode() + (HEADER + "p1\tACGTACGTAA\tACR\tTTA\n").encode())
    (pair,) = read_candidates(path)
    assert (pair.id, pair.left_primer, pair.left_offset, pair.right_offset) == ("p1", "ACR", 0, 7)


def test_the_candidates_file_takes_columns_by_name_and_finds_missing_offsets(tmp_path):
    path = tmp_path / "c.tsv"
    path.write_text(
        "# pairs to check\n"
        "\n"
        "notes\tright_primer\tamplicon\tID\tleft_primer\tleft_offset\n"
        "first\tTTACG\tAACGTTTTTCGTAAA\tp1\tACGT\t\n"
        "second\tttacg\tAACGTTTTTCGTAAA\tp2\tTTTT\t5\n"
    )
    pairs = read_candidates(path)
    assert [(p.line, p.id, p.sequence, p.left_offset, p.right_offset) for p in pairs] == [
        (4, "p1", "AACGTTTTTCGTAAA", 1, 9),
        (5, "p2", "AACGTTTTTCGTAAA", 5, 9),  # the offset given is kept; case does not matter
    ]
    path.write_text(HEADER)
    with pytest.raises(InputError, match="holds no primer pairs"):
        read_candidates(path)


def region_rows(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    assert lines[0].split("\t") == ["contig", "start", "end", "length", "name"]
    return [tuple(line.split("\t")) for line in lines[1:]]


def report_regions(path):
    """(start, end) of every region of the native text report."""
    spans = []
    for line in path.read_text().splitlines():
        if line.startswith("\tRegion "):
            start, end = line.split(": ")[1].split(" ")[0].split("-")
            spans.append((int(start), int(end)))
    return spans


def test_regions_on_lambda_both_strands_and_forward_only(tmp_path):
    """The planted random insertions are exclusive on both strands; the reverse-complemented
    segment only when strands are not compared both ways. Gzip-compressed neighbours count."""
    lam = genome_set("lambda")
    neighbours = tmp_path / "neighbours"
    neighbours.mkdir()
    for source in (lam / "comparison").iterdir():
        with gzip.open(neighbours / (source.name + ".gz"), "wb") as packed:
            packed.write(source.read_bytes())
    reference = lam / "reference" / "lambda_modified.fasta"
    both = run_norvane("regions", reference, neighbours, "-o", tmp_path / "both", "--threads", "2")
    assert both.returncode == 0, both.stderr
    assert both.stderr == ""
    forward = run_norvane("regions", reference, neighbours, "-o", tmp_path / "fwd", "--forward-only")
    assert forward.returncode == 0, forward.stderr

    spans = {}
    for name in ("both", "fwd"):
        out = tmp_path / name
        assert sorted(p.name for p in out.iterdir()) == ["regions.bed", "regions.fa", "regions.tsv", "regions.txt"]
        rows = region_rows(out / "regions.tsv")
        spans[name] = [(int(start), int(end)) for _, start, end, _, _ in rows]
        assert spans[name] == report_regions(out / "regions.txt")
        assert all(int(length) == int(end) - int(start) for _, start, end, length, _ in rows)
        assert "0-based and half-open" in (out / "regions.tsv").read_text().splitlines()[0]
        bed = [line.split("\t") for line in (out / "regions.bed").read_text().splitlines() if not line.startswith("#")]
        assert [(c, s, e, n) for c, s, e, n, _, _ in bed] == [(c, s, e, n) for c, s, e, _, n in rows]
        assert {len(fields) for fields in bed} == {6}
    insertions = [(20000, 21000), (35000, 35200)]
    for start, end in insertions:
        assert any(s <= start and end <= e for s, e in spans["both"])
    assert not any(s < 12000 and e > 9000 for s, e in spans["both"])  # the inverted segment
    assert any(s <= 9000 and e >= 12000 for s, e in spans["fwd"])
    assert f"-->  {tmp_path / 'both' / 'regions.tsv'}" in both.stdout


def test_native_failures_are_one_line_naming_the_file(small, tmp_path):
    broken = tmp_path / "broken.fa"
    broken.write_bytes(b">r\nACGT\xff\n")
    result = run_norvane("regions", broken, small["neighbours"], "-o", tmp_path / "out")
    assert_one_error_line(result, 1, "stream did not contain valid UTF-8")
    assert str(broken) in result.stderr


def test_design_without_exclusive_regions_is_an_error(small, tmp_path):
    shutil.copy(small["reference"], small["neighbours"] / "copy_of_reference.fa")
    result = run_norvane("design", small["reference"], small["neighbours"], "-o", tmp_path / "out")
    assert_one_error_line(result, 1, "no exclusive region of at least 100 bp")
    assert not (tmp_path / "out" / "primers.tsv").exists()


def test_check_reports_each_pair_in_file_order(small, tmp_path):
    own, shared = small["own"], small["shared"]
    candidates = tmp_path / "pairs.tsv"
    candidates.write_text(
        "id\tsequence\tleft_primer\tright_primer\tright_offset\n"
        f"in_neighbour\t{shared[300:500]}\t{shared[300:320]}\t{reverse_complement(shared[480:500])}\t\n"
        f"own\t{own[200:400]}\t{own[200:220]}\t{reverse_complement(own[380:400])}\t180\n"
        f"neighbour_reversed\t{reverse_complement(shared[1200:1400])}\t{reverse_complement(shared[1380:1400])}\t{shared[1200:1220]}\t\n"
    )
    results = tmp_path / "results.tsv"
    result = run_norvane("check", candidates, small["neighbours"], "-o", results, "--threads", "2")
    assert result.returncode == 0, result.stderr
    lines = [line.split("\t") for line in results.read_text().splitlines() if not line.startswith("#")]
    assert lines[0] == ["id", "specific", "tag", "similarity", "closest_target", "left_penalty", "right_penalty"]
    assert [row[:5] for row in lines[1:]] == [
        ["in_neighbour", "no", "NonSpecific_Amplification", "100.00", "n1"],
        ["own", "yes", "Specific_LowGlobalSim", "NA", ""],
        ["neighbour_reversed", "no", "NonSpecific_Amplification", "100.00", "n1"],
    ]
    assert "Specificity check done" in result.stdout and f"-->  {results}" in result.stdout


@pytest.mark.parametrize(
    "command, output",
    [
        ("pcr", "neighbours/products.fa"),
        ("pcr", "neighbours/products.fna.gz"),  # any name the folder's listing takes
        ("pcr", "through_link/products.fasta"),  # the genome folder by a link
        ("pcr", "link_into_neighbours.fa"),  # a link to a new genome there
        ("check", "neighbours/results.fas"),
        ("check", "host/results.fa"),  # a --background folder
    ],
)
def test_a_result_named_like_a_genome_in_a_genome_folder_is_a_usage_error(small, tmp_path, command, output):
    """Later runs over the folder would read it as one more genome."""
    (tmp_path / "through_link").symlink_to(small["neighbours"])
    (tmp_path / "link_into_neighbours.fa").symlink_to(small["neighbours"] / "new.fa")
    (tmp_path / "host").mkdir()
    write_fasta(tmp_path / "host" / "h.fa", ("h", random_bases(500, 9)))
    primers = tmp_path / "primers.tsv"
    primers.write_text(f"id\tleft_primer\tright_primer\np1\t{small['own'][:20]}\t{small['own'][-20:]}\n")
    inputs = {"pcr": [primers], "check": [small["candidates"], "--background", tmp_path / "host"]}[command]
    before = snapshot(tmp_path)
    result = run_norvane(command, inputs[0], small["neighbours"], "-o", tmp_path / output, *inputs[1:])
    assert_one_error_line(result, 2, "is named like a genome in the genome folder")
    assert "'-o' / '--output'" in result.stderr
    assert snapshot(tmp_path) == before


def test_results_go_through_links_and_into_pipes_without_replacing_them(small, tmp_path):
    real = tmp_path / "real.tsv"
    real.write_text("old\n")
    link = tmp_path / "link.tsv"
    link.symlink_to(real)
    result = run_norvane("check", small["candidates"], small["neighbours"], "-o", link)
    assert result.returncode == 0, result.stderr
    assert link.is_symlink() and "p1\tyes\t" in real.read_text()

    fifo = tmp_path / "results.fifo"
    os.mkfifo(fifo)
    child = subprocess.Popen(
        [sys.executable, "-m", "norvane", "check", small["candidates"], small["neighbours"], "-o", fifo],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    with open(fifo) as reader:
        text = reader.read()
    assert child.wait(timeout=60) == 0, child.stderr.read()
    assert "p1\tyes\t" in text
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []  # no scratch file left


def test_ctrl_c_ends_a_native_call_at_once(tmp_path):
    """SIGINT in the middle of region discovery ends the command with status 130 (killed by the
    signal, as a shell reports it), without waiting for the call to return."""
    hp = genome_set("hpylori")
    child = subprocess.Popen(
        [
            sys.executable,
            "-m",
            "norvane",
            "design",
            hp / "reference" / "G27.fasta",
            hp / "comparison",
            "-o",
            tmp_path / "out",
            "--threads",
            "1",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        for line in child.stdout:
            if "Subtracting k-mers" in line:
                break
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        child.wait(timeout=10)
        assert time.monotonic() - sent < 2
        assert child.returncode == -signal.SIGINT  # the shell shows 128 + 2 = 130
        assert "Traceback" not in child.stderr.read()
    finally:
        child.kill()
        child.wait()


def test_the_design_bar_is_drawn_on_a_terminal_only(tmp_path):
    lam = genome_set("lambda")
    args = [sys.executable, "-m", "norvane", "design", lam / "reference" / "lambda_modified.fasta", lam / "comparison"]
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "CLICOLOR_FORCE")} | {"TERM": "xterm"}
    controller, terminal = pty.openpty()
    child = subprocess.Popen([*args, "-o", tmp_path / "tty"], stdout=subprocess.DEVNULL, stderr=terminal, env=env)
    os.close(terminal)
    drawn = b""
    try:
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            drawn += chunk
    finally:
        os.close(controller)
        child.wait(timeout=120)
    assert child.returncode == 0
    assert b"Designing" in drawn and b"windows" in drawn and b"Verifying" in drawn and b"\r\x1b[2K" in drawn
    piped = run_norvane(*args[3:], "-o", tmp_path / "pipe")
    assert piped.returncode == 0 and piped.stderr == ""
    assert "[design] Designing primer pairs" in piped.stdout


def test_odd_paths_and_clashing_contig_names_give_tables_that_read_back(small, tmp_path):
    """A tab and a line end in the reference's path stay inside the comment lines; two contigs whose
    headers share a first word get distinct names; the design's own table is then a valid candidates
    file for check."""
    own, shared = small["own"], small["shared"]
    odd = tmp_path / "odd\tfolder\nname"
    odd.mkdir()
    reference = odd / "two contigs.fa"
    other = random_bases(1000, 9)
    write_fasta(reference, ("chr A", shared[:1000] + own + shared[1000:]), ("chr B", other))
    out = tmp_path / "out"
    result = run_norvane("design", reference, small["neighbours"], "-o", out, "--pairs-per-region", "2")
    assert result.returncode == 0, result.stderr
    regions = [line.split("\t") for line in (out / "regions.tsv").read_text().splitlines() if not line.startswith("#")]
    assert [row[0] for row in regions[1:]] == ["chr", "chr_2"] and regions[1][4] != regions[2][4]
    for name, columns in (("primers.tsv", "rank\t"), ("products.tsv", "pair\t"), ("regions.tsv", "contig\t")):
        rows = [line for line in (out / name).read_text().splitlines() if not line.startswith("#")]
        assert rows[0].startswith(columns), name  # no piece of a comment line among the rows
    assert "odd\\tfolder\\nname" in (out / "primers.tsv").read_text()
    ids = [row.id for row in read_candidates(out / "primers.tsv")]
    assert len(ids) == len(set(ids)) and any(i.startswith("chr_2_region") for i in ids)
    checked = run_norvane("check", out / "primers.tsv", small["neighbours"], "-o", tmp_path / "checked.tsv")
    assert checked.returncode == 0, checked.stderr
