"""Region discovery, the check, the in-silico PCR and sketches across the worker processes of a Dask
cluster or the workers of a concurrent.futures.Executor: the same files, results and console lines
as on one machine, also when a worker dies mid-run or a share holds a file that cannot be read."""

import concurrent.futures
import filecmp
import json
import multiprocessing
import os
import signal
import threading
import time

import pytest

from conftest import core_group, genome_set, read_fasta

distributed = pytest.importorskip("dask.distributed")

from norvane.distributed import process_seqs_distributed  # noqa: E402
from norvane.kmer_extractor import process_seqs  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def process_pool():
    # Spawned: a fork would copy this process's threads' locks (Dask's among them) half-held.
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        yield pool


@pytest.fixture(scope="module")
def thread_pool():
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        yield pool


@pytest.fixture(params=["dask client", "dask executor", "process pool", "thread pool"])
def workers(request):
    """Where the shares run: a Dask client, the Executor it gives, and Executors of this machine's
    processes and threads, which need no Dask."""
    if request.param == "dask client":
        return request.getfixturevalue("client")
    if request.param == "dask executor":
        return request.getfixturevalue("client").get_executor()
    return request.getfixturevalue(request.param.replace(" ", "_"))


def regions_of(contigs):
    return [(c.header, c.sequence_length, [(r.start, r.end, r.subsequence) for r in c.regions]) for c in contigs]


# The options of process_seqs; the others only say how the distributed run splits its work.
LOCAL_OPTIONS = ("both_strands", "read_gzip", "include_dir", "include_quorum")


def run_both(workers, tmp_path, capfd, reference, comparison, **options):
    """process_seqs and process_seqs_distributed on the same input: their results, files, console
    lines and the files they leave out must be the same (the output paths aside). Returns the console
    output and the (path, message) of each file left out."""
    local_told, spread_told = [], []
    local = process_seqs(
        str(reference),
        str(comparison),
        31,
        2,
        100,
        str(tmp_path / "l.txt"),
        str(tmp_path / "l.fa"),
        1,
        **{k: v for k, v in options.items() if k in LOCAL_OPTIONS},
        on_file_error=lambda *told: local_told.append(told),
    )
    local_out = capfd.readouterr().out.replace(str(tmp_path / "l."), "OUT.")
    spread = process_seqs_distributed(
        workers,
        str(reference),
        str(comparison),
        31,
        2,
        100,
        str(tmp_path / "d.txt"),
        str(tmp_path / "d.fa"),
        1,
        **options,
        on_file_error=lambda *told: spread_told.append(told),
    )
    spread_out = capfd.readouterr().out.replace(str(tmp_path / "d."), "OUT.")
    assert regions_of(spread) == regions_of(local)
    assert filecmp.cmp(tmp_path / "l.txt", tmp_path / "d.txt", shallow=False)
    assert filecmp.cmp(tmp_path / "l.fa", tmp_path / "d.fa", shallow=False)
    assert spread_out == local_out
    assert spread_told == local_told
    return local_out, local_told


@pytest.mark.parametrize(
    "genomes, options",
    [
        ("lambda", {}),
        ("hpylori", {"files_per_share": 1}),
        ("hpylori", {"send_candidates": True, "both_strands": True}),
        ("saureus", {}),
    ],
)
def test_a_distributed_run_equals_the_local_one(workers, tmp_path, capfd, genomes, options):
    folder = genome_set(genomes)
    reference = next((folder / "reference").iterdir())
    out, told = run_both(workers, tmp_path, capfd, reference, folder / "comparison", **options)
    assert "Subtraction done" in out and told == []


