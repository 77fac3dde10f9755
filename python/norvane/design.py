"""From a reference and its neighbours to ranked, checked primer pairs.

Exclusive by k-mers is not yet specific: a region can be missing from the neighbours' k-mers only
because of one substitution every 31 bases, and any pair designed there amplifies them. So regions
are screened: each region is cut into windows of the largest product, every window is checked
against the neighbours, and a region goes on only when some window has no copy at or above the
similarity threshold. Reading the genomes is what costs at scale, so the windows are not screened
in a pass of their own: primer3 designs pairs in every window first, and one verification pass
reads each genome once for everything else: the windows and the pairs' amplicons checked against
the excluded genomes, the primers searched by the in-silico PCR in every excluded, target,
inclusion and background genome. The regions that go on are then taken most divergent first (the
lowest similarity found), each with its best pairs of its divergent windows, until enough pairs
pass; a further batch of regions, with a pass of its own, follows only when the first falls short.
A pair is specific only when the amplicon check finds it specific and no excluded or background
genome gives a product under the primer rule (in a background genome, nor does its probe with
either primer); with inclusion genomes, each of them must give the designed product under a strict
rule. Products in the targets besides the designed one are counted as secondary products.
"""

from __future__ import annotations

import itertools
import math
import os
import pathlib
import time
from collections import deque
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass

from .console import Console
from .genomes import InputError, require_sequence
from .group import discovery_group, required_count, targets_read
from .model import (
    Candidate,
    CheckFinding,
    CheckTag,
    GenomeSets,
    PrimerPair,
    Region,
    RegionStatus,
)
from .outcome import DesignOutcome, PairCounts, rank
from .primer3_design import RegionDesign, RegionDesigner, distinct_pairs
from .products import (
    BackgroundProducts,
    designed_product_in,
    search_of,
    searched_oligos,
    secondary_products_in,
)
from .settings import DesignRequest
from .tables import contig_ids, contig_labels, write_region_tables

# At most this many windows of one region are screened, spread over it. Screening a window costs
# as much as checking a pair, and a long island needs a divergent window or two to hold a pair,
# not all of them.
MAX_SCREENED_WINDOWS = 3


class NoRegionError(InputError):
    """The reference holds no exclusive region to design in."""


class StageClock:
    """Adds up wall time per named stage; stages may be entered many times."""

    def __init__(self) -> None:
        self.seconds: dict[str, float] = {}

    @contextmanager
    def stage(self, name: str) -> Iterator[None]:
        self.enter(name)
        start = time.perf_counter()
        try:
            yield
        finally:
            self.seconds[name] = self.seconds.get(name, 0.0) + time.perf_counter() - start
            self.leave(name)

    def enter(self, name: str) -> None:
        """Called as a stage starts (for subclasses that measure more)."""

    def leave(self, name: str) -> None:
        """Called as a stage ends."""


def screening_windows(length: int, width: int) -> list[tuple[int, int]]:
    """Windows of `width` bases tiling [0, length), the last one ending at the end; at most
    MAX_SCREENED_WINDOWS of them, spread evenly. A region no longer than width is one window."""
    if length <= width:
        return [(0, length)]
    count = math.ceil(length / width)
    starts = [i * width for i in range(count - 1)] + [length - width]
    if count > MAX_SCREENED_WINDOWS:
        step = (count - 1) / (MAX_SCREENED_WINDOWS - 1)
        starts = [starts[round(i * step)] for i in range(MAX_SCREENED_WINDOWS)]
    return [(start, start + width) for start in starts]


@dataclass
class Batch:
    """Regions taken together through the verification pass: cut into windows, with primer3's pairs
    designed in each window, waiting for the pass's findings."""

    regions: list[Region]
    by_window: dict[tuple[Region, int], RegionDesign]  # by (region, window index)
    windows: list[tuple[Region, int, int]]  # (region, start, end) of every window, in region order
    pairs: list[PrimerPair]  # every window's pairs
    wanted: int  # how many more pairs must pass

    def window_candidates(self, request: DesignRequest) -> list[Candidate]:
        return [window_candidate(region, start, end, request) for region, start, end in self.windows]


