"""Where the heavy calls run, and the one adapter between the commands and the native core: an
engine builds the native arguments from the commands' data and reads the native results back into
it. The commands talk to an engine only, so running them elsewhere (another engine with the same
methods) changes nothing in the commands."""

from __future__ import annotations

import logging
import threading
from collections.abc import Callable, Sequence

from . import kmer_extractor
from .genomes import InputError
from .kmer_extractor import _verify_genomes  # type: ignore[attr-defined]  # private, not stubbed
from .model import Candidate, CheckFinding, CheckTag
from .settings import CheckSettings, PcrSettings, RegionSettings


def native_candidate(candidate: Candidate) -> kmer_extractor.PrimerCandidate:
    sequence = candidate.sequence
    right_offset = len(sequence) - len(candidate.right) if candidate.right_offset is None else candidate.right_offset
    return kmer_extractor.PrimerCandidate(
        header=candidate.name,
        region_sequence=sequence,
        start=candidate.start,
        end=candidate.start + len(sequence),
        left_primer_seq=candidate.left,
        right_primer_seq=candidate.right,
        left_primer_offset=candidate.left_offset,
        right_primer_offset=right_offset + len(candidate.right) - 1,  # the native call takes its last base
    )


def check_finding(result: kmer_extractor.PrimerSpecificityResult) -> CheckFinding:
    """A native check result; its negative numbers stand for "none found"."""

    def found(value: float) -> float | None:
        return value if value >= 0 else None

    return CheckFinding(
        tag=CheckTag(str(result.tag)),
        similarity=found(result.max_similarity),
        closest=result.most_similar_target,
        left_penalty=found(result.left_primer_penalty),
        right_penalty=found(result.right_primer_penalty),
    )


class LocalEngine:
    """Runs region discovery, the specificity check and the in-silico PCR in this process, on its
    worker pool.

    Genome files may be gzip-compressed: the command line always reads them."""

    def __init__(self, threads: int = 0):
        self.threads = threads

    def find_regions(
        self,
        reference: str,
        neighbours: str,
        settings: RegionSettings,
        report_path: str,
        fasta_path: str,
        on_file_error: Callable[[str, str], object] | None = None,
        include_dir: str | None = None,
        include_quorum: float = 1.0,
    ) -> list[kmer_extractor.ContigRegions]:
        """The exclusive regions; with `include_dir`, only where `include_quorum` of its genomes
        hold the k-mers. `on_file_error(path, message)` is told of each genome left out because it
        could not be read (see process_seqs)."""
        return self._process_seqs(
            reference,
            neighbours,
            settings.k,
            self.threads,
            settings.min_length,
            report_path,
            fasta_path,
            settings.max_abundance,
            both_strands=settings.both_strands,
            read_gzip=True,
            include_dir=include_dir,
            include_quorum=include_quorum,
            on_file_error=on_file_error,
        )

    def check(
        self,
        candidates: Sequence[Candidate],
        targets: str,
        settings: CheckSettings,
        more_files: Sequence[str] = (),
        skip_files: Sequence[str] = (),
    ) -> list[CheckFinding]:
        """The candidates against the genomes of the folder `targets` but `skip_files`, then those of
        `more_files`."""
        results = self._check_specificity(
            [native_candidate(candidate) for candidate in candidates],
            targets,
            settings.similarity,
            settings.mismatch_threshold,
            self.threads,
            list(settings.weights),
            read_gzip=True,
            more_files=list(more_files),
            skip_files=list(skip_files),
        )
        return [check_finding(result) for result in results]

    def find_products(
        self, pairs: Sequence[tuple[str, str, str]], genome_files: Sequence[str], settings: PcrSettings
    ) -> list[kmer_extractor.PcrProduct]:
        """The products of each (id, left primer, right primer) in the genome files; a product's
        pair_index is the pair's place in `pairs`."""
        return self._find_pcr_products(
            [kmer_extractor.PcrPair(*pair) for pair in pairs],
            list(genome_files),
            max_mismatches=settings.max_mismatches,
            perfect_3prime=settings.perfect_3prime,
            max_product=settings.max_product,
            num_threads=self.threads,
        )

    def verify(
        self,
        candidates: Sequence[Candidate],
        pairs: Sequence[tuple[str, str, str]],
        check_files: Sequence[str],
        search_files: Sequence[str],
        check: CheckSettings,
        rule: PcrSettings,
        exempt: Sequence[Sequence[str]] = (),
    ) -> tuple[list[CheckFinding], list[kmer_extractor.PcrProduct]]:
        """The verification pass of a design, each genome file read once: the candidates checked
        against the genomes of `check_files` (in that order, as `check` checks them against a folder's),
        and the products of each (id, left primer, right primer) in `search_files` (as
        `find_products` finds them). `exempt`, when given, holds for each candidate the check files it
        is not checked against (a pass for several targets: each target's own genomes). Returns the
        findings in candidate order and the products."""
        results, products = self._verify_genomes(
            [native_candidate(candidate) for candidate in candidates],
            [kmer_extractor.PcrPair(*pair) for pair in pairs],
            list(check_files),
            list(search_files),
            similarity_threshold=check.similarity,
            local_mismatch_threshold=check.mismatch_threshold,
            penalty_array=list(check.weights),
            max_mismatches=rule.max_mismatches,
            perfect_3prime=rule.perfect_3prime,
            max_product=rule.max_product,
            num_threads=self.threads,
            exempt_files=[list(files) for files in exempt],
        )
        return [check_finding(result) for result in results], products

    def sketch(self, genome_files: Sequence[str], k: int, scale: int) -> list[list[int]]:
        """Each genome's sketch: the hashes of one in `scale` of its k-mers (see sketch_genomes)."""
        return self._sketch_genomes(list(genome_files), k=k, scale=scale, num_threads=self.threads)

    # The native calls, taking the arguments of kmer_extractor's functions.
    def _process_seqs(self, *args, **kwargs):
        return kmer_extractor.process_seqs(*args, **kwargs)

    def _check_specificity(self, *args, **kwargs):
        return kmer_extractor.check_specificity(*args, **kwargs)

    def _find_pcr_products(self, *args, **kwargs):
        return kmer_extractor.find_pcr_products(*args, **kwargs)

    def _sketch_genomes(self, *args, **kwargs):
        return kmer_extractor.sketch_genomes(*args, **kwargs)

    def _verify_genomes(self, *args, **kwargs):
        return _verify_genomes(*args, **kwargs)