def test_an_unreadable_file_in_a_share_is_warned_about_as_locally(workers, tmp_path, capfd):
    comparison = tmp_path / "comparison"
    comparison.mkdir()
    for source in (genome_set("lambda") / "comparison").iterdir():
        os.symlink(source, comparison / source.name)
    (comparison / "broken.fa").write_bytes(b">b\nACGT\xff\n")
    os.mkfifo(comparison / "pipe.fa")
    reference = genome_set("lambda") / "reference" / "lambda_modified.fasta"
    out, told = run_both(workers, tmp_path, capfd, reference, comparison, files_per_share=1)
    assert "      WARNING 2 comparison file(s) could not be read and were left out\n" in out
    assert [path for path, _ in told] == [str(comparison / "broken.fa"), str(comparison / "pipe.fa")]


@pytest.mark.parametrize("options", [{}, {"files_per_share": 1, "send_candidates": True}])
def test_a_distributed_run_with_an_inclusion_folder_equals_the_local_one(workers, tmp_path, capfd, options):
    """The inclusion genomes are probed on the calling machine, the comparison files on the workers,
    which get the candidates that the quorum kept: they could not rebuild them from the reference."""
    ((_, backbone),) = read_fasta(genome_set("lambda") / "reference" / "lambda_modified.fasta")
    group = core_group(tmp_path, backbone, seed=11)
    (group["targets"] / "broken.fa").write_bytes(b">b\nACGT\xff\n")
    out, told = run_both(
        workers,
        tmp_path,
        capfd,
        group["reference"],
        group["neighbours"],
        include_dir=str(group["targets"]),
        include_quorum=0.8,
        both_strands=True,
        read_gzip=True,
        **options,
    )
    assert told == [(str(group["targets"] / "broken.fa"), "stream did not contain valid UTF-8")]
    assert "\n[1/3] Keeping core k-mers  --  11 inclusion file(s)  |  2 thread(s)\n" in out
    assert "      WARNING 1 inclusion file(s) could not be read and were left out\n" in out
    assert "exclusive region(s) extracted" in out and "--  0 exclusive region(s)" not in out


def test_a_worker_killed_mid_run_changes_nothing(client, tmp_path, capfd):
    """Dask gives the dead worker's share to another; the merged result is the same."""
    comparison = tmp_path / "many"
    comparison.mkdir()
    sources = sorted((genome_set("hpylori") / "comparison").iterdir())
    for copy in range(12):
        for source in sources:
            os.symlink(source, comparison / f"{copy}-{source.name}")
    reference = next((genome_set("hpylori") / "reference").iterdir())
    pids = client.run(os.getpid)
    killed = []

    def kill_a_busy_worker():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            busy = [address for address, tasks in client.processing().items() if tasks]
            if busy:
                os.kill(pids[busy[0]], signal.SIGKILL)
                killed.append(busy[0])
            time.sleep(0.005)

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    try:
        run_both(client, tmp_path, capfd, reference, comparison, files_per_share=1)
    finally:
        killer.join()
        client.wait_for_workers(2, timeout=60)
    assert killed, "no worker was busy to be killed"


def test_workers_must_probe_the_same_candidates(client, tmp_path):
    """Rebuilt from another reference, a worker's candidates cannot be merged: a clear error."""
    import norvane.distributed as spread

    reference = genome_set("lambda") / "reference" / "lambda_modified.fasta"
    other = tmp_path / "other.fa"
    other.write_text(">other\n" + "ACGTTGCAAC" * 500 + "\n")
    real = spread._candidate_source

    def wrong_source(client, prober, send, reference_path, *rest):
        return real(client, prober, send, str(other), *rest)

    spread._candidate_source = wrong_source
    try:
        with pytest.raises(RuntimeError, match="other candidates than this run's"):
            process_seqs_distributed(
                client,
                str(reference),
                str(genome_set("lambda") / "comparison"),
                31,
                2,
                100,
                str(tmp_path / "r.txt"),
                str(tmp_path / "r.fa"),
                1,
            )
    finally:
        spread._candidate_source = real


def result_fields(results):
    return [
        (
            r.region_header,
            r.region_start,
            r.region_end,
            int(r.tag),
            r.max_similarity,
            r.most_similar_target,
            r.left_primer_penalty,
            r.right_primer_penalty,
        )
        for r in results
    ]


