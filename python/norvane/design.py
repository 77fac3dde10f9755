"""From a reference and its neighbours to ranked, checked primer pairs.

Exclusive by k-mers is not yet specific: a region can be missing from the neighbours' k-mers only
because of one substitution every 31 bases, and any pair designed there amplifies them. So regions
are screened before primers are spent on them: each region is cut into windows of the largest
product, every window is checked against the neighbours, and a region goes on only when some window
has no copy at or above the similarity threshold. The regions that go on are taken most divergent
first (the lowest similarity found), primer3 designs pairs in their divergent windows, and every
pair is checked in turn until enough pairs pass or the regions run out: its amplicon against the
neighbours, and its primers by an in-silico PCR that reads every excluded and inclusion genome once
for the whole batch. A pair is specific only when the amplicon check finds it specific and no
excluded genome gives a product under the primer rule; with inclusion genomes, each of them must give
the designed product under a strict rule.
"""

from __future__ import annotations

import heapq
import itertools
import math
import os
import pathlib
import time
from collections import deque
from collections.abc import Iterator
from contextlib import contextmanager

from .console import Console
from .genomes import InputError, require_sequence
from .group import required_count
from .kmer_extractor import PcrProduct
from .model import (
    Candidate,
    CheckFinding,
    CheckTag,
    PrimerPair,
    Region,
    RegionStatus,
)
from .outcome import DesignOutcome, rank
from .primer3_design import ProbeSearch, distinct_pairs, structure_tms
from .products import binds_strictly, is_designed_product, product_mismatches
from .settings import DesignRequest
from .tables import contig_ids, write_region_tables

# At most this many windows of one region are screened, spread over it. Screening a window costs
# as much as checking a pair, and a long island needs a divergent window or two to hold a pair,
# not all of them.
MAX_SCREENED_WINDOWS = 3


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


def outside(spans: list[tuple[int, int]], length: int) -> list[tuple[int, int]]:
    """The parts of [0, length) that no span covers."""
    gaps, at = [], 0
    for start, end in sorted(spans):
        if start > at:
            gaps.append((at, start))
        at = max(at, end)
    if at < length:
        gaps.append((at, length))
    return gaps