class DesignRun:
    """One design: regions found, then screened, designed in and verified a batch at a time until
    enough pairs pass, each stage with its console lines. The rules it applies live in products.py,
    primer3_design.py and outcome.py; the engine runs the native calls."""

    def __init__(self, request: DesignRequest, engine, console: Console, clock: StageClock | None = None):
        self.request = request
        self.engine = engine
        self.console = console
        self.clock = clock or StageClock()
        self.windows_screened = 0
        self.left_out: list[tuple[str, str]] = []  # see DesignOutcome.left_out
        self.genomes = GenomeSets()  # known once region discovery has said which files it could read
        self.contigs: list[tuple[str, str, int]] = []  # (id, header, length), as DesignOutcome holds them
        self.regions: list[Region] = []
        self.pending: deque[Region] = deque()  # the regions not yet taken into a batch, longest first
        self.pairs: list[PrimerPair] = []  # those of every batch so far

    def run(self) -> DesignOutcome:
        self.find_regions()
        self.design_until_enough()
        return self.outcome()

    def find_regions(self) -> None:
        """Region discovery: the exclusive regions, longest first, waiting to be designed in (those
        beyond --max-regions marked so). Raises NoRegionError when there is none."""
        request = self.request
        with (
            self.clock.stage("regions"),
            discovery_group(
                request.group, request.outdir, lambda path, why: self.left_out.append((path, why))
            ) as in_group,
        ):
            contigs = self.engine.find_regions(
                str(request.reference),
                str(request.neighbours),
                request.regions,
                str(request.outdir / "regions.txt"),
                str(request.outdir / "regions.fa"),
                **in_group,
            )
            write_region_tables(contigs, request.outdir)
        if request.group is not None:
            targets_read(request.group, self.left_out, self.console)
        self.genomes = self._genome_sets()
        require_sequence(contigs, request.reference)
        ids = contig_ids(contigs)
        self.contigs = [(ids[i], c.header, c.sequence_length) for i, c in enumerate(contigs)]
        labels = contig_labels(request.reference, ids)
        self.regions = [
            Region(ids[index], index, number, region.start, region.end, region.subsequence, contig_label=labels[index])
            for index, contig in enumerate(contigs)
            for number, region in enumerate(contig.regions, start=1)
        ]
        if not self.regions:
            raise NoRegionError(
                f"no exclusive region of at least {request.regions.min_length} bp in {request.reference}: "
                "nothing to design primers in"
            )
        by_length = sorted(self.regions, key=lambda r: (-r.length, r.contig_index, r.start))
        limit = request.max_regions or len(by_length)
        for region in by_length[limit:]:
            region.status = RegionStatus.BEYOND_LIMIT
        self.pending = deque(by_length[:limit])

    def outcome(self) -> DesignOutcome:
        """The design once its batches are done: the inclusive pairs ranked, the others dropped."""
        kept = [pair for pair in self.pairs if pair.inclusive]
        return DesignOutcome(
            contigs=self.contigs,
            regions=self.regions,
            pairs=rank(kept),
            dropped=[pair for pair in self.pairs if not pair.inclusive],
            windows_screened=self.windows_screened,
            stage_seconds=dict(self.clock.seconds),
            genomes=self.genomes,
            left_out=self.left_out,
        )

    def _genome_sets(self) -> GenomeSets:
        """The genomes each later stage searches: those of the request but the files region discovery
        could not read (it warned of each), so that a genome file gets one verdict and every stage
        leaves a broken one out alike. The quorum counts the targets read."""
        request = self.request
        broken = {os.path.realpath(path) for path, _ in self.left_out}

        def readable(paths: Sequence[pathlib.Path]) -> tuple[str, ...]:
            return tuple(str(path) for path in paths if os.path.realpath(path) not in broken)

        group = request.group
        in_group = bool(group and group.is_group)
        targets = readable(group.genomes) if group and in_group else ()
        return GenomeSets(
            excluded=readable([*request.neighbour_files, *request.exclude_files]),
            targets=targets,
            included=tuple(str(path) for path in request.include_files),
            required=required_count(group.quorum, len(targets)) if group and targets else 0,
            reference="" if in_group else str(request.reference),
            background=tuple(str(path) for path in request.background_files),
        )

    def design_until_enough(self) -> None:
        """Takes regions longest first, a batch at a time, each verified by a pass of its own, until
        enough pairs pass or no region is left. Most of the longest regions hold a pair, so the first
        batch is usually the only one: each batch costs a pass over every genome."""
        while batch := self.next_batch():
            self.verify(batch)

    def verify(self, batch: Batch) -> None:
        """The batch verified by a pass of its own."""
        job = self.verification(batch)
        self._announce_verification(len(job[0]) - len(batch.pairs), len(batch.pairs))
        with self.clock.stage("verification"):
            findings, products = self.engine.verify(*job, self.request.check, self.request.pcr)
        self.take_verification(batch, findings, products)

    def next_batch(self) -> Batch | None:
        """The next batch of regions, cut into windows with pairs designed in each, when too few
        pairs pass yet and a region is left; else None."""
        wanted, per_region = self.request.pairs, self.request.primers.pairs_per_region
        passed = sum(pair.passes for pair in self.pairs)
        while passed < wanted and self.pending:
            regions_needed = math.ceil((wanted - passed) / per_region)
            taken = min(len(self.pending), max(4, math.ceil(1.5 * regions_needed)))
            regions = self._cut_into_windows([self.pending.popleft() for _ in range(taken)])
            if regions:
                by_window = self._design(regions)
                windows = [(region, start, end) for region in regions for start, end in region.windows]
                self.windows_screened += len(windows)
                pairs = [pair for designed in by_window.values() for pair in designed.pairs]
                return Batch(regions, by_window, windows, pairs, wanted - passed)
        return None

    def verification(
        self, batch: Batch
    ) -> tuple[list[Candidate], list[tuple[str, str, str]], tuple[str, ...], list[str]]:
        """What the verification pass of the batch takes, as engine.verify's first arguments: the
        windows then the pairs' amplicons, checked against every excluded genome, and the primers
        (and probes) searched in every excluded, target, inclusion and background genome."""
        pairs, genomes = batch.pairs, self.genomes
        amplicons = [Candidate(pair.id, pair.amplicon, pair.left, pair.right, start=pair.start) for pair in pairs]
        oligos = searched_oligos(pairs, bool(genomes.background))
        return [*batch.window_candidates(self.request), *amplicons], oligos, genomes.excluded, genomes.searched

    def _announce_verification(self, windows: int, pairs: int) -> None:
        console, genomes, rule = self.console, self.genomes, self.request.pcr
        where = [f"{console.count(len(genomes.excluded))} excluded"]
        if genomes.targets:
            where.append(f"{console.count(len(genomes.targets))} target")
        if genomes.reference:
            where.append("the reference")
        if genomes.included:
            where.append(f"{console.count(len(genomes.included))} inclusion")
        if genomes.background:
            where.append(f"{console.count(len(genomes.background))} background")
        console.banner(
            "[verify]",
            f"Checking {console.count(windows)} window(s) and {console.count(pairs)} pair(s) against the "
            "excluded genomes, and searching the primers in "
            + (", ".join(where[:-1]) + " and " + where[-1] if len(where) > 1 else where[0])
            + f" genome(s)  (at most {rule.max_mismatches} mismatch(es), the 3'-terminal {rule.perfect_3prime} "
            f"base(s) exact, products up to {rule.max_product:,} bp)",
        )

    def take_verification(self, batch: Batch, findings: Sequence[CheckFinding], products, first_index: int = 0) -> None:
        """Reads the batch's verification pass (the findings in the order of verification(batch)'s
        candidates, the products of its searches, their pair_index counting from `first_index`) into
        its pairs, then screens its regions and chooses their pairs."""
        windows = len(batch.windows)
        for pair, finding in zip(batch.pairs, findings[windows:]):
            pair.check = finding
        sort_products(batch.pairs, products, self.genomes, first_index)
        for pair in batch.pairs:
            judge_products(pair, self.genomes, self.request)
        kept = self._screen(batch.regions, batch.windows, list(findings[:windows]))
        self.pairs.extend(self._choose(kept, batch.by_window, batch.wanted))

    def _cut_into_windows(self, batch: list[Region]) -> list[Region]:
        """The batch's regions long enough for a product, each cut into its screening windows."""
        product_min, product_max = self.request.primers.product_size
        long_enough = []
        for region in batch:
            if region.length < product_min:
                region.status = RegionStatus.TOO_SHORT
                region.note = f"{region.length} bp, the smallest product is {product_min} bp"
            else:
                region.windows = screening_windows(region.length, product_max)
                long_enough.append(region)
        return long_enough

    def _design(self, regions: list[Region]) -> dict[tuple[Region, int], RegionDesign]:
        """primer3's pairs in each window of the regions, by (region, window index); until the choice,
        the pairs of a region are numbered 1, 2, ... across its windows."""
        console, settings = self.console, self.request.primers
        windows = sum(len(region.windows) for region in regions)
        console.banner(
            "[design]",
            f"Designing primer pairs in the {console.count(windows)} window(s) of {console.count(len(regions))} "
            f"region(s)  (product {settings.product_size[0]}-{settings.product_size[1]} bp, Tm {settings.tm[0]:g}-"
            f"{settings.tm[2]:g} C, GC {settings.gc[0]:g}-{settings.gc[1]:g} %)",
        )
        designer = RegionDesigner(settings)
        by_window: dict[tuple[Region, int], RegionDesign] = {}
        with self.clock.stage("design"):
            bar = console.bar(windows, "Designing ", "windows")
            for region in regions:
                number = itertools.count(1)
                for index, window in enumerate(region.windows):
                    designed = designer.design(region, window)
                    for pair in designed.pairs:
                        pair.numbered(next(number))
                    by_window[(region, index)] = designed
                    bar.inc()
            bar.finish_and_clear()
        designed_pairs = sum(len(designed.pairs) for designed in by_window.values())
        without = sum(not designed.pairs for designed in by_window.values())
        console.done(
            f"{console.count(designed_pairs)} pair(s) designed, {console.count(without)} window(s) without a pair"
        )
        return by_window

    def _screen(
        self, regions: list[Region], windows: list[tuple[Region, int, int]], findings: list[CheckFinding]
    ) -> list[Region]:
        """Reads the windows' findings into their regions; returns the regions with a divergent
        window, most divergent first."""
        most_divergent: dict[Region, tuple[float, float | None, str]] = {}  # (rank key, similarity, target)
        for (region, start, end), finding in zip(windows, findings):
            similarity = finding.similarity
            if finding.tag is CheckTag.LOW_SIMILARITY:
                region.divergent.append((start, end))
            key = -math.inf if similarity is None else similarity
            if region not in most_divergent or key < most_divergent[region][0]:
                most_divergent[region] = (key, similarity, finding.closest)
        kept = []
        for region in regions:
            _, region.similarity, region.closest = most_divergent[region]
            if region.divergent:
                region.status = RegionStatus.NOT_NEEDED
                kept.append(region)
            else:
                region.status = RegionStatus.SCREENED_OUT
                region.note = (
                    f"every window has a copy at {self.request.check.similarity:g}% similarity or more "
                    f"(least similar {region.similarity:.1f}%, in {region.closest})"
                )
        console = self.console
        text = f"{console.count(len(kept))} region(s) kept, {console.count(len(regions) - len(kept))} screened out"
        if len(kept) < len(regions):
            text += f": each of their windows has a copy at >= {self.request.check.similarity:g}% similarity"
        console.done(text)
        order = {region: index for index, region in enumerate(regions)}
        return sorted(
            kept,
            key=lambda r: (-math.inf if r.similarity is None else r.similarity, -r.length, order[r]),
        )

    def _choose(
        self, kept: list[Region], by_window: dict[tuple[Region, int], RegionDesign], wanted: int
    ) -> list[PrimerPair]:
        """The pairs of the kept regions, most divergent region first: half as many regions again as
        the pairs still wanted need, then as many more while too few pass. Each region gives the
        distinct pairs of its divergent windows with the lowest primer3 penalties, numbered 1, 2, ...
        within the region. The regions after that stay kept, not needed."""
        per_region = self.request.primers.pairs_per_region
        chosen: list[PrimerPair] = []
        pending = deque(kept)
        while pending and (passed := sum(pair.passes for pair in chosen)) < wanted:
            take = min(len(pending), math.ceil(math.ceil((wanted - passed) / per_region) * 1.5))
            for region in [pending.popleft() for _ in range(take)]:
                chosen.extend(self._pairs_of(region, by_window))
        self._report_pass(chosen)
        return chosen

    def _pairs_of(self, region: Region, by_window: dict[tuple[Region, int], RegionDesign]) -> list[PrimerPair]:
        """The region's distinct pairs of its divergent windows with the lowest primer3 penalties (as
        if primer3 had been asked for those windows at once: the verdicts rank the pairs, they do not
        pick them), numbered 1, 2, ... within the region; its status says whether there are any."""
        divergent = [by_window[(region, i)] for i, window in enumerate(region.windows) if window in region.divergent]
        candidates = sorted((pair for designed in divergent for pair in designed.pairs), key=_penalty)
        pairs = distinct_pairs(candidates, self.request.primers.pairs_per_region)
        for number, pair in enumerate(pairs, start=1):
            pair.numbered(number)
        if pairs:
            region.status, region.note = RegionStatus.DESIGNED, ""
        else:
            region.status = RegionStatus.NO_PAIR
            region.note = next((d.why_none for d in reversed(divergent) if d.why_none), "")
            region.no_probe = any(d.no_probe for d in divergent)
        return pairs

    def _report_pass(self, pairs: list[PrimerPair]) -> None:
        console, genomes = self.console, self.genomes
        counts = PairCounts.of(pairs)
        text = (
            f"{console.count(counts.passed)} of {console.count(counts.designed)} pair(s) pass  "
            f"({counts.amplify_by_check} amplify by the check, {counts.off_target} give a product in an excluded genome"
        )
        if genomes.background:
            text += f", {counts.on_background} in a background genome"
        if genomes.included:
            text += f", {counts.missing_inclusion} miss an inclusion genome"
        if genomes.targets:
            text += (
                f", {counts.short_of_targets} give the product in fewer than {genomes.required} of the "
                f"{len(genomes.targets)} targets"
            )
        console.done(text + ")")