@pytest.fixture
def amplicons(tmp_path):
    """Candidates cut from the exclusive regions of hpylori, and regions shared with its neighbours."""
    from conftest import primer_candidate

    folder = genome_set("hpylori")
    reference = next((folder / "reference").iterdir())
    contigs = process_seqs(
        str(reference), str(folder / "comparison"), 31, 2, 200, str(tmp_path / "r.txt"), str(tmp_path / "r.fa"), 1
    )
    regions = [r for c in contigs for r in c.regions][:40]
    text = "".join(line.strip() for line in reference.read_text().splitlines()[1:])
    shared = [text[i : i + 180] for i in range(100000, 1500000, 140000)]
    return [primer_candidate(r.subsequence[:200], header=f"region {r.start}") for r in regions] + [
        primer_candidate(s, header=f"shared {i}") for i, s in enumerate(shared)
    ]


@pytest.mark.parametrize(
    "threshold, files_per_share, more", [(90.0, 1, False), (95.0, 2, False), (80.0, None, False), (90.0, 1, True)]
)
def test_a_distributed_check_equals_the_local_one(workers, amplicons, capfd, threshold, files_per_share, more):
    from norvane.distributed import check_specificity_distributed
    from norvane.kmer_extractor import check_specificity

    targets = genome_set("hpylori") / "comparison"
    # The reference itself as one more target: every exclusive region has a copy there.
    more_files = [str(next((genome_set("hpylori") / "reference").iterdir()))] if more else []
    local = check_specificity(amplicons, str(targets), threshold, 3, 2, [1, 3, 3, 3, 3, 3], more_files=more_files)
    local_out = capfd.readouterr().out
    spread = check_specificity_distributed(
        workers,
        amplicons,
        str(targets),
        threshold,
        3,
        2,
        [1, 3, 3, 3, 3, 3],
        files_per_share=files_per_share,
        more_files=more_files,
    )
    assert result_fields(spread) == result_fields(local)
    assert capfd.readouterr().out == local_out
    tags = {int(r.tag) for r in local}
    if more:
        assert tags == {1}  # the reference holds a copy of every region
    else:
        assert tags >= {0, 1}  # both kinds of verdict occur


def test_a_distributed_check_fails_like_the_local_one(workers, tmp_path):
    from conftest import primer_candidate
    from norvane.distributed import check_specificity_distributed

    targets = tmp_path / "targets"
    targets.mkdir()
    (targets / "good.fa").write_text(">g\nACGTACGTAC\n")
    (targets / "bad.fa").write_bytes(b">b\nAC\xffGT\n")
    with pytest.raises(OSError) as error:
        check_specificity_distributed(workers, [primer_candidate("ACGTACGT")], str(targets), 90.0, 3, 1, [])
    assert error.value.args == ("stream did not contain valid UTF-8",)
    assert error.value.__notes__ == [f'while reading "{targets / "bad.fa"}"']
    with pytest.raises(TypeError, match="candidates"):
        check_specificity_distributed(workers, ["ACGT"], str(targets), 90.0, 3, 1, [])
    with pytest.raises(OverflowError):
        check_specificity_distributed(workers, [], str(targets), 90.0, -1, 1, [])


def product_fields(products):
    return [
        (
            p.pair_index,
            p.file,
            p.record_index,
            p.record,
            p.start,
            p.end,
            p.forward_primer,
            p.forward_mismatches,
            p.reverse_primer,
            p.reverse_mismatches,
        )
        for p in products
    ]


