"""Region discovery and the specificity check spread over the workers of a Dask cluster.

Needs the optional dependencies: ``pip install 'norvane[distributed]'``. Every worker must see the
input files under the same paths as the process that calls (shared storage): only paths and small
results cross the network, never genomes.

:func:`process_seqs_distributed` takes the arguments of
:func:`norvane.kmer_extractor.process_seqs` after a ``dask.distributed.Client``. The reference pass,
the probe of the inclusion genomes (``include_dir``), the region scan and both output files run
here, as in ``process_seqs``; the comparison files are
split into shares that the workers probe against the candidate k-mers, each sending back which
candidates its files hold as a bitmap. The bitmaps are merged here, so the output files and the
returned regions are byte for byte those of ``process_seqs`` on one machine, and so are the console
lines: the bar of files advances as shares come back, and a file that cannot be read is warned about
and counted as locally.

:func:`check_specificity_distributed` takes the arguments of
:func:`norvane.kmer_extractor.check_specificity` after the client. The target files are counted here
(a file that cannot be read fails the call before anything is printed, as locally), then split into
consecutive shares; each worker evaluates every candidate against its share and sends back, per
candidate, what it found (best distance and target, amplification, best penalty pair). The tallies are
taken in file order with the tie rules of the local check, so the results equal its results.

:func:`find_pcr_products_distributed` takes the arguments of
:func:`norvane.kmer_extractor.find_pcr_products` after the client. The pairs are checked here (a
primer that cannot be searched fails the call at once, as locally); the genome files are split into
consecutive shares that the workers search for every pair, and the products come back and are put in
file order, so the list equals the local one. A file that cannot be read fails the call with the error
of the first such file in the list, as locally.

:func:`sketch_genomes_distributed` takes the arguments of
:func:`norvane.kmer_extractor.sketch_genomes` after the client: the workers sketch shares of the
files, and the sketches come back in the order of the files, as locally.
"""

from __future__ import annotations

import collections
import math
import os
import threading

from .kmer_extractor import PcrPair, PcrProduct, _distributed, find_pcr_products, sketch_genomes

__all__ = [
    "process_seqs_distributed",
    "check_specificity_distributed",
    "find_pcr_products_distributed",
    "sketch_genomes_distributed",
]

# How the files are split into shares by default. A share of comparison files costs a fixed time
# besides its files (its first files probe the whole candidate table, a copy of it, before the
# found candidates leave it): about as much as probing 30 genomes of 5 Mbp. So each worker gets one
# share, split further only past PROBE_SHARE_MOST_FILES files so that a lost worker costs little. A
# share of target files costs little besides its files: four per worker let the quick ones take up
# the slack of the slow.
PROBE_SHARE_MOST_FILES = 250
CHECK_SHARES_PER_WORKER = 4
# Searching a share of genomes for primer sites costs nothing but its files, as a share of targets.
PCR_SHARES_PER_WORKER = 4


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
    include_dir=None,
    include_quorum=1.0,
    on_file_error=None,
    files_per_share=None,
    send_candidates=False,
):
    """process_seqs with the comparison files probed by the workers of a Dask cluster.

    ``client`` is a ``dask.distributed.Client``; the other arguments are those of ``process_seqs``.
    ``num_threads`` sizes the native worker pool here and on each Dask worker (0: as many threads as
    the Dask worker has). ``files_per_share`` sets how many comparison files a task probes (by
    default one share per worker, of at most 250 files). Each worker rebuilds the
    candidate k-mers from the reference, once per run, unless ``send_candidates`` is true: then they
    are sent from here to every worker once (40 MB for a 5 Mbp genome), which is the cheaper way when
    the workers reach the reference only slowly. With ``include_dir`` the inclusion genomes are
    probed here, on the local pool, and the candidates that they keep are always sent: a worker
    could not rebuild them from the reference alone.

    Returns the list of ``ContigRegions`` that ``process_seqs`` returns, and writes the same files.
    """

    def probe_shares(prober, paths):
        _require_workers_see(client, [*([] if send_candidates else [reference_path]), *paths])
        return _probe_on_cluster(
            client,
            prober,
            paths,
            source=_candidate_source(
                client,
                prober,
                send_candidates or include_dir is not None,
                reference_path,
                k,
                max_abundance,
                both_strands,
                read_gzip,
            ),
            num_threads=num_threads,
            both_strands=both_strands,
            read_gzip=read_gzip,
            files_per_share=files_per_share,
        )

    return _distributed.discover_regions(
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
        include_dir=include_dir,
        include_quorum=include_quorum,
        on_file_error=on_file_error,
    )


