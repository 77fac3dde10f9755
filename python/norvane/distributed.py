"""Region discovery, the specificity check, the in-silico PCR and sketches spread over workers.

The workers are those of a Dask cluster (a ``dask.distributed.Client``; needs the optional
dependencies: ``pip install 'norvane[distributed]'``) or of any ``concurrent.futures.Executor``: a
``ProcessPoolExecutor`` or ``ThreadPoolExecutor``, an executor of another cluster library, or the
``get_executor()`` of a Dask client. Every worker must see the input files under the same paths as
the process that calls (shared storage): only paths and small results cross the network, never
genomes.

Before anything is read, the workers are made to show that they see each file as the calling
machine does (its size and modification time): with a Dask client every worker is asked at once,
through ``client.run``; with an Executor, which cannot reach every worker, each task checks the
files it is about to read (and the reference it rebuilds the candidates from) and fails with an
``OSError`` naming the file and the worker's host and process. With an Executor nothing is
broadcast: what the tasks share (the candidate k-mers, the check's candidates, the primer pairs) goes
with every task. A Dask worker without norvane, or with another version of it, fails the call with
:class:`WorkerError`. Each task's result comes back with the call's token and the paths it read: one
that an executor hands back for another task fails the call (``RuntimeError``).

:func:`process_seqs_distributed` takes the arguments of
:func:`norvane.kmer_extractor.process_seqs` after the client or executor. The reference pass,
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

:func:`verify_genomes_distributed` is a design's verification pass on the workers: each worker reads
its share of the files once, checking the candidates against the checked ones and searching the
pairs in the searched ones, and sends back its tallies and products, merged here as the check's and
the PCR's are.

:func:`sketch_genomes_distributed` takes the arguments of
:func:`norvane.kmer_extractor.sketch_genomes` after the client: the workers sketch consecutive
shares of the files, and the sketches are put in the order of the files, as locally; a file that
cannot be read fails the call with the error of the first such file in the list, as locally.
"""

from __future__ import annotations

import collections
import concurrent.futures
import importlib.metadata
import math
import os
import socket
import threading

from .kmer_extractor import _distributed  # type: ignore[attr-defined]  # private, not stubbed

__all__ = [
    "process_seqs_distributed",
    "check_specificity_distributed",
    "find_pcr_products_distributed",
    "sketch_genomes_distributed",
    "verify_genomes_distributed",
    "WorkerError",
]

# How the files are split into shares by default. A share of comparison files costs a fixed time
# besides its files (its first files probe the whole candidate table, a copy of it, before the
# found candidates leave it): about as much as probing 30 genomes of 5 Mbp. So each worker gets one
# share, split further only past PROBE_SHARE_MOST_FILES files so that a lost worker costs little. A
# share of target files to check, of genomes to search for primer sites or to sketch costs little
# besides its files: SHARES_PER_WORKER per worker let the quick ones take up the slack of the slow.
PROBE_SHARE_MOST_FILES = 250
SHARES_PER_WORKER = 4