@pytest.mark.parametrize("files_per_share", [1, 3, None])
def test_a_distributed_pcr_equals_the_local_one(workers, tmp_path, files_per_share):
    """Shares come back in any order; the products are put in the order of the files, and the
    first file that cannot be read fails the call as it does locally."""
    from conftest import reverse_complement
    from norvane.distributed import find_pcr_products_distributed
    from norvane.kmer_extractor import PcrPair, find_pcr_products

    folder = genome_set("saureus")
    text = "".join((folder / "reference" / "N315.fasta").read_text().splitlines()[1:])
    pairs = [
        PcrPair(f"p{at}", text[at : at + 20], reverse_complement(text[at + 180 : at + 200]))
        for at in range(100000, 2700000, 260000)
    ]
    files = [str(path) for path in sorted((folder / "comparison").iterdir())]
    local = find_pcr_products(pairs, files, num_threads=2)
    spread = find_pcr_products_distributed(workers, pairs, files, num_threads=2, files_per_share=files_per_share)
    assert product_fields(spread) == product_fields(local) and len({p.file for p in local}) > 3

    broken = tmp_path / "broken.fa"
    broken.write_bytes(b">b\nAC\xffGT\n")
    missing = str(tmp_path / "missing.fa")
    with pytest.raises(OSError) as error:
        find_pcr_products_distributed(workers, pairs, [*files, str(broken), missing], files_per_share=files_per_share)
    assert error.value.args == ("stream did not contain valid UTF-8",)
    assert error.value.__notes__ == [f'while reading "{broken}"']
    with pytest.raises(ValueError, match="'X' at position 1"):
        find_pcr_products_distributed(workers, [PcrPair("x", "XACGTACGT", "ACGTACGTA")], files)


@pytest.mark.parametrize("files_per_share", [1, None])
def test_a_distributed_verification_equals_the_local_one(workers, amplicons, files_per_share):
    """The verification pass on the workers gives the local pass's check results and products: the
    reference is checked after the neighbours (a copy of every region, so ties between files count)
    and searched with them."""
    from conftest import reverse_complement
    from norvane.distributed import verify_genomes_distributed
    from norvane.kmer_extractor import PcrPair, _verify_genomes

    folder = genome_set("hpylori")
    reference = str(next((folder / "reference").iterdir()))
    neighbours = [str(path) for path in sorted((folder / "comparison").iterdir())]
    pairs = [PcrPair(c.header, c.left_primer_seq, reverse_complement(c.region_sequence[-20:])) for c in amplicons[::3]]
    settings = dict(similarity_threshold=90.0, local_mismatch_threshold=3, penalty_array=[1, 3, 3, 3, 3, 3])
    checked = [*neighbours, reference]
    checks, products = _verify_genomes(amplicons, pairs, checked, neighbours, num_threads=2, **settings)
    spread_checks, spread_products = verify_genomes_distributed(
        workers, amplicons, pairs, checked, neighbours, files_per_share=files_per_share, **settings
    )
    assert result_fields(spread_checks) == result_fields(checks)
    assert product_fields(spread_products) == product_fields(products) and products
    assert {int(r.tag) for r in checks} == {1}  # the reference holds a copy of every region