class DaskEngine(LocalEngine):
    """Runs the calls with their heavy part on the workers of a Dask cluster (norvane.distributed):
    genome files are read by the workers, which must see them under the same paths as here."""

    def __init__(self, scheduler: str, threads: int = 0, timeout: float = 30.0):
        super().__init__(threads)
        self.scheduler = scheduler
        self.timeout = timeout  # seconds the scheduler has to answer
        self._client = None

    @property
    def client(self):
        if self._client is None:
            self._client = self._connect()
        return self._client

    def _connect(self):
        """A client of the scheduler, connected within the timeout. Dask's own timeout ends the
        attempts to reach a closed port, but not the wait for a scheduler that accepts the connection
        and never answers (a stopped or hung one): the connection runs on a thread of its own, waited
        for that long, and left behind when it does not end."""
        try:
            from dask.distributed import Client
        except ImportError as error:
            raise InputError("--scheduler needs Dask: pip install 'norvane[distributed]'") from error
        outcome: dict = {}

        def connect():
            try:
                outcome["client"] = Client(self.scheduler, timeout=f"{self.timeout}s")
            except BaseException as error:  # handed to the caller
                outcome["error"] = error

        connecting = threading.Thread(target=connect, name="norvane-scheduler-connect", daemon=True)
        connecting.start()
        connecting.join(self.timeout + 1)
        reason = outcome.get("error")
        if "client" not in outcome and (reason is None or isinstance(reason, (OSError, TimeoutError))):
            raise InputError(
                f"the Dask scheduler at {self.scheduler} did not answer within {self.timeout:g} s "
                "(see --scheduler-timeout)"
            )
        if reason is not None:
            raise reason
        client = outcome["client"]
        # The command says in its one line what went wrong; Dask's log lines would come on top of it.
        for name in list(logging.root.manager.loggerDict):
            if name == "distributed" or name.startswith("distributed."):
                logging.getLogger(name).setLevel(logging.CRITICAL)
        # Tasks given to a scheduler without workers would wait for one for ever.
        try:
            client.wait_for_workers(1, timeout=self.timeout)
        except (OSError, TimeoutError):
            raise InputError(
                f"the Dask scheduler at {self.scheduler} has no workers: none joined within {self.timeout:g} s "
                "(see --scheduler-timeout)"
            ) from None
        return client

    def _on_cluster(self, function, *args, **kwargs):
        """function(client, *args, **kwargs), one of norvane.distributed's, with what the cluster
        does wrong said in one line: a worker that cannot run norvane, workers that died running a
        share, a scheduler or worker gone during the run."""
        from concurrent.futures import CancelledError

        from dask.distributed import KilledWorker
        from distributed.comm.core import CommClosedError

        from .distributed import WorkerError

        client = self.client
        try:
            return function(client, *args, **kwargs)
        except WorkerError as error:
            raise InputError(str(error)) from error
        except KilledWorker as error:
            raise InputError(
                f"the Dask cluster at {self.scheduler} lost every worker that ran a share of the run: "
                f"{' '.join(str(error).split())}"
            ) from error
        except (CancelledError, CommClosedError) as error:
            raise InputError(f"the Dask cluster at {self.scheduler} went away during the run") from error

    def _process_seqs(self, *args, **kwargs):
        from .distributed import process_seqs_distributed

        return self._on_cluster(process_seqs_distributed, *args, **kwargs)

    def _check_specificity(self, *args, **kwargs):
        from .distributed import check_specificity_distributed

        return self._on_cluster(check_specificity_distributed, *args, **kwargs)

    def _find_pcr_products(self, *args, **kwargs):
        from .distributed import find_pcr_products_distributed

        return self._on_cluster(find_pcr_products_distributed, *args, **kwargs)

    def _sketch_genomes(self, *args, **kwargs):
        from .distributed import sketch_genomes_distributed

        return self._on_cluster(sketch_genomes_distributed, *args, **kwargs)

    def _verify_genomes(self, *args, **kwargs):
        from .distributed import verify_genomes_distributed

        return self._on_cluster(verify_genomes_distributed, *args, **kwargs)