def _penalty(pair: PrimerPair) -> float:
    return pair.penalty


def window_candidate(region: Region, start: int, end: int, request: DesignRequest) -> Candidate:
    """A screening window as the check takes it: its bases, with primers of the design's optimum
    length at its ends."""
    window = region.sequence[start:end]
    primer = min(request.primers.primer_size[1], len(window))
    name = f"{region.name}:{start}-{end}"
    return Candidate(name, window, window[:primer], window[-primer:], start=region.start + start)


def judge_products(pair: PrimerPair, genomes: GenomeSets, request: DesignRequest) -> None:
    """Reads a verified pair's products in the target and inclusion genomes: its secondary products,
    the inclusion genomes that lack its designed product, the targets that give it."""
    for path in genomes.on_target:
        pair.secondary_products.extend(secondary_products_in(pair, path, request.designed_product))
    for path in genomes.included:
        in_genome = designed_product_in(pair, path, request.designed_product)
        if in_genome.other_sizes:
            pair.inclusion_notes.append(in_genome.other_sizes)
        if in_genome.missing is not None:
            pair.missing_in.append(in_genome.missing)
    pair.targets_required = genomes.required
    for path in genomes.targets:
        in_genome = designed_product_in(pair, path, request.designed_product)
        if in_genome.other_sizes:
            pair.inclusion_notes.append(in_genome.other_sizes)
        if in_genome.missing is None:
            pair.targets_hit.append(path)
        else:
            pair.missed_targets.append(in_genome.missing)


def sort_products(pairs: Sequence[PrimerPair], products, genomes: GenomeSets, first_index: int = 0) -> None:
    """Hands each product of a search of searched_oligos(pairs) (its pair_index counting from
    `first_index`) to its pair, by the set of its genome: excluded, on target (a probe's to
    probe_products) or background (the probe's with either primer named so, each product once)."""
    probed = [pair for pair in pairs if pair.probe]
    background = set(genomes.background)
    excluded = set(genomes.excluded)
    in_background = BackgroundProducts(len(pairs), len(probed), first_index)
    for product in products:
        search, index = search_of(product, len(pairs), len(probed), first_index)
        pair = pairs[index] if search == 0 else probed[index]
        if product.file in background:
            in_background.add(pair.background_products, product)
        elif search == 0:
            (pair.off_target_products if product.file in excluded else pair.inclusion_products).append(product)
        elif search == 1 and product.file not in excluded:
            pair.probe_products.append(product)