def test_the_command_runs_its_heavy_stages_on_a_scheduler(client, tmp_path):
    """`--scheduler` gives the outputs of a local run, and design's folders reach the workers."""
    from conftest import run_norvane

    reference = genome_set("lambda") / "reference" / "lambda_modified.fasta"
    neighbours = genome_set("lambda") / "comparison"
    address = client.scheduler.address
    local = run_norvane("regions", str(reference), str(neighbours), "-o", str(tmp_path / "local"))
    spread = run_norvane(
        "regions", str(reference), str(neighbours), "-o", str(tmp_path / "spread"), "--scheduler", address
    )
    assert local.returncode == 0 and spread.returncode == 0, spread.stderr
    # The file that `dask scheduler --scheduler-file` writes names the same scheduler.
    scheduler_file = tmp_path / "scheduler.json"
    scheduler_file.write_text(json.dumps({"type": "Scheduler", "id": "Scheduler-1", "address": address}))
    from_file = run_norvane(
        "regions",
        str(reference),
        str(neighbours),
        "-o",
        str(tmp_path / "from-file"),
        "--scheduler-file",
        str(scheduler_file),
    )
    assert from_file.returncode == 0, from_file.stderr

    def without_comments(path):  # the header comments name the output folder
        return [line for line in path.read_text().splitlines() if not line.startswith("#")]

    for name in ("regions.tsv", "regions.bed", "regions.fa", "regions.txt"):
        assert without_comments(tmp_path / "local" / name) == without_comments(tmp_path / "spread" / name), name
        assert without_comments(tmp_path / "local" / name) == without_comments(tmp_path / "from-file" / name), name

    # design checks against the neighbours and extra targets together, and searches their primers.
    targets = tmp_path / "targets"
    targets.mkdir()
    os.symlink(neighbours / "lambda_NC_001416.fa", targets / "extra.fa")
    args = ["design", str(reference), str(neighbours), "--exclude", str(targets), "--pairs", "2"]
    local = run_norvane(*args, "-o", str(tmp_path / "design-local"))
    spread = run_norvane(*args, "-o", str(tmp_path / "design-spread"), "--scheduler", address)
    assert local.returncode == 0 and spread.returncode == 0, spread.stderr
    for name in ("primers.tsv", "products.tsv", "coverage.tsv"):
        assert without_comments(tmp_path / "design-local" / name) == without_comments(tmp_path / "design-spread" / name)

    # A folder of targets: its reference chosen from sketches made on the workers, its quorum's
    # k-mers kept, every target searched.
    ((_, backbone),) = read_fasta(reference)
    (tmp_path / "group").mkdir()
    group = core_group(tmp_path / "group", backbone, copies=4)
    args = ["design", str(group["targets"]), str(group["neighbours"]), "--quorum", "0.75", "--pairs", "2"]
    local = run_norvane(*args, "-o", str(tmp_path / "group-local"))
    spread = run_norvane(*args, "-o", str(tmp_path / "group-spread"), "--scheduler", address)
    assert local.returncode == 0 and spread.returncode == 0, spread.stderr
    assert "Choosing the reference among 4 target genome(s)" in spread.stdout
    for name in ("regions.tsv", "primers.tsv", "coverage.tsv"):
        assert without_comments(tmp_path / "group-local" / name) == without_comments(tmp_path / "group-spread" / name)


def test_a_panel_on_a_scheduler_equals_the_local_one(client, tmp_path):
    """Each target's design and the panel's search on the workers: the local panel."""
    from conftest import run_norvane
    from test_panel import two_targets, without_comments

    targets = two_targets(tmp_path)
    local = run_norvane("panel", tmp_path / "neighbours", *targets, "-o", tmp_path / "local")
    spread = run_norvane(
        "panel", tmp_path / "neighbours", *targets, "-o", tmp_path / "spread", "--scheduler", client.scheduler.address
    )
    assert local.returncode == 0 and spread.returncode == 0, spread.stderr
    for name in ("panel.tsv", "interactions.tsv", "products.tsv"):
        assert without_comments(tmp_path / "local" / name) == without_comments(tmp_path / "spread" / name), name


@pytest.mark.parametrize("kind", ["closed port", "silent", "malformed", "scheduler file of a closed port"])
def test_a_scheduler_that_cannot_be_reached_is_one_line(tmp_path, kind):
    """A closed port, a port that accepts and never answers (a stopped or hung scheduler), an
    address that is none, and a scheduler file naming a closed port: one line each, within the
    timeout, and no OUTDIR."""
    import socket

    from conftest import run_norvane

    lam = genome_set("lambda")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    if kind == "silent":
        listener.listen(8)  # the kernel accepts connections; nobody ever answers them
    port = listener.getsockname()[1]
    if kind.startswith("scheduler file"):
        (tmp_path / "scheduler.json").write_text(json.dumps({"address": f"tcp://127.0.0.1:{port}"}))
        scheduler = ["--scheduler-file", tmp_path / "scheduler.json"]
    else:
        scheduler = [
            "--scheduler",
            {
                "closed port": f"tcp://127.0.0.1:{port}",
                "silent": f"tcp://127.0.0.1:{port}",
                "malformed": "tcp://127.0.0.1:port",
            }[kind],
        ]
    started = time.monotonic()
    result = run_norvane(
        "regions",
        lam / "reference" / "lambda_modified.fasta",
        lam / "comparison",
        "-o",
        tmp_path / "out",
        *scheduler,
        "--scheduler-timeout",
        "2",
        timeout=60,
    )
    listener.close()
    assert time.monotonic() - started < 30
    assert result.returncode == (2 if kind == "malformed" else 1)
    assert result.stderr.startswith("norvane: error: ") and len(result.stderr.splitlines()) == 1, result.stderr
    assert ("not a scheduler address" if kind == "malformed" else "did not answer within 2 s") in result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("kind", ["dask client", "process pool in another folder"])