class WorkerError(RuntimeError):
    """A worker that cannot run norvane's tasks (norvane missing there, or not the version here);
    the message names the worker."""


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
    """process_seqs with the comparison files probed by the workers of a Dask cluster or an Executor.

    ``client`` is a ``dask.distributed.Client`` or a ``concurrent.futures.Executor``; the other
    arguments are those of ``process_seqs``. ``num_threads`` sizes the native worker pool here and on
    each worker (0: as many threads as the Dask worker has, or as the worker's machine has processors
    under an Executor). ``files_per_share`` sets how many comparison files a task probes (by default
    one share per worker, of at most 250 files; an Executor has as many workers as its
    ``_max_workers``, else as this machine has processors). Each worker rebuilds the candidate k-mers
    from the reference, once per run, unless ``send_candidates`` is true: then they are sent from
    here to every Dask worker once (40 MB for a 5 Mbp genome; with every task under an Executor),
    which is the cheaper way when the workers reach the reference only slowly. With ``include_dir``
    the inclusion genomes are probed here, on the local pool, and the candidates that they keep are
    always sent: a worker could not rebuild them from the reference alone.

    Returns the list of ``ContigRegions`` that ``process_seqs`` returns, and writes the same files.
    """

    workers = _workers_of(client)

    def probe_shares(prober, paths):
        send = send_candidates or include_dir is not None
        reference = [] if send else [reference_path]  # read by the workers too
        files_seen = workers.require_workers_see([*reference, *paths])
        return _probe_on_cluster(
            workers,
            prober,
            paths,
            lambda share: files_seen([*reference, *share]),
            source=_candidate_source(
                workers,
                prober,
                send,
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
    """check_specificity with shares of the target files evaluated by the workers of a Dask cluster
    or an Executor.

    ``client`` is a ``dask.distributed.Client`` or a ``concurrent.futures.Executor``; the other
    arguments are those of ``check_specificity``. ``num_threads`` sizes the native worker pool here
    and on each worker (0: as many threads as the Dask worker has, or as the worker's machine has
    processors under an Executor). ``files_per_share`` sets how many target files a task evaluates
    (by default the files are split into four shares per worker). Returns the list of
    ``PrimerSpecificityResult`` that ``check_specificity`` returns, in candidate order.
    """
    evaluate_shares = _even_shares(_workers_of(client), _evaluate_share, num_threads, files_per_share, broadcast=True)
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
    """find_pcr_products with shares of the genome files searched by the workers of a Dask cluster
    or an Executor.

    ``client`` is a ``dask.distributed.Client`` or a ``concurrent.futures.Executor``; the other
    arguments are those of ``find_pcr_products``. ``num_threads`` sizes the native worker pool on each
    worker (0: as many threads as the Dask worker has, or as the worker's machine has processors
    under an Executor). ``files_per_share`` sets how many genome files a task
    searches (by default the files are split into four shares per worker). Returns the list of
    ``PcrProduct`` that ``find_pcr_products`` returns, in the same order.
    """
    search_shares = _even_shares(_workers_of(client), _pcr_share, num_threads, files_per_share)
    # The arguments are converted and checked there, with the errors of find_pcr_products.
    return _distributed.find_products(
        search_shares,
        pairs,
        [str(path) for path in genome_files],
        max_mismatches=max_mismatches,
        perfect_3prime=perfect_3prime,
        max_product=max_product,
        num_threads=num_threads,
    )


def sketch_genomes_distributed(client, genome_files, *, k=21, scale=1000, num_threads=0, files_per_share=None):
    """sketch_genomes with shares of the genome files sketched by the workers of a Dask cluster or
    an Executor (``client``, as for find_pcr_products_distributed).

    ``files_per_share`` sets how many files a task sketches (by default four shares per worker).
    Returns the sketches in the order of the files; a file that cannot be read fails the call with
    the error of the first such file, as locally."""
    sketch_shares = _even_shares(_workers_of(client), _sketch_share, num_threads, files_per_share)
    # The arguments are converted and checked there, with the errors of sketch_genomes.
    return _distributed.gather_sketches(
        sketch_shares,
        [str(path) for path in genome_files],
        k=k,
        scale=scale,
        num_threads=num_threads,
    )


def verify_genomes_distributed(
    client,
    candidates,
    pairs,
    check_files,
    search_files,
    *,
    similarity_threshold=0.0,
    local_mismatch_threshold=0,
    penalty_array=(),
    max_mismatches=3,
    perfect_3prime=2,
    max_product=3000,
    num_threads=0,
    exempt_files=(),
    files_per_share=None,
):
    """A design's verification pass (``kmer_extractor._verify_genomes``) with shares of the files read
    by the workers of a Dask cluster or an Executor, each file once: the candidates checked against
    ``check_files`` in that order (each but its ``exempt_files``) and the pairs searched in
    ``search_files``. The shares' tallies are taken in file order with the tie rules of the local
    check and their products put in the order of ``search_files``, so the results are those of
    ``_verify_genomes``; a file that cannot be read fails the call with the error of the first such
    file, as locally. ``files_per_share`` as for find_pcr_products_distributed."""
    verify_shares = _even_shares(_workers_of(client), _verify_share, num_threads, files_per_share, broadcast=True)
    # The arguments are converted and checked there, with the errors of _verify_genomes.
    return _distributed.verify_genomes(
        verify_shares,
        candidates,
        pairs,
        [str(path) for path in check_files],
        [str(path) for path in search_files],
        similarity_threshold=similarity_threshold,
        local_mismatch_threshold=local_mismatch_threshold,
        penalty_array=list(penalty_array),
        max_mismatches=max_mismatches,
        perfect_3prime=perfect_3prime,
        max_product=max_product,
        num_threads=num_threads,
        exempt_files=[[str(path) for path in files] for files in exempt_files],
    )


def _file_states(paths):
    """Per path: (size, modification time in whole seconds), or the reason it cannot be seen. Runs
    here and on the workers."""
    states: list[tuple[int, int] | str] = []
    for path in paths:
        try:
            status = os.stat(path)
            states.append((status.st_size, int(status.st_mtime)))
        except OSError as error:
            states.append(error.strerror or str(error))
    return states


_EVERY_WORKER = "every worker needs the norvane of this machine installed"


def _version():
    return importlib.metadata.version("norvane")


def _worker_view(paths):
    """What a Dask worker is asked before it is given work: its norvane version, and the states of
    the paths there (as _file_states gives them)."""
    return _version(), _file_states(paths)


def _difference(path, here, there, worker):
    """The OSError of a worker that sees a file otherwise than this machine (`here`, `there`: its
    states, as _file_states gives them)."""
    if isinstance(there, str):
        seen = f"cannot read it: {there}"
    elif isinstance(here, str):
        seen = f"reads it, where this machine cannot: {here}"
    else:
        seen = f"sees {there[0]:,} bytes modified at {there[1]}, this machine {here[0]:,} bytes at {here[1]}"
    return OSError(f"the {worker} does not see {path!r} as this machine does: it {seen}")


def _workers_of(client):
    if isinstance(client, concurrent.futures.Executor):
        return _ExecutorWorkers(client)
    return _DaskWorkers(client)


class _DaskWorkers:
    """The workers of a Dask cluster, through its client."""

    def __init__(self, client):
        self.client = client

    def count(self):
        return max(len(self.client.scheduler_info().get("workers", {})), 1)

    def require_workers_see(self, paths):
        """Every worker must see each file as this process does (same size and modification time),
        or a worker would read another file, or none, than the local call would: OSError naming the
        first file and worker that differ. Returns what each task is given to check: nothing."""
        mine = _file_states(paths)
        theirs = self.client.run(_worker_view, list(paths), on_error="return")
        for address in sorted(theirs):
            view = theirs[address]
            if isinstance(view, OSError):  # the worker, or the scheduler, went away
                raise view
            if isinstance(view, BaseException):  # norvane's function could not even be loaded there
                reason = " ".join(str(view).split())
                raise WorkerError(f"the Dask worker at {address} cannot run norvane: {reason}; {_EVERY_WORKER}")
            version, states = view
            if version != _version():
                raise WorkerError(
                    f"the Dask worker at {address} runs norvane {version}, this machine {_version()}; {_EVERY_WORKER}"
                )
            for path, here, there in zip(paths, mine, states):
                if here != there:
                    raise _difference(path, here, there, f"Dask worker at {address}")
        return lambda share: None

    def broadcast(self, value):
        """`value` on every worker, sent once; tasks take the future in its place."""
        # In a list of its own: scatter sends each item of a list apart.
        (future,) = self.client.scatter([value], broadcast=True, hash=False)
        return future

    def submit(self, function, *args):
        return self.client.submit(function, *args, pure=False)

    def as_completed(self, futures):
        from dask.distributed import as_completed

        return as_completed(futures)

    def cancel(self, futures):
        self.client.cancel(list(futures))


class _ExecutorWorkers:
    """The workers of a concurrent.futures.Executor. It reaches no worker but through tasks, so each
    task checks the files it reads, and what tasks share is passed with each."""

    def __init__(self, executor):
        self.executor = executor

    def count(self):
        return max(getattr(self.executor, "_max_workers", None) or os.cpu_count() or 1, 1)

    def require_workers_see(self, paths):
        """Nothing is asked here. Returns what a task is given to check before it reads: for the
        paths of its share, their states on this machine."""
        mine = dict(zip(paths, _file_states(paths)))
        return lambda share: {path: mine[path] for path in share}

    def broadcast(self, value):
        return value

    def submit(self, function, *args):
        return self.executor.submit(function, *args)

    def as_completed(self, futures):
        return concurrent.futures.as_completed(futures)

    def cancel(self, futures):
        for future in futures:
            future.cancel()


def _candidate_source(workers, prober, send_candidates, reference_path, k, max_abundance, both_strands, read_gzip):
    """What a worker builds its copy of the candidates from: the reference (read where it stands) or
    the candidates sent from here (to every Dask worker once)."""
    if send_candidates:
        # The fingerprint names the candidates: a worker that holds them already keeps its copy.
        return ("index", prober.fingerprint, workers.broadcast(prober.index_bytes()))
    status = os.stat(reference_path)
    # The file's identity and version are part of the key, so that a changed reference is read again.
    return (
        "reference",
        (
            os.path.abspath(reference_path),
            status.st_mtime_ns,
            status.st_size,
            k,
            max_abundance,
            both_strands,
            read_gzip,
        ),
        None,
    )


def _probe_on_cluster(
    workers, prober, paths, files_seen, *, source, num_threads, both_strands, read_gzip, files_per_share
):
    """Submits the shares and yields each one's result as it comes back, in any order."""
    size = files_per_share or min(math.ceil(len(paths) / workers.count()), PROBE_SHARE_MOST_FILES)
    shares = _run_in_shares(
        workers,
        paths,
        size,
        _probe_share,
        lambda share: (source, share, files_seen(share), num_threads, both_strands, read_gzip),
    )
    for _, _, result in shares:
        yield result


def _even_shares(workers, task, num_threads, files_per_share, broadcast=False):
    """The callable a native run hands its job and files to: it submits `task(job, share,
    files_seen, num_threads)` per share of `files_per_share` files (else the files split evenly into
    SHARES_PER_WORKER shares per worker) and yields each share's (first file, files, result) as it
    comes back. With `broadcast`, the job goes to every Dask worker once, not with every task."""

    def dispatch(job, paths):
        if not paths:
            return
        files_seen = workers.require_workers_see(paths)
        sent = workers.broadcast(job) if broadcast else job
        size = files_per_share or math.ceil(len(paths) / (workers.count() * SHARES_PER_WORKER))
        yield from _run_in_shares(
            workers, paths, size, task, lambda share: (sent, share, files_seen(share), num_threads)
        )

    return dispatch


def _run_in_shares(workers, paths, size, task, arguments_of):
    """Splits the paths into consecutive shares of `size`, submits task(*arguments_of(share)) for
    each (the share its second argument) and yields (index of the share's first path, number of
    paths, result) as results come back, in any order. The tasks submitted are cancelled when the
    caller stops early, or when a submission fails.

    Each task runs through _share_task, which sends its result back with this call's token and the
    paths it read: a result that an executor hands back for another share, or from another call,
    is refused (RuntimeError) rather than merged in the wrong place."""
    if not paths:
        return
    token = os.urandom(16).hex()
    futures = {}
    try:
        for first in range(0, len(paths), size):
            future = workers.submit(_share_task, token, task, *arguments_of(paths[first : first + size]))
            futures[future] = first
        for future in workers.as_completed(futures):
            first = futures[future]
            share = paths[first : first + size]
            answer = future.result()
            if not (isinstance(answer, tuple) and len(answer) == 2 and answer[0] == (token, share)):
                raise RuntimeError(
                    f"a worker sent something other than the result of the share it was given ({len(share)} "
                    f"file(s) from {share[0]!r} on): the executor mixed up its tasks' results"
                )
            yield first, len(share), answer[1]
    finally:
        workers.cancel(futures)


def _share_task(token, task, *arguments):
    """A task on a worker: task(*arguments), its second argument the share's paths; returns
    ((token, paths), result), which tells its result from any other's."""
    return (token, list(arguments[1])), task(*arguments)


# ---- On the workers

_PROBERS: collections.OrderedDict = collections.OrderedDict()  # the candidates of the last few runs, per worker process
_PROBERS_LOCK = threading.Lock()
_PROBERS_KEPT = 2


def _probe_share(source, paths, files_seen, num_threads, both_strands, read_gzip):
    """A task: probes a share of the comparison files; returns its result as bytes for the merge."""
    _require_seen_here(files_seen)
    return _prober_for(source).probe(list(paths), num_threads or _worker_threads(), both_strands, read_gzip)


def _evaluate_share(job, paths, files_seen, num_threads):
    """A task: every candidate of the check (`job`, bytes) against a share of the target files;
    returns the share's result as bytes for the merge."""
    _require_seen_here(files_seen)
    return _distributed.evaluate_targets(job, list(paths), num_threads or _worker_threads())


def _pcr_share(job, paths, files_seen, num_threads):
    """A task: every pair of the search (`job`, bytes) in a share of the genome files; returns, as
    bytes for the merge, the products or the error of the share's first file that cannot be read
    (the caller raises the error of the first share that has one)."""
    _require_seen_here(files_seen)
    return _distributed.search_genomes(job, list(paths), num_threads or _worker_threads())


def _verify_share(job, paths, files_seen, num_threads):
    """A task: the verification pass of `job` (bytes) over a share of the files, each read once;
    returns, as bytes for the merge, the tallies and products or the error of the share's first file
    that cannot be read (the caller raises the error of the first share that has one)."""
    _require_seen_here(files_seen)
    return _distributed.verify_files(job, list(paths), num_threads or _worker_threads())


def _sketch_share(job, paths, files_seen, num_threads):
    """A task: the sketches of a share of the genome files with the job's k and scale (`job`,
    bytes); returns, as bytes for the merge, the sketches or the error of the share's first file
    that cannot be read (the caller raises the error of the first share that has one)."""
    _require_seen_here(files_seen)
    return _distributed.sketch_files(job, list(paths), num_threads or _worker_threads())


def _require_seen_here(files_seen):
    """A task under an Executor: each file it reads must be here as on the calling machine
    (`files_seen`: path -> state there; None under Dask, whose workers were asked before)."""
    if not files_seen:
        return
    paths = list(files_seen)
    for path, there in zip(paths, _file_states(paths)):
        if there != files_seen[path]:
            worker = f"worker on {socket.gethostname()} (process {os.getpid()})"
            raise _difference(path, files_seen[path], there, worker)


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
        return 0  # not on a Dask worker: as many threads as the machine has processors