class DesignRun:
    def __init__(self, request: DesignRequest, engine, console: Console, clock: StageClock | None = None):
        self.request = request
        self.engine = engine
        self.console = console
        self.clock = clock or StageClock()
        self.windows_screened = 0
        self.left_out: list[tuple[str, str]] = []  # see DesignOutcome.left_out

    def run(self) -> DesignOutcome:
        request = self.request
        with self.clock.stage("regions"):
            contigs = self.engine.find_regions(
                str(request.reference),
                str(request.neighbours),
                request.regions,
                str(request.outdir / "regions.txt"),
                str(request.outdir / "regions.fa"),
                on_file_error=lambda path, why: self.left_out.append((path, why)),
                **self._discovery_group(),
            )
            write_region_tables(contigs, request.outdir)
        require_sequence(contigs, request.reference)
        ids = contig_ids(contigs)
        regions = [
            Region(ids[index], index, number, region.start, region.end, region.subsequence)
            for index, contig in enumerate(contigs)
            for number, region in enumerate(contig.regions, start=1)
        ]
        if not regions:
            raise InputError(
                f"no exclusive region of at least {request.regions.min_length} bp in {request.reference}: "
                "nothing to design primers in"
            )
        by_length = sorted(regions, key=lambda r: (-r.length, r.contig_index, r.start))
        limit = request.max_regions or len(by_length)
        for region in by_length[limit:]:
            region.status = RegionStatus.BEYOND_LIMIT

        pairs = self._design_until_enough(deque(by_length[:limit]))

        kept = [pair for pair in pairs if pair.inclusive]
        return DesignOutcome(
            contigs=[(ids[i], c.header, c.sequence_length) for i, c in enumerate(contigs)],
            regions=regions,
            pairs=rank(kept),
            dropped=[pair for pair in pairs if not pair.inclusive],
            windows_screened=self.windows_screened,
            stage_seconds=dict(self.clock.seconds),
            genome_sets={
                **{path: "excluded" for path in self._excluded_files()},
                **{str(path): "included" for path in request.include_files},
                **{path: "target" for path in self._target_files()},
            },
            left_out=self.left_out,
            targets=self._target_files(),
            targets_required=self._targets_required(),
        )

    def _discovery_group(self) -> dict:
        """The keywords that make region discovery keep only the k-mers the group's quorum holds."""
        group = self.request.group
        if group is None or not group.is_group:
            return {}
        return {"include_dir": str(group.folder), "include_quorum": group.quorum}

    def _readable(self, paths: list[str]) -> list[str]:
        broken = {os.path.realpath(path) for path, _ in self.left_out}
        return [path for path in paths if os.path.realpath(path) not in broken]

    def _target_files(self) -> list[str]:
        """The targets region discovery could read: the quorum counts these."""
        return self._readable(self.request.target_files)

    def _targets_required(self) -> int:
        group = self.request.group
        return required_count(group.quorum, len(self._target_files())) if group and group.is_group else 0

    def _excluded_files(self) -> list[str]:
        """The excluded genomes but the neighbours that region discovery could not read: a genome
        file gets one verdict, and every stage leaves a broken one out alike."""
        return self._readable(self.request.excluded_files)

    def _check(self, candidates: list[Candidate]) -> list[CheckFinding]:
        """The specificity check of the candidates against every excluded genome."""
        request = self.request
        return self.engine.check(
            candidates,
            str(request.neighbours),
            request.check,
            more_files=[str(p) for p in request.exclude_files],
            skip_files=[path for path, _ in self.left_out],
        )

    def _design_until_enough(self, pending: deque[Region]) -> list[PrimerPair]:
        """Screens regions longest first, a batch at a time, and designs in the most divergent
        screened regions until enough pairs pass or no region is left."""
        wanted, per_region = self.request.pairs, self.request.primers.pairs_per_region
        ready: list[tuple[float, int, int, Region]] = []  # a heap, most divergent first
        order = itertools.count()
        pairs: list[PrimerPair] = []
        while (passed := sum(p.specific and p.inclusive for p in pairs)) < wanted:
            regions_needed = math.ceil((wanted - passed) / per_region)
            if not ready:
                if not pending:
                    break
                # Most of the longest regions pass; a later batch follows when they fall short.
                batch = [pending.popleft() for _ in range(min(len(pending), max(4, math.ceil(1.5 * regions_needed))))]
                for region in self._screen(batch):
                    key = -math.inf if region.similarity is None else region.similarity
                    heapq.heappush(ready, (key, -region.length, next(order), region))
                continue
            take = min(len(ready), math.ceil(regions_needed * 1.5))
            chosen = [heapq.heappop(ready)[-1] for _ in range(take)]
            designed = self._design(chosen)
            if designed:
                self._verify(designed)
            pairs.extend(designed)
        for _, _, _, region in ready:
            region.status = RegionStatus.KEPT
        return pairs

    def _screen(self, batch: list[Region]) -> list[Region]:
        """Checks the windows of each region against the excluded genomes; returns the regions
        with a divergent window."""
        product_min, product_max = self.request.primers.product_size
        primer_length = self.request.primers.primer_size[1]
        screened = []
        for region in batch:
            if region.length < product_min:
                region.status = RegionStatus.TOO_SHORT
                region.note = f"{region.length} bp, the smallest product is {product_min} bp"
            else:
                region.windows = screening_windows(region.length, product_max)
                screened.append(region)
        if not screened:
            return []
        windows = [(region, start, end) for region in screened for start, end in region.windows]
        self.windows_screened += len(windows)
        console = self.console
        console.banner(
            "[screen]",
            f"Screening {console.count(len(screened))} region(s) in {console.count(len(windows))} window(s) "
            f"against the excluded genomes",
        )
        candidates = []
        for region, start, end in windows:
            window = region.sequence[start:end]
            primer = min(primer_length, len(window))
            candidates.append(
                Candidate(
                    f"{region.name}:{start}-{end}",
                    window,
                    window[:primer],
                    window[-primer:],
                    start=region.start + start,
                )
            )
        with self.clock.stage("screening"):
            results = self._check(candidates)
        most_divergent: dict[Region, tuple[float, float | None, str]] = {}  # (rank key, similarity, target)
        for (region, start, end), finding in zip(windows, results):
            similarity = finding.similarity
            if finding.tag is CheckTag.LOW_SIMILARITY:
                region.divergent.append((start, end))
            key = -math.inf if similarity is None else similarity
            if region not in most_divergent or key < most_divergent[region][0]:
                most_divergent[region] = (key, similarity, finding.closest)
        kept = []
        for region in screened:
            _, region.similarity, region.closest = most_divergent[region]
            if region.divergent:
                region.status = RegionStatus.NOT_REACHED
                kept.append(region)
            else:
                region.status = RegionStatus.SIMILAR
                region.note = (
                    f"every window has a copy at {self.request.check.similarity:g}% similarity or more "
                    f"(least similar {region.similarity:.1f}%, in {region.closest})"
                )
        text = f"{console.count(len(kept))} region(s) kept, {console.count(len(screened) - len(kept))} screened out"
        if len(kept) < len(screened):
            text += f": each of their windows has a copy at >= {self.request.check.similarity:g}% similarity"
        console.done(text)
        return kept

    def _design(self, regions: list[Region]) -> list[PrimerPair]:
        import primer3

        console, settings = self.console, self.request.primers
        console.banner(
            "[design]",
            f"Designing primer pairs in {console.count(len(regions))} region(s)  (product "
            f"{settings.product_size[0]}-{settings.product_size[1]} bp, Tm {settings.tm[0]:g}-{settings.tm[2]:g} C, "
            f"GC {settings.gc[0]:g}-{settings.gc[1]:g} %)",
        )
        global_settings = settings.primer3_settings()
        probe_settings = settings.probe_settings()
        pairs: list[PrimerPair] = []
        with self.clock.stage("design"):
            bar = console.bar(len(regions), "Designing ", "regions")
            for region in regions:
                sequence: dict[str, object] = {"SEQUENCE_ID": region.name, "SEQUENCE_TEMPLATE": region.sequence.upper()}
                excluded = outside(region.divergent, region.length)
                if excluded:
                    sequence["SEQUENCE_EXCLUDED_REGION"] = [[start, end - start] for start, end in excluded]
                try:
                    found = primer3.bindings.design_primers(sequence, global_settings)
                    candidates = self._pairs_of(region, found)
                    if settings.probe:
                        probes = ProbeSearch(probe_settings)
                        designed = distinct_pairs(candidates, settings.pairs_per_region, probes.place)
                    else:
                        designed = distinct_pairs(candidates, settings.pairs_per_region)
                except (OSError, ValueError, TypeError) as error:
                    raise InputError(f"primer3 refused the settings: {error}") from None
                region.status = RegionStatus.DESIGNED if designed else RegionStatus.NO_PAIR
                if not designed:
                    region.note = "; ".join(
                        f"{side}: {found[f'PRIMER_{side.upper()}_EXPLAIN']}"
                        for side in ("left", "right", "pair")
                        if found.get(f"PRIMER_{side.upper()}_EXPLAIN")
                    )
                    if settings.probe and probes.tried:
                        region.note = probes.why_none()
                pairs.extend(designed)
                bar.inc()
            bar.finish_and_clear()
        without = sum(region.status == RegionStatus.NO_PAIR for region in regions)
        console.done(f"{console.count(len(pairs))} pair(s) designed, {console.count(without)} region(s) without a pair")
        return pairs

    @staticmethod
    def _pairs_of(region: Region, found: dict) -> Iterator[PrimerPair]:
        template = region.sequence.upper()
        for index in range(found.get("PRIMER_PAIR_NUM_RETURNED", 0)):
            left, right = f"PRIMER_LEFT_{index}", f"PRIMER_RIGHT_{index}"
            left_start, left_length = found[left]
            right_last, right_length = found[right]  # primer3 gives the right primer's 3' base
            right_end = right_last + 1
            yield PrimerPair(
                id=f"{region.name}_pair_{index + 1}",
                region=region,
                left=found[f"{left}_SEQUENCE"].upper(),
                right=found[f"{right}_SEQUENCE"].upper(),
                left_start=region.start + left_start,
                left_end=region.start + left_start + left_length,
                right_start=region.start + right_end - right_length,
                right_end=region.start + right_end,
                left_tm=found[f"{left}_TM"],
                right_tm=found[f"{right}_TM"],
                left_gc=found[f"{left}_GC_PERCENT"],
                right_gc=found[f"{right}_GC_PERCENT"],
                penalty=found[f"PRIMER_PAIR_{index}_PENALTY"],
                amplicon=template[left_start:right_end],
                **structure_tms(found[f"{left}_SEQUENCE"].upper(), found[f"{right}_SEQUENCE"].upper()),
            )

    def _verify(self, pairs: list[PrimerPair]) -> None:
        """The specificity check of the amplicons, then the in-silico PCR of the primers in every
        excluded genome and inclusion genome, one pass for the whole batch."""
        console, request = self.console, self.request
        candidates = [Candidate(pair.id, pair.amplicon, pair.left, pair.right, start=pair.start) for pair in pairs]
        console.banner("[check]", f"Checking {console.count(len(pairs))} pair(s) against the excluded genomes")
        with self.clock.stage("check"):
            results = self._check(candidates)
        for pair, finding in zip(pairs, results):
            pair.check = finding

        excluded = self._excluded_files()
        included = [str(path) for path in request.include_files]
        targets = self._target_files()
        rule = request.pcr
        console.banner(
            "[pcr]",
            f"Searching the primers of {console.count(len(pairs))} pair(s) in {console.count(len(excluded))} excluded"
            + (f", {console.count(len(targets))} target" if targets else "")
            + (f" and {console.count(len(included))} inclusion" if included else "")
            + f" genome(s)  (at most {rule.max_mismatches} mismatch(es), the 3'-terminal {rule.perfect_3prime} "
            f"base(s) exact, products up to {rule.max_product:,} bp)",
        )
        # A probe is searched as the left primer of a pair with the right one: in a genome giving the
        # designed product, the probe binding it exactly gives a product from the probe's site to
        # the right primer's (see _probe_binds).
        probed = [pair for pair in pairs if pair.probe]
        searched = [(pair.id, pair.left, pair.right) for pair in pairs]
        searched += [(f"{pair.id} probe", pair.probe, pair.right) for pair in probed]
        with self.clock.stage("in-silico PCR"):
            products = self.engine.find_products(searched, excluded + targets + included, rule)
        excluded_set = set(excluded)
        for product in products:
            if product.pair_index >= len(pairs):
                if product.file not in excluded_set:
                    probed[product.pair_index - len(pairs)].probe_products.append(product)
                continue
            pair = pairs[product.pair_index]
            if product.file in excluded_set:
                pair.off_target_products.append(product)
            else:
                pair.inclusion_products.append(product)
        required = self._targets_required()
        for pair in pairs:
            for path in included:
                if (why := self._lacks_designed_product(pair, path)) is not None:
                    pair.missing_in.append(why)
            pair.targets_required = required
            for path in targets:
                if (why := self._lacks_designed_product(pair, path)) is None:
                    pair.targets_hit.append(path)
                else:
                    pair.missed_targets.append(why)

        by_check = sum(pair.tag is CheckTag.AMPLIFIES for pair in pairs)
        by_pcr = sum(bool(pair.off_target_products) for pair in pairs)
        passed = sum(pair.specific and pair.inclusive for pair in pairs)
        text = (
            f"{console.count(passed)} of {console.count(len(pairs))} pair(s) pass  ({by_check} amplify by the check, "
            f"{by_pcr} give a product in an excluded genome"
        )
        if included:
            text += f", {sum(bool(pair.missing_in) for pair in pairs)} miss an inclusion genome"
        if targets:
            short = sum(len(pair.targets_hit) < required for pair in pairs)
            text += f", {short} give the product in fewer than {required} of the {len(targets)} targets"
        console.done(text + ")")

    @staticmethod
    def _probe_binds(pair: PrimerPair, product: PcrProduct) -> bool:
        """Whether the pair's probe binds the product exactly where it lies in the reference's: its
        search with the right primer gives a product that ends where the designed one ends (starts
        where it starts, when the genome holds the product on the other strand) and is as much
        shorter as the probe lies inside the amplicon."""
        offset = pair.probe_start - pair.start
        for probe_product in pair.probe_products:
            if probe_product.file != product.file or probe_product.record_index != product.record_index:
                continue
            probe_mismatches = (
                probe_product.forward_mismatches
                if probe_product.forward_primer == "left"
                else probe_product.reverse_mismatches
            )
            if probe_mismatches or probe_product.forward_primer == probe_product.reverse_primer:
                continue
            if product.forward_primer == "left":
                where = (product.start + offset, product.end)
            else:
                where = (product.start, product.end - offset)
            if (probe_product.start, probe_product.end) == where:
                return True
        return False

    def _lacks_designed_product(self, pair: PrimerPair, path: str) -> str | None:
        """Why the genome gives no designed product, or None when it does: a left-right product of
        the designed size (within the tolerance) with at most the strict number of mismatches in each
        primer. A product of another size is noted in any case."""
        request = self.request
        name = pathlib.Path(path).name
        here = [p for p in pair.inclusion_products if p.file == path and p.forward_primer != p.reverse_primer]
        strict = [p for p in here if binds_strictly(request, p)]
        designed = [p for p in strict if is_designed_product(request, pair, p)]
        others = sorted({p.end - p.start for p in strict if p not in designed})
        if others:
            sizes = ", ".join(f"{size:,}" for size in others)
            pair.inclusion_notes.append(f"{name}: a product of {sizes} bp (designed {pair.product_size} bp)")
        if designed and pair.probe and not any(self._probe_binds(pair, product) for product in designed):
            return f"{name}: the probe does not bind the designed product exactly"
        if designed:
            return None
        if others:
            return pair.inclusion_notes[-1]
        if here:
            fewest = min(here, key=product_mismatches)
            return (
                f"{name}: a product only with mismatches ({len(fewest.forward_mismatches)} in the "
                f"{fewest.forward_primer} primer, {len(fewest.reverse_mismatches)} in the {fewest.reverse_primer})"
            )
        return f"{name}: no product"