def test_workers_must_see_the_files_this_process_sees(request, tmp_path, monkeypatch, kind):
    """Relative paths name other files on workers that run in another folder: every call refuses,
    naming the file and a worker, before it reads anything there. A Dask client asks every worker
    first; under an Executor each task checks the files of its share."""
    import socket

    from conftest import primer_candidate
    from norvane.distributed import (
        check_specificity_distributed,
        find_pcr_products_distributed,
        process_seqs_distributed,
    )
    from norvane.kmer_extractor import PcrPair

    if kind == "dask client":
        workers, worker_named = request.getfixturevalue("client"), "the Dask worker at tcp://"
    else:
        workers = concurrent.futures.ProcessPoolExecutor(
            1, mp_context=multiprocessing.get_context("spawn"), initializer=os.chdir, initargs=(str(tmp_path),)
        )
        worker_named = f"the worker on {socket.gethostname()} (process "
    lam = genome_set("lambda")
    here = tmp_path / "here"
    (here / "genomes").mkdir(parents=True)
    for source in (lam / "comparison").iterdir():
        (here / "genomes" / source.name).write_bytes(source.read_bytes())
    monkeypatch.chdir(here)
    names = sorted(os.listdir("genomes"))
    calls = {
        "regions": lambda: process_seqs_distributed(
            workers,
            str(lam / "reference" / "lambda_modified.fasta"),
            "genomes",
            31,
            1,
            100,
            str(tmp_path / "r.txt"),
            str(tmp_path / "r.fa"),
            1,
        ),
        "check": lambda: check_specificity_distributed(
            workers, [primer_candidate("ACGT" * 50)], "genomes", 90.0, 3, 1, []
        ),
        "pcr": lambda: find_pcr_products_distributed(
            workers, [PcrPair("p", "ACGT" * 5, "TTGCA" * 4)], [f"genomes/{genome}" for genome in names]
        ),
    }
    try:
        for name, call in calls.items():
            with pytest.raises(OSError) as error:
                call()
            text = str(error.value)
            assert worker_named in text and "cannot read it" in text, name
            assert any(f"'genomes/{genome}'" in text for genome in names), text
    finally:
        if kind != "dask client":
            workers.shutdown()


@pytest.mark.parametrize("files_per_share", [1, None])
def test_distributed_sketches_equal_the_local_ones(workers, tmp_path, files_per_share):
    from norvane.distributed import sketch_genomes_distributed
    from norvane.kmer_extractor import sketch_genomes

    files = [str(path) for path in sorted((genome_set("hpylori") / "comparison").iterdir())]
    local = sketch_genomes(files, num_threads=2)
    assert sketch_genomes_distributed(workers, files, num_threads=2, files_per_share=files_per_share) == local
    missing = str(tmp_path / "missing.fa")
    with pytest.raises(OSError) as error:
        sketch_genomes_distributed(workers, [*files, missing], files_per_share=files_per_share)
    assert error.value.__notes__ == [f'while opening "{missing}"']
    with pytest.raises(ValueError):
        sketch_genomes_distributed(workers, files, k=32)


