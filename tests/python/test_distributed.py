"""Region discovery across the worker processes of a Dask cluster: the same files, regions and
console lines as process_seqs on one machine, also when a worker dies mid-run or a share holds a file
that cannot be read."""

import filecmp
import os
import signal
import threading
import time

import pytest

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


def regions_of(contigs):
    return [(c.header, c.sequence_length, [(r.start, r.end, r.subsequence) for r in c.regions]) for c in contigs]


def run_both(client, tmp_path, capfd, reference, comparison, **options):
    """process_seqs and process_seqs_distributed on the same input: their results, files and console
    lines must be the same (the output paths aside)."""
    local = process_seqs(str(reference), str(comparison), 31, 2, 100, str(tmp_path / "l.txt"), str(tmp_path / "l.fa"),
                         1, **{k: v for k, v in options.items() if k in ("both_strands", "read_gzip")})
    local_out = capfd.readouterr().out.replace(str(tmp_path / "l."), "OUT.")
    spread = process_seqs_distributed(client, str(reference), str(comparison), 31, 2, 100, str(tmp_path / "d.txt"),
                                      str(tmp_path / "d.fa"), 1, **options)
    spread_out = capfd.readouterr().out.replace(str(tmp_path / "d."), "OUT.")
    assert regions_of(spread) == regions_of(local)
    assert filecmp.cmp(tmp_path / "l.txt", tmp_path / "d.txt", shallow=False)
    assert filecmp.cmp(tmp_path / "l.fa", tmp_path / "d.fa", shallow=False)
    assert spread_out == local_out
    return local_out


@pytest.mark.parametrize(
    "genomes, options",
    [
        ("lambda", {}),
        ("hpylori", {"files_per_share": 1}),
        ("hpylori", {"send_candidates": True, "both_strands": True}),
        ("saureus", {}),
    ],
)
def test_a_distributed_run_equals_the_local_one(client, genome_data, tmp_path, capfd, genomes, options):
    folder = genome_data / genomes
    reference = next((folder / "reference").iterdir())
    out = run_both(client, tmp_path, capfd, reference, folder / "comparison", **options)
    assert "Subtraction done" in out


def test_an_unreadable_file_in_a_share_is_warned_about_as_locally(client, genome_data, tmp_path, capfd):
    comparison = tmp_path / "comparison"
    comparison.mkdir()
    for source in (genome_data / "lambda" / "comparison").iterdir():
        os.symlink(source, comparison / source.name)
    (comparison / "broken.fa").write_bytes(b">b\nACGT\xff\n")
    os.mkfifo(comparison / "pipe.fa")
    reference = genome_data / "lambda" / "reference" / "lambda_modified.fasta"
    out = run_both(client, tmp_path, capfd, reference, comparison, files_per_share=1)
    assert "      WARNING 2 comparison file(s) could not be read and were left out\n" in out


def test_a_worker_killed_mid_run_changes_nothing(client, genome_data, tmp_path, capfd):
    """Dask gives the dead worker's share to another; the merged result is the same."""
    comparison = tmp_path / "many"
    comparison.mkdir()
    sources = sorted((genome_data / "hpylori" / "comparison").iterdir())
    for copy in range(12):
        for source in sources:
            os.symlink(source, comparison / f"{copy}-{source.name}")
    reference = next((genome_data / "hpylori" / "reference").iterdir())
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


def test_workers_must_probe_the_same_candidates(client, genome_data, tmp_path):
    """Rebuilt from another reference, a worker's candidates cannot be merged: a clear error."""
    import norvane.distributed as spread

    reference = genome_data / "lambda" / "reference" / "lambda_modified.fasta"
    other = tmp_path / "other.fa"
    other.write_text(">other\n" + "ACGTTGCAAC" * 500 + "\n")
    real = spread._candidate_source

    def wrong_source(client, prober, send, reference_path, *rest):
        return real(client, prober, send, str(other), *rest)

    spread._candidate_source = wrong_source
    try:
        with pytest.raises(RuntimeError, match="other candidates than this run's"):
            process_seqs_distributed(client, str(reference), str(genome_data / "lambda" / "comparison"), 31, 2, 100,
                                     str(tmp_path / "r.txt"), str(tmp_path / "r.fa"), 1)
    finally:
        spread._candidate_source = real
