"""What `norvane design` writes and prints once the run is over: its tables, the order sheet, the
report and the summary on the console."""

from __future__ import annotations

import importlib.metadata
import pathlib
import shlex
import sys

from .console import Console, report_outputs
from .engine import LocalEngine
from .model import margin_text
from .outcome import DROPPED, OFF_TARGET_TM, SECONDARY_PRODUCTS, DesignOutcome, probe_shortfall
from .primer3_design import probe_rules
from .settings import DesignRequest, pcr_rule_text, primer_settings_rows


def write_design_outputs(outcome: DesignOutcome, request: DesignRequest, engine: LocalEngine) -> None:
    """primers.tsv and .bed, products.tsv, coverage.tsv, the order sheet and report.html of a design
    run."""
    from .report import render
    from .tables import (
        COVERAGE_COLUMNS,
        coverage_rows,
        product_rows,
        tsv_text,
        write_order_sheet,
        write_primer_tables,
        write_products,
        write_text_file,
    )

    outdir = request.outdir
    version = importlib.metadata.version("norvane")
    command = "norvane " + shlex.join(sys.argv[1:])
    settings = design_settings(request, outcome, engine)
    write_primer_tables(
        outcome.pairs,
        outdir,
        [
            f"norvane {version}: {command}",
            f"margin: the fewest mismatches of any excluded{' or background' if outcome.genomes.background else ''} "
            f"product ({pcr_rule_text(request.pcr)})",
            f"off_target_tm: {OFF_TARGET_TM}",
            f"secondary_products: {SECONDARY_PRODUCTS}",
        ],
        with_inclusion=bool(request.include_files),
        with_targets=bool(outcome.genomes.targets),
        with_background=bool(outcome.genomes.background),
    )
    write_products(
        outdir / "products.tsv",
        [
            row
            for pair in outcome.designed
            for row in product_rows(
                [*pair.off_target_products, *pair.inclusion_products, *pair.background_products],
                lambda _, pair=pair: (pair.id, {"left": pair.left, "right": pair.right, "probe": pair.probe}),
                outcome.genomes.set_of,
            )
        ],
        [
            f"norvane {version}: {command}",
            f"every product of every designed pair: {pcr_rule_text(request.pcr)}"
            + ("; in background genomes also the probe's with either primer" if outcome.genomes.background else ""),
        ],
        with_set=True,
    )
    write_text_file(
        outdir / "coverage.tsv",
        tsv_text(
            [
                f"norvane {version}: {command}",
                "every designed pair against every genome searched: products (how many), designed_product (yes: "
                f"one of the designed size within {request.designed_product.size_tolerance} bp with at most "
                f"{request.designed_product.mismatches} mismatch(es) per primer; NA in an excluded genome), and the "
                "size and "
                "mismatches of that product, or else of the one with the fewest mismatches",
            ],
            COVERAGE_COLUMNS,
            coverage_rows(outcome.designed, outcome.genomes, request.designed_product),
        ),
    )
    write_order_sheet(outcome.pairs, outdir, [f"norvane {version}: {command}"])
    write_text_file(outdir / "report.html", render(outcome, request, settings, command, version))


