"""The design loop against a fake engine: regions and verdicts are set by the case, primer3 designs for
real, and the outcome must show where each region stopped, which pairs pass, which are dropped and why
pairs ran short. The fake genomes are copies of the reference: a target gives a pair's product where
its primers lie on the reference, unless the case says it lacks it."""

import io
import pathlib
from types import SimpleNamespace

import pytest

from conftest import random_bases, reverse_complement
from norvane.console import Console
from norvane.design import DesignRun
from norvane.group import TargetGroup
from norvane.kmer_extractor import PcrProduct
from norvane.model import CheckFinding, CheckTag, RegionStatus
from norvane.outcome import DROPPED, shortfall
from norvane.report import render
from norvane.settings import DesignRequest

CONTIG = "chrom"
SEQUENCE = random_bases(6000, 7)
# (start, end) of each exclusive region; the third is shorter than the smallest product (80 bp).
SPANS = [(200, 900), (1200, 1800), (2400, 2460), (3000, 3700)]
NEIGHBOUR = "neighbours/n1.fa"


def region_name(number):
    return f"{CONTIG}_region_{number}"


class FakeEngine:
    def __init__(self, similar=(), amplifies=(), off_target=(), lacking=None):
        self.similar = set(similar)  # regions whose every window has a copy in a neighbour
        self.amplifies = set(amplifies)  # regions whose amplicons the check finds in a neighbour
        self.off_target = set(off_target)  # regions whose pairs give a neighbour a product
        self.lacking = lacking or {}  # region -> target files without its pairs' product
        self.checked = []

    def find_regions(self, reference, neighbours, settings, report_path, fasta_path, on_file_error=None, **group):
        regions = [SimpleNamespace(start=s, end=e, subsequence=SEQUENCE[s:e]) for s, e in SPANS]
        return [SimpleNamespace(header=CONTIG, sequence_length=len(SEQUENCE), regions=regions)]

    def verify(self, candidates, pairs, check_files, search_files, check, rule):
        assert list(check_files) == [NEIGHBOUR]
        return self.check(candidates), self.find_products(pairs, search_files)

    def check(self, candidates):
        self.checked.extend(candidate.name for candidate in candidates)
        findings = []
        for candidate in candidates:
            region = candidate.name.split(":")[0].split("_pair_")[0]
            is_window = ":" in candidate.name
            copied = region in (self.similar if is_window else self.amplifies)
            findings.append(
                CheckFinding(CheckTag.AMPLIFIES, 95.0, "n1", 0.0, 0.0)
                if copied
                else CheckFinding(CheckTag.LOW_SIMILARITY, None, "", None, None)
            )
        return findings

    def find_products(self, pairs, genome_files):
        products = []
        for index, (pair_id, left, right) in enumerate(pairs):
            region = pair_id.split("_pair_")[0]
            start = SEQUENCE.find(left)
            end = SEQUENCE.find(reverse_complement(right)) + len(right)
            for path in genome_files:
                name = pathlib.Path(path).name
                if path == NEIGHBOUR:
                    if region in self.off_target:
                        products.append(
                            PcrProduct(index, path, 0, "n1", start, end, "left", [3], "right", [9], left, right)
                        )
                elif name not in self.lacking.get(region, ()):
                    products.append(PcrProduct(index, path, 0, name, start, end, "left", [], "right", [], left, right))
        return products


def run(tmp_path, engine, wanted=2, targets=()):
    reference = tmp_path / "t0.fa"
    group = None
    if targets:
        genomes = [reference, *(tmp_path / name for name in targets)]
        group = TargetGroup(reference, tmp_path, genomes, quorum=1.0)
    request = DesignRequest(
        reference=reference,
        neighbours=pathlib.Path("neighbours"),
        neighbour_files=[pathlib.Path(NEIGHBOUR)],
        outdir=tmp_path,
        group=group,
        pairs=wanted,
    )
    outcome = DesignRun(request, engine, Console(out=io.StringIO())).run()
    return request, outcome