class FaultyExecutor(concurrent.futures.Executor):
    """An Executor that runs each task here when it is submitted, then does what it is made for
    wrong: "raises on submit" (its second submission), "swaps two results" (the first two shares
    get each other's), "answers from an earlier call" (every task the result its share had in the
    call before, as a cache keyed by the share would), "returns nothing" (None for every task)."""

    _max_workers = 2

    def __init__(self, fault):
        self.fault = fault
        self.futures = []
        self.earlier = {}  # the share's paths -> its result in the call before
        self.held = []  # the results of the first two tasks, until both are in

    def submit(self, function, *args):
        if self.fault == "raises on submit" and self.futures:
            raise RuntimeError("the executor's queue is full")
        future = concurrent.futures.Future()
        self.futures.append(future)
        if self.fault == "raises on submit":
            return future  # left pending: the call must cancel it
        result = function(*args)
        share = tuple(args[3])  # (token, task, job, share, ...)
        if self.fault == "answers from an earlier call":
            result = self.earlier.get(share, result)
            self.earlier[share] = result
        elif self.fault == "returns nothing":
            result = None
        if self.fault == "swaps two results" and len(self.futures) <= 2:
            self.held.append(result)  # the first two futures wait for each other
            if len(self.held) == 2:
                self.futures[0].set_result(self.held[1])
                self.futures[1].set_result(self.held[0])
        else:
            future.set_result(result)
        return future


@pytest.mark.parametrize(
    "fault", ["raises on submit", "swaps two results", "answers from an earlier call", "returns nothing"]
)
def test_an_executor_that_mixes_up_the_shares_fails_the_call(tmp_path, fault):
    """Whatever an executor does wrong, a call never merges a result in the wrong place: it fails
    with the executor's own error or a RuntimeError naming the share, writes no output file and
    cancels the tasks it submitted."""
    from conftest import primer_candidate, reverse_complement
    from norvane.distributed import (
        check_specificity_distributed,
        find_pcr_products_distributed,
        sketch_genomes_distributed,
        verify_genomes_distributed,
    )
    from norvane.kmer_extractor import PcrPair

    lam = genome_set("lambda")
    reference = lam / "reference" / "lambda_modified.fasta"
    ((_, text),) = read_fasta(reference)
    comparison = tmp_path / "comparison"  # three files, a share each
    comparison.mkdir()
    for source in [*(lam / "comparison").iterdir(), reference]:
        os.symlink(source, comparison / f"{source.stem}.fa")
    files = [str(path) for path in sorted(comparison.iterdir())]
    pairs = [
        PcrPair(f"p{at}", text[at : at + 20], reverse_complement(text[at + 180 : at + 200])) for at in (1000, 9000)
    ]
    candidates = [primer_candidate(text[at : at + 200], header=f"c{at}") for at in (1000, 9000)]
    outputs = [tmp_path / "r.txt", tmp_path / "r.fa"]
    calls = {
        "regions": lambda executor: process_seqs_distributed(
            executor, str(reference), str(comparison), 31, 1, 100, *map(str, outputs), 1, files_per_share=1
        ),
        "check": lambda executor: check_specificity_distributed(
            executor, candidates, str(comparison), 90.0, 3, 1, [1, 3, 3, 3, 3, 3], files_per_share=1
        ),
        "pcr": lambda executor: find_pcr_products_distributed(executor, pairs, files, files_per_share=1),
        "verify": lambda executor: verify_genomes_distributed(
            executor, candidates, pairs, files, files, penalty_array=[1, 3, 3, 3, 3, 3], files_per_share=1
        ),
        "sketch": lambda executor: sketch_genomes_distributed(executor, files, files_per_share=1),
    }
    for name, call in calls.items():
        executor = FaultyExecutor(fault)
        if fault == "answers from an earlier call":
            call(executor)  # the earlier call, answered right; its results kept by share
            for output in outputs:
                output.unlink(missing_ok=True)
        expected = "the executor's queue is full" if fault == "raises on submit" else "the result of the share"
        with pytest.raises(RuntimeError, match=expected):
            call(executor)
        assert not any(output.exists() for output in outputs), name
        if fault == "raises on submit":
            assert executor.futures[0].cancelled(), name