def design_settings(request: DesignRequest, outcome: DesignOutcome, engine: LocalEngine) -> list[tuple[str, str]]:
    """The report's table of the run's settings, as (setting, value)."""
    p, r, c, genomes = request.primers, request.regions, request.check, outcome.genomes
    return [
        ("reference", str(request.reference)),
        ("neighbours", f"{request.neighbours} ({len(request.neighbour_files)} genome file(s))"),
        (
            "genomes left out",
            "; ".join(f"{pathlib.Path(path).name}: {why}" for path, why in outcome.left_out) or "none",
        ),
        (
            "target group",
            f"{request.group.folder} ({len(genomes.targets)} genome file(s); quorum {request.group.quorum:g}: "
            f"{genomes.required} of them must hold a region and give a pair's product"
            + "".join(f"; {b.name} is {a.name}, counted once" for a, b in request.group.duplicates)
            + ")"
            if request.group and genomes.targets
            else "none",
        ),
        (
            "more excluded genomes",
            f"{request.exclude_dir} ({len(request.exclude_files)} genome file(s))" if request.exclude_dir else "none",
        ),
        ("inclusion genomes", ", ".join(f.name for f in request.include_files) or "none"),
        (
            "background genomes",
            ", ".join(pathlib.Path(path).name for path in genomes.background) + " (searched by the in-silico PCR only)"
            if genomes.background
            else "none",
        ),
        ("k-mer length", str(r.k)),
        ("strands compared", "both" if r.both_strands else "forward only"),
        ("shortest region", f"{r.min_length} bp"),
        ("k-mer abundance at most", str(r.max_abundance)),
        ("regions considered", f"the {request.max_regions} longest" if request.max_regions else "all, longest first"),
        ("specific pairs wanted", str(request.pairs)),
        ("pairs per region", str(p.pairs_per_region)),
        *primer_settings_rows(p),
        (
            "probe",
            f"{probe_rules(p)}; bound exactly in every target and inclusion genome" if p.probe else "none",
        ),
        ("similarity threshold", f"{c.similarity:g} %"),
        ("mismatch threshold", str(c.mismatch_threshold)),
        ("mismatch weights", ",".join(f"{w:g}" for w in c.weights)),
        ("primer rule (in-silico PCR)", pcr_rule_text(request.pcr)),
        (
            "inclusion product",
            f"the designed size within {request.designed_product.size_tolerance} bp, at most "
            f"{request.designed_product.mismatches} mismatch(es) per primer"
            if request.include_files
            else "none",
        ),
        ("threads", str(engine.threads)),
    ]


def print_summary(console: Console, outcome: DesignOutcome, request: DesignRequest, top: int = 5) -> None:
    """Where the outputs are, the genome files left out, and the top specific pairs."""
    outdir = request.outdir
    specific, targets = outcome.specific, outcome.genomes.targets
    console.line()
    report_outputs(
        console,
        [
            ("Primer pairs", outdir / "primers.tsv"),
            ("Amplicons   ", outdir / "primers.bed"),
            ("Products    ", outdir / "products.tsv"),
            ("Coverage    ", outdir / "coverage.tsv"),
            ("Order sheet ", outdir / "order.tsv"),
            ("Report      ", outdir / "report.html"),
        ],
    )
    console.line()
    if outcome.left_out:
        console.line(
            f"{console.style('WARNING', 'yellow', 'bold')} {console.count(len(outcome.left_out))} genome "
            "file(s) could not be read and were left out of every stage (see the warnings above)."
        )
    designed = len(outcome.designed)
    # The counts of the report's stage table, and of primers.tsv (which lists the pairs not dropped).
    dropped = f" ({len(outcome.dropped)} {DROPPED}, {len(outcome.pairs)} in primers.tsv)" if outcome.dropped else ""
    without_probe = probe_shortfall(outcome, request)
    if not specific:
        console.line(f"No specific pair found ({designed} pair(s) designed{dropped}); see the report for why.")
        if without_probe:
            console.line(without_probe)
        return
    console.line(f"{console.count(len(specific))} specific pair(s) of {designed} designed{dropped}. Top pairs:")
    for rank, pair in enumerate(specific[:top], start=1):
        console.line(
            f"  {rank}. {console.style(pair.id, 'bold')}  {pair.region.contig}:{pair.start}-{pair.end}  "
            f"{pair.product_size} bp  penalty {pair.penalty:.2f}  margin {margin_text(pair.margin)}"
            + (f"  targets {len(pair.targets_hit)}/{len(targets)}" if targets else "")
            + (f"  secondary products {len(pair.secondary_products)}" if pair.secondary_products else "")
        )
        console.line(f"       left   {pair.left:<28} Tm {pair.left_tm:5.1f}  GC {pair.left_gc:3.0f}%")
        console.line(f"       right  {pair.right:<28} Tm {pair.right_tm:5.1f}  GC {pair.right_gc:3.0f}%")
        if pair.probe:
            console.line(f"       probe  {pair.probe:<28} Tm {pair.probe_tm:5.1f}  GC {pair.probe_gc:3.0f}%")
    if without_probe and len(specific) < request.pairs:
        console.line(without_probe)
