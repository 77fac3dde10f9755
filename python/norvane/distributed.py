"""Region discovery spread over the workers of a Dask cluster.

Needs the optional dependencies: ``pip install 'norvane[distributed]'``. Every worker must see the
input files under the same paths as the process that calls (shared storage): only paths and small
results cross the network, never genomes.

:func:`process_seqs_distributed` takes the arguments of
:func:`norvane.kmer_extractor.process_seqs` after a ``dask.distributed.Client``. The reference pass,
the region scan and both output files run here, as in ``process_seqs``; the comparison files are
split into shares that the workers probe against the candidate k-mers, each sending back which
candidates its files hold as a bitmap. The bitmaps are merged here, so the output files and the
returned regions are byte for byte those of ``process_seqs`` on one machine, and so are the console
lines: the bar of files advances as shares come back, and a file that cannot be read is warned about
and counted as locally.
"""

from __future__ import annotations

import collections
import math
import os
import threading

from . import _distributed
from .kmer_extractor import ContigRegions, Region

__all__ = ["process_seqs_distributed"]

# Shares per worker: enough that a slow or lost worker holds up little, few enough that the fixed
# cost of a share (a task, a copy of the candidate table) stays small against reading its files.
SHARES_PER_WORKER = 4


def process_seqs_distributed(
    client,
    reference_path,
    sequences_dir,
    k,
    num_threads,
    min_region_length,
    regions_output_path,
    fasta_output_path,
    max_abundance,
    *,
    both_strands=False,
    read_gzip=False,
    files_per_share=None,
    send_candidates=False,
):
    """process_seqs with the comparison files probed by the workers of a Dask cluster.

    ``client`` is a ``dask.distributed.Client``; the other arguments are those of ``process_seqs``.
    ``num_threads`` sizes the native worker pool here and on each Dask worker (0: as many threads as
    the Dask worker has). ``files_per_share`` sets how many comparison files a task probes (by
    default the files are split into about four shares per worker). Each worker rebuilds the
    candidate k-mers from the reference, once per run, unless ``send_candidates`` is true: then they
    are sent from here to every worker once (40 MB for a 5 Mbp genome), which is the cheaper way when
    the workers reach the reference only slowly.

    Returns the list of ``ContigRegions`` that ``process_seqs`` returns, and writes the same files.
    """

    def probe_shares(prober, paths):
        return _probe_on_cluster(
            client,
            prober,
            paths,
            source=_candidate_source(
                client, prober, send_candidates, reference_path, k, max_abundance, both_strands, read_gzip
            ),
            num_threads=num_threads,
            both_strands=both_strands,
            read_gzip=read_gzip,
            files_per_share=files_per_share,
        )

    contigs = _distributed.discover_regions(
        probe_shares,
        reference_path,
        sequences_dir,
        k,
        num_threads,
        min_region_length,
        regions_output_path,
        fasta_output_path,
        max_abundance,
        both_strands=both_strands,
        read_gzip=read_gzip,
    )
    return [
        ContigRegions(header, [Region(start, end, subsequence) for start, end, subsequence in regions], length)
        for header, regions, length in contigs
    ]


def _candidate_source(client, prober, send_candidates, reference_path, k, max_abundance, both_strands, read_gzip):
    """What a worker builds its copy of the candidates from: the reference (read where it stands) or
    the candidates sent from here, scattered to every worker once."""
    if send_candidates:
        index = client.scatter(prober.index_bytes(), broadcast=True, hash=False)
        return ("index", index.key, index)
    status = os.stat(reference_path)
    # The file's identity and version are part of the key, so that a changed reference is read again.
    return (
        "reference",
        (os.path.abspath(reference_path), status.st_mtime_ns, status.st_size, k, max_abundance, both_strands, read_gzip),
        None,
    )


def _probe_on_cluster(client, prober, paths, *, source, num_threads, both_strands, read_gzip, files_per_share):
    """Submits the shares and yields each one's result as it comes back, in any order."""
    from dask.distributed import as_completed

    if not paths:
        return
    workers = max(len(client.scheduler_info().get("workers", {})), 1)
    size = files_per_share or math.ceil(len(paths) / (workers * SHARES_PER_WORKER))
    shares = [paths[i : i + size] for i in range(0, len(paths), size)]
    futures = [
        client.submit(_probe_share, source, share, num_threads, both_strands, read_gzip, pure=False)
        for share in shares
    ]
    try:
        for future in as_completed(futures):
            yield future.result()
    finally:
        client.cancel(futures)


# ---- On the workers

_PROBERS = collections.OrderedDict()  # the candidates of the last few runs, per worker process
_PROBERS_LOCK = threading.Lock()
_PROBERS_KEPT = 2


def _probe_share(source, paths, num_threads, both_strands, read_gzip):
    """A task: probes a share of the comparison files; returns (hit bitmap, fingerprint, outcomes)."""
    prober = _prober_for(source)
    threads = num_threads or _worker_threads()
    bitmap, outcomes = prober.probe(list(paths), threads, both_strands, read_gzip)
    return bitmap, prober.fingerprint, outcomes


def _prober_for(source):
    kind, key, payload = source
    with _PROBERS_LOCK:
        prober = _PROBERS.get((kind, key))
        if prober is None:
            if kind == "index":
                prober = _distributed.prober_from_index(payload)
            else:
                reference_path, _, _, k, max_abundance, both_strands, read_gzip = key
                prober = _distributed.prober_from_reference(reference_path, k, max_abundance, both_strands, read_gzip)
            _PROBERS[(kind, key)] = prober
            while len(_PROBERS) > _PROBERS_KEPT:
                _PROBERS.popitem(last=False)
        else:
            _PROBERS.move_to_end((kind, key))
        return prober


def _worker_threads():
    try:
        from dask.distributed import get_worker

        return get_worker().state.nthreads
    except (ImportError, ValueError, AttributeError):
        return 0