def check_specificity_distributed(
    client,
    candidates,
    sequences_dir,
    similarity_threshold,
    local_mismatch_threshold,
    num_threads,
    penalty_array,
    *,
    read_gzip=False,
    more_files=(),
    skip_files=(),
    files_per_share=None,
):
    """check_specificity with shares of the target files evaluated by the workers of a Dask cluster.

    ``client`` is a ``dask.distributed.Client``; the other arguments are those of
    ``check_specificity``. ``num_threads`` sizes the native worker pool here and on each Dask worker
    (0: as many threads as the Dask worker has). ``files_per_share`` sets how many target files a
    task evaluates (by default the files are split into four shares per worker). Returns the
    list of ``PrimerSpecificityResult`` that ``check_specificity`` returns, in candidate order.
    """

    def evaluate_shares(job, paths):
        if not paths:
            return
        _require_workers_see(client, paths)
        # In a list of its own: scatter sends each item of a list apart.
        (shared_job,) = client.scatter([job], broadcast=True, hash=False)
        size = files_per_share or math.ceil(len(paths) / (_worker_count(client) * CHECK_SHARES_PER_WORKER))
        yield from _run_in_shares(
            client,
            paths,
            size,
            lambda share: client.submit(_evaluate_share, shared_job, share, num_threads, pure=False),
        )

    # The arguments are converted and checked there, with the errors of check_specificity.
    return _distributed.check_candidates(
        evaluate_shares,
        candidates,
        sequences_dir,
        similarity_threshold,
        local_mismatch_threshold,
        num_threads,
        penalty_array,
        read_gzip=read_gzip,
        more_files=more_files,
        skip_files=skip_files,
    )


def find_pcr_products_distributed(
    client,
    pairs,
    genome_files,
    *,
    max_mismatches=3,
    perfect_3prime=2,
    max_product=3000,
    num_threads=0,
    files_per_share=None,
):
    """find_pcr_products with shares of the genome files searched by the workers of a Dask cluster.

    ``client`` is a ``dask.distributed.Client``; the other arguments are those of
    ``find_pcr_products``. ``num_threads`` sizes the native worker pool on each Dask worker (0: as
    many threads as the Dask worker has). ``files_per_share`` sets how many genome files a task
    searches (by default the files are split into four shares per worker). Returns the list of
    ``PcrProduct`` that ``find_pcr_products`` returns, in the same order.
    """
    rule = {"max_mismatches": max_mismatches, "perfect_3prime": perfect_3prime, "max_product": max_product}
    # Searching no file converts and checks every argument as the local call does, and raises its errors.
    find_pcr_products(pairs, [], num_threads=num_threads, **rule)
    paths = [str(path) for path in genome_files]
    if not paths:
        return []
    _require_workers_see(client, paths)
    sent = [(pair.id, pair.left_primer, pair.right_primer) for pair in pairs]
    size = files_per_share or math.ceil(len(paths) / (_worker_count(client) * PCR_SHARES_PER_WORKER))
    shares = _run_in_shares(
        client, paths, size, lambda share: client.submit(_pcr_share, sent, share, rule, num_threads, pure=False)
    )
    return [PcrProduct(*fields) for fields in _in_file_order(shares)]


def sketch_genomes_distributed(client, genome_files, *, k=21, scale=1000, num_threads=0, files_per_share=None):
    """sketch_genomes with shares of the genome files sketched by the workers of a Dask cluster.

    ``files_per_share`` sets how many files a task sketches (by default four shares per worker).
    Returns the sketches in the order of the files; a file that cannot be read fails the call with
    the error of the first such file, as locally."""
    # Sketching no file checks every argument as the local call does, and raises its errors.
    sketch_genomes([], k=k, scale=scale, num_threads=num_threads)
    paths = [str(path) for path in genome_files]
    if not paths:
        return []
    _require_workers_see(client, paths)
    size = files_per_share or math.ceil(len(paths) / (_worker_count(client) * PCR_SHARES_PER_WORKER))
    shares = _run_in_shares(
        client, paths, size, lambda share: client.submit(_sketch_share, share, k, scale, num_threads, pure=False)
    )
    return _in_file_order(shares)