def statuses(outcome):
    return {region.name: region.status for region in outcome.regions}


@pytest.mark.parametrize(
    "case, engine, wanted, targets, expected_status, passing, dropped, short",
    [
        # Every window of region 2 has a copy: screened out, its note says where; the others serve.
        (
            "screened out",
            FakeEngine(similar=[region_name(2)]),
            2,
            (),
            {region_name(2): RegionStatus.SCREENED_OUT, region_name(3): RegionStatus.TOO_SHORT},
            2,
            0,
            "",
        ),
        # Target t1 lacks region 1's product: that pair is dropped, naming the target.
        (
            "dropped for a target",
            FakeEngine(lacking={region_name(1): {"t1.fa"}}),
            2,
            ("t1.fa",),
            {region_name(3): RegionStatus.TOO_SHORT},
            2,
            1,
            "",
        ),
        # Three regions can hold a pair, one amplifies by the check and one gives a neighbour a
        # product: pairs run short, and the sentence counts each loss.
        (
            "pairs run short",
            FakeEngine(amplifies=[region_name(1)], off_target=[region_name(4)]),
            5,
            (),
            {region_name(3): RegionStatus.TOO_SHORT},
            1,
            0,
            "Fewer specific pairs than wanted (1 of 5): all 4 exclusive region(s) were tried: 1 too short for a "
            "product. Of the 3 pair(s) designed, 1 amplify a neighbour by the specificity check; 1 give a product "
            "in an excluded genome.",
        ),
    ],
)
def test_the_design_loop(tmp_path, case, engine, wanted, targets, expected_status, passing, dropped, short):
    request, outcome = run(tmp_path, engine, wanted, targets)
    found = statuses(outcome)
    for name, status in expected_status.items():
        assert found[name] is status, (case, name)
    assert len(outcome.specific) == passing and len(outcome.dropped) == dropped
    assert shortfall(outcome, request) == short
    # The report's stage table counts the dropped pairs whatever dropped them (targets here).
    page = render(outcome, request, [], "norvane design", "0")
    assert (f"{dropped} {DROPPED}" in page) == bool(targets)
    # Specific pairs first; a pair that amplifies or gives an excluded product is not specific.
    assert outcome.pairs[: len(outcome.specific)] == outcome.specific
    for pair in [*outcome.pairs, *outcome.dropped]:
        region = pair.region.name
        assert pair.specific == (region not in engine.amplifies and region not in engine.off_target)
        assert pair.margin == (12 - 10 if region in engine.off_target else None)
        assert found[region] is RegionStatus.DESIGNED
    chosen = {pair.region.name for pair in [*outcome.pairs, *outcome.dropped]}
    for region in outcome.regions:
        if region.status is RegionStatus.SCREENED_OUT:
            assert "every window has a copy at 90% similarity or more" in region.note
            assert region.name not in chosen
            # its windows and their pairs were verified in the same pass as the others
            assert any(name.startswith(region.name + ":") for name in engine.checked)
    for pair in outcome.dropped:
        assert pair.missed_targets == ["t1.fa: no product"]


class DraftAssemblyEngine(FakeEngine):
    """The regions of FakeEngine on the first of 5,000 contigs: the others hold none."""

    def find_regions(self, *args, **kwargs):
        (contig,) = super().find_regions(*args, **kwargs)
        empty = [SimpleNamespace(header=f"contig_{n}", sequence_length=1500, regions=[]) for n in range(2, 5001)]
        return [contig, *empty]


def test_a_report_of_a_draft_assembly_draws_the_contigs_that_hold_regions(tmp_path):
    """A track for each of 5,000 contigs would make a page of megabytes: only those holding a
    region are drawn, and the page says so."""
    request, outcome = run(tmp_path, DraftAssemblyEngine())
    page = render(outcome, request, [], "norvane design", "0")
    assert page.count("<div class='track'") == 1
    assert "1 of the 5,000 contigs are drawn: the contigs holding a region." in page
    assert len(page) < 200_000