# Worker set-ups the command cannot use, each made by a preload script run in the worker process.
HIDE_NORVANE = "import sys\nsys.modules['norvane'] = None  # as on a machine without it\n"
ANOTHER_NORVANE = (
    "import importlib.metadata\n"
    "real = importlib.metadata.version\n"
    "importlib.metadata.version = lambda name: '0.0.1' if name == 'norvane' else real(name)\n"
)


SLOW_SHARES = (
    "import time\n"
    "import norvane.distributed as spread\n"
    "probe = spread._probe_share\n"
    "spread._probe_share = lambda *args: (time.sleep(60), probe(*args))[1]  # a share that takes its time\n"
)


@pytest.mark.parametrize(
    "workers, fragment",
    [
        ("without norvane", "cannot run norvane: ModuleNotFoundError"),
        ("of another norvane", "runs norvane 0.0.1, this machine"),
        ("none", "has no workers: none joined within 2 s"),
    ],
)
def test_a_cluster_whose_workers_cannot_serve_is_one_line(tmp_path, workers, fragment):
    """A worker without norvane, or with another version of it, is named in one line (status 1),
    as is a scheduler that has no worker at all (its tasks would wait for ever); no OUTDIR is left."""
    from conftest import run_norvane

    preload = tmp_path / "preload.py"
    preload.write_text(HIDE_NORVANE if workers == "without norvane" else ANOTHER_NORVANE)
    cluster = distributed.LocalCluster(
        n_workers=0 if workers == "none" else 1,
        processes=True,
        threads_per_worker=1,
        dashboard_address=None,
        preload=[str(preload)],
    )
    lam = genome_set("lambda")
    try:
        result = run_norvane(
            "regions",
            lam / "reference" / "lambda_modified.fasta",
            lam / "comparison",
            "-o",
            tmp_path / "out",
            "--scheduler",
            cluster.scheduler_address,
            "--scheduler-timeout",
            "2",
            timeout=120,
        )
    finally:
        cluster.close()
    assert result.returncode == 1, result.stderr
    assert result.stderr.startswith("norvane: error: ") and len(result.stderr.splitlines()) == 1, result.stderr
    assert fragment in result.stderr
    if workers != "none":
        assert "the Dask worker at tcp://" in result.stderr and "every worker needs the norvane" in result.stderr
    assert not (tmp_path / "out").exists()


def test_a_scheduler_lost_during_the_run_is_one_line(tmp_path):
    """The scheduler goes away while the workers hold the shares: one line (status 1), Dask's own
    log lines kept off standard error, and no OUTDIR."""
    import subprocess
    import sys

    preload = tmp_path / "preload.py"
    preload.write_text(SLOW_SHARES)
    cluster = distributed.LocalCluster(
        n_workers=1, processes=True, threads_per_worker=1, dashboard_address=None, preload=[str(preload)]
    )
    lam = genome_set("lambda")
    run = subprocess.Popen(
        [
            sys.executable,
            "-m",
            "norvane",
            "regions",
            str(lam / "reference" / "lambda_modified.fasta"),
            str(lam / "comparison"),
            "-o",
            str(tmp_path / "out"),
            "--scheduler",
            cluster.scheduler_address,
            "--scheduler-timeout",
            "2",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        for line in run.stdout:
            if "Subtracting" in line:  # the shares are on the worker
                break
        cluster.close()
        _, errors = run.communicate(timeout=120)
    finally:
        run.kill()
        cluster.close()
    assert run.returncode == 1
    assert errors == f"norvane: error: the Dask cluster at {cluster.scheduler_address} went away during the run\n"
    assert not (tmp_path / "out").exists()