def _file_states(paths):
    """Per path: (size, modification time in whole seconds), or the reason it cannot be seen. Runs
    here and on every worker."""
    states = []
    for path in paths:
        try:
            status = os.stat(path)
            states.append((status.st_size, int(status.st_mtime)))
        except OSError as error:
            states.append(error.strerror or str(error))
    return states


def _require_workers_see(client, paths):
    """Every worker must see each file as this process does (same size and modification time), or
    a worker would read another file, or none, than the local call would: OSError naming the first
    file and worker that differ."""
    mine = _file_states(paths)
    theirs = client.run(_file_states, list(paths))
    for address in sorted(theirs):
        for path, here, there in zip(paths, mine, theirs[address]):
            if here == there:
                continue
            if isinstance(there, str):
                seen = f"cannot read it: {there}"
            elif isinstance(here, str):
                seen = f"reads it, where this machine cannot: {here}"
            else:
                seen = f"sees {there[0]:,} bytes modified at {there[1]}, this machine {here[0]:,} bytes at {here[1]}"
            raise OSError(f"the Dask worker at {address} does not see {path!r} as this machine does: it {seen}")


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
    size = files_per_share or min(math.ceil(len(paths) / _worker_count(client)), PROBE_SHARE_MOST_FILES)
    shares = _run_in_shares(
        client,
        paths,
        size,
        lambda share: client.submit(_probe_share, source, share, num_threads, both_strands, read_gzip, pure=False),
    )
    for _, _, result in shares:
        yield result


def _worker_count(client):
    return max(len(client.scheduler_info().get("workers", {})), 1)


def _run_in_shares(client, paths, size, submit):
    """Splits the paths into consecutive shares of `size`, submits each with submit(share) and yields
    (index of the share's first path, number of paths, result) as results come back, in any order.
    The tasks still running are cancelled when the caller stops early."""
    from dask.distributed import as_completed

    if not paths:
        return
    futures = {submit(paths[first : first + size]): first for first in range(0, len(paths), size)}
    try:
        for future in as_completed(futures):
            first = futures[future]
            yield first, min(size, len(paths) - first), future.result()
    finally:
        client.cancel(list(futures))


def _in_file_order(shares):
    """The results of shares of files (as _run_in_shares yields them, each a list or an OSError)
    joined in the order of their files. The error of the first share that has one is raised: it is
    the first file that cannot be read, as the local call raises it."""
    by_first_file = {first: result for first, _, result in shares}
    joined = []
    for first in sorted(by_first_file):
        if isinstance(by_first_file[first], OSError):
            raise by_first_file[first]
        joined.extend(by_first_file[first])
    return joined


# ---- On the workers

_PROBERS = collections.OrderedDict()  # the candidates of the last few runs, per worker process
_PROBERS_LOCK = threading.Lock()
_PROBERS_KEPT = 2


def _probe_share(source, paths, num_threads, both_strands, read_gzip):
    """A task: probes a share of the comparison files; returns its result as bytes for the merge."""
    return _prober_for(source).probe(list(paths), num_threads or _worker_threads(), both_strands, read_gzip)


def _evaluate_share(job, paths, num_threads):
    """A task: every candidate of the check (`job`, bytes) against a share of the target files;
    returns the share's result as bytes for the merge."""
    return _distributed.evaluate_targets(job, list(paths), num_threads or _worker_threads())


def _pcr_share(pairs, paths, rule, num_threads):
    """A task: every pair in a share of the genome files; returns the products as tuples of their
    fields, in the order of PcrProduct's parameters, or the error of the share's first file that
    cannot be read (the caller raises the error of the first share that has one)."""
    try:
        products = find_pcr_products(
            [PcrPair(*pair) for pair in pairs], list(paths), num_threads=num_threads or _worker_threads(), **rule
        )
    except OSError as error:
        return error
    return [
        (p.pair_index, p.file, p.record_index, p.record, p.start, p.end, p.forward_primer, p.forward_mismatches,
         p.reverse_primer, p.reverse_mismatches)
        for p in products
    ]  # fmt: skip


def _sketch_share(paths, k, scale, num_threads):
    """A task: the sketches of a share of the genome files, or the error of its first file that
    cannot be read."""
    try:
        return sketch_genomes(list(paths), k=k, scale=scale, num_threads=num_threads or _worker_threads())
    except OSError as error:
        return error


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
