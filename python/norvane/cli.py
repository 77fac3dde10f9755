"""The `norvane` command: `regions`, `check`, `pcr` and `design`.

Errors end the command with one line on standard error, "norvane: error: ...", and status 1 (2 for
a usage error). Ctrl-C ends it at once: the native calls do not look for signals, so the command
restores the default action of SIGINT instead of waiting for one to return.
"""

from __future__ import annotations

import pathlib
import signal
import sys
from typing import NamedTuple

import click

from .console import Console, StandardOutputGuard, report_outputs
from .design_outputs import print_summary, write_design_outputs
from .genomes import (
    InputError,
    background_genomes,
    quote,
    require_file,
    require_genome_folder,
    require_sequence,
    same_file,
)
from .group import (
    choose_reference_of,
    discovery_group,
    group_folder,
    require_not_excluded,
    target_group,
    targets_read,
)
from .options import (
    PATH,
    Span,
    background_option,
    check_options,
    check_settings,
    engine_options,
    make_engine,
    pcr_options,
    pcr_settings,
    region_options,
    region_settings,
    target_options,
    usage_errors,
)
from .outcome import RANKING
from .outdir import OUTPUT_NAMES, PANEL_OUTPUT_NAMES, prepare_outdir, prepare_results_file
from .settings import pcr_rule_text

CONTEXT = {"help_option_names": ["-h", "--help"], "show_default": True, "max_content_width": 100}


@click.group(context_settings=CONTEXT)
@click.version_option(package_name="norvane", prog_name="norvane")
def cli():
    """Finds the regions only a reference genome has, designs primer pairs in them and checks the
    pairs for specificity against other genomes.

    Genome folders hold FASTA files named *.fa, *.fas, *.fna or *.fasta, plain or gzip-compressed
    (.gz). All coordinates are 0-based and half-open: [start, end)."""


@cli.command()
@click.argument("targets", type=PATH)
@click.argument("neighbours_dir", type=PATH)
@click.option("-o", "--outdir", required=True, type=PATH, metavar="OUTDIR", help="Folder for the outputs (created).")
@target_options
@region_options
@engine_options
@usage_errors
def regions(
    targets: pathlib.Path, neighbours_dir: pathlib.Path, outdir: pathlib.Path, reference_choice, quorum, **options
):
    """Finds the regions of TARGETS that no genome of NEIGHBOURS_DIR shares.

    TARGETS is one genome (a FASTA file), or a folder of genomes: then the regions lie in one of
    them (the reference, see --reference) and at least --quorum of them hold every k-mer of a region.

    Writes to OUTDIR: regions.tsv (contig, start, end, length, name), regions.bed (BED6),
    regions.fa (one record per region) and regions.txt (a text report)."""
    engine = make_engine(options)
    settings = region_settings(options)
    neighbours = require_genome_folder(neighbours_dir, "neighbours folder")
    group = target_group(targets, reference_choice, quorum, neighbours)
    names = ["regions.txt", "regions.fa", "regions.tsv", "regions.bed"]
    run_folder = prepare_outdir(
        outdir, names, [group.reference, *group.genomes, *neighbours], [neighbours_dir, *group_folder(group)]
    )

    from .tables import write_region_tables

    console = Console()
    with run_folder as run:
        group = choose_reference_of(group, engine, console)
        left_out: list[tuple[str, str]] = []
        with discovery_group(group, outdir, lambda path, why: left_out.append((path, why))) as in_group:
            contigs = engine.find_regions(
                str(group.reference),
                str(neighbours_dir),
                settings,
                str(outdir / "regions.txt"),
                str(outdir / "regions.fa"),
                **in_group,
            )
        targets_read(group, left_out, console)
        require_sequence(contigs, group.reference)
        write_region_tables(contigs, outdir)
        run.commit()
    report_outputs(console, [("Regions table ", outdir / "regions.tsv"), ("Regions BED   ", outdir / "regions.bed")])


def candidates_help() -> str:
    from .tables import CANDIDATE_COLUMNS

    columns = "\n".join(
        f"  {name:<13} {text}".replace("\n", "\n" + " " * 16) for name, text in CANDIDATE_COLUMNS.items()
    )
    return f"""Checks the primer pairs of CANDIDATES (a TSV file) for specificity against the genomes of
TARGETS_DIR and writes one row per pair to RESULTS.

\b
CANDIDATES: lines starting with # and blank lines are skipped; the first other
line names the columns (any order, other columns ignored):
{columns}
Offsets left out are found in the sequence: the first place of the left primer,
the last place of the right primer's reverse complement.

\b
RESULTS columns: id, specific (yes/no), tag, similarity (percent; NA: no copy
within the search limit), closest_target, left_penalty, right_penalty (NA: no
target reached the primer check); with --background also background_products,
background_product (the closest) and background_tm, and a pair giving a product
there is not specific."""


@cli.command(help=candidates_help())
@click.argument("candidates", type=PATH)
@click.argument("targets_dir", type=PATH)
@click.option(
    "-o", "--output", "results", required=True, type=PATH, metavar="RESULTS", help="The results TSV to write."
)
@check_options
@background_option
@pcr_options
@engine_options
@usage_errors
def check(candidates: pathlib.Path, targets_dir: pathlib.Path, results: pathlib.Path, background, **options):
    from .model import Candidate
    from .tables import read_candidates, write_results

    engine = make_engine(options)
    settings = check_settings(options)
    rule = pcr_settings(options)
    require_file(candidates, "candidates file")
    targets = require_genome_folder(targets_dir, "targets folder")
    background_files = background_genomes(background, [("a genome of the targets folder", t) for t in targets])
    background_folders = [path for path in background if path.is_dir()]
    prepare_results_file(results, [candidates, *targets, *background_files], [targets_dir, *background_folders])
    pairs = read_candidates(candidates, rule if background_files else None)

    checked = engine.check(
        [
            Candidate(pair.id, pair.sequence, pair.left_primer, pair.right_primer, pair.left_offset, pair.right_offset)
            for pair in pairs
        ],
        str(targets_dir),
        settings,
    )
    comments = [
        f"norvane check of {candidates.name} against {targets_dir}: similarity {settings.similarity:g}%, "
        f"mismatch threshold {settings.mismatch_threshold}, weights {','.join(f'{w:g}' for w in settings.weights)}"
    ]
    in_background = None
    if background_files:
        in_background = screen_background(engine, pairs, background_files, rule)
        comments.append(
            f"background: {', '.join(path.name for path in background_files)}, searched by the in-silico PCR "
            f"({pcr_rule_text(rule)}); a pair giving a product there (or its probe with either primer) is not "
            "specific"
        )
    write_results(results, pairs, checked, comments, in_background)
    report_outputs(Console(), [("Results", results)])


def screen_background(engine, pairs, background_files: list[pathlib.Path], rule) -> list[list]:
    """Each candidate pair's products in the background genomes, and its probe's with either
    primer, each product once, its primers named after the oligos."""
    from .products import BackgroundProducts, search_of, searched_oligos

    oligos = [Oligos(pair.id, pair.left_primer, pair.right_primer, pair.probe) for pair in pairs]
    probed = sum(bool(pair.probe) for pair in oligos)
    probed_index = [index for index, pair in enumerate(oligos) if pair.probe]
    console = Console()
    console.banner(
        "[background]",
        f"Searching {console.count(len(pairs))} pair(s) in {console.count(len(background_files))} background "
        f"genome(s)  ({pcr_rule_text(rule)})",
    )
    products = engine.find_products(searched_oligos(oligos, True), [str(path) for path in background_files], rule)
    found: list[list] = [[] for _ in pairs]
    collect = BackgroundProducts(len(pairs), probed)
    for product in products:
        search, index = search_of(product, len(pairs), probed)
        collect.add(found[index if search == 0 else probed_index[index]], product)
    console.done(
        f"{console.count(sum(bool(f) for f in found))} of {len(pairs)} pair(s) give a product in the background"
    )
    return found


def pcr_help() -> str:
    from .tables import PCR_PAIR_COLUMNS, PRODUCT_COLUMNS

    columns = "\n".join(f"  {name:<13} {text}" for name, text in PCR_PAIR_COLUMNS.items())
    return f"""Finds every product of the primer pairs of PRIMERS (a TSV file) in the genomes of
GENOMES_DIR and writes one row per product to PRODUCTS.

A primer binds a site on either strand of a genome where at most --max-mismatches of
its bases mismatch (N and other letters in the genome count as mismatches) and its
--perfect-3prime 3'-terminal bases match. Two sites facing each other, at most
--max-product bases apart from outer end to outer end, give a product: the left
primer with the right one, and either primer with itself. Every genome is read once.

\b
PRIMERS: lines starting with # and blank lines are skipped; the first other line
names the columns (any order, other columns ignored, so a primers.tsv of design
can be searched in more genomes):
{columns}
Primers hold A, C, G, T and the IUPAC codes (either case): a code matches every base
it stands for, while N and other letters in the genome stay mismatches. A primer made
only of N, with more than 12 codes, not longer than --perfect-3prime or longer than
--max-product is refused. UTF-8 or UTF-16 text, with LF, CRLF or CR line ends.

\b
PRODUCTS columns: {", ".join(PRODUCT_COLUMNS[:6])},
{", ".join(PRODUCT_COLUMNS[6:9])},
{", ".join(PRODUCT_COLUMNS[9:])} (0-based, half-open;
mismatch distances count from the primer's 3' end, 0 being its last base)."""


@cli.command(help=pcr_help())
@click.argument("primers", type=PATH)
@click.argument("genomes_dir", type=PATH)
@click.option(
    "-o", "--output", "products", required=True, type=PATH, metavar="PRODUCTS", help="The products TSV to write."
)
@pcr_options
@engine_options
@usage_errors
def pcr(primers: pathlib.Path, genomes_dir: pathlib.Path, products: pathlib.Path, **options):
    from .tables import product_rows, read_pcr_pairs, write_products

    engine = make_engine(options)
    rule = pcr_settings(options)
    require_file(primers, "primers file")
    genomes = require_genome_folder(genomes_dir, "genomes folder")
    prepare_results_file(products, [primers, *genomes], [genomes_dir])
    pairs = read_pcr_pairs(primers, rule)

    console = Console()
    console.banner(
        "[pcr]",
        f"Searching {console.count(len(pairs))} primer pair(s) in {console.count(len(genomes))} genome(s)  "
        f"({pcr_rule_text(rule)})",
    )
    found = engine.find_products(
        [(pair.id, pair.left_primer, pair.right_primer) for pair in pairs], [str(g) for g in genomes], rule
    )
    write_products(
        products,
        product_rows(found, lambda product: _pair_oligos(pairs[product.pair_index])),
        [f"norvane pcr of {primers.name} against {genomes_dir}: {pcr_rule_text(rule)}"],
    )
    console.done(
        f"{console.count(len(found))} product(s): {console.count(len({p.pair_index for p in found}))} of "
        f"{len(pairs)} pair(s) give one in {console.count(len({p.file for p in found}))} of {len(genomes)} genome(s)"
    )
    report_outputs(console, [("Products", products)])


class Oligos(NamedTuple):
    id: str
    left: str
    right: str
    probe: str


def _pair_oligos(pair) -> tuple[str, dict[str, str]]:
    return pair.id, {"left": pair.left_primer, "right": pair.right_primer}


def design_help() -> str:
    return f"""Designs primer pairs in the regions of TARGETS that no genome of NEIGHBOURS_DIR shares,
and keeps the specific ones first.

TARGETS is one genome (a FASTA file), or a folder of genomes: then the regions lie in one of
them (the reference, see --reference), at least --quorum of them must hold every k-mer of a
region, and a pair is kept only when at least --quorum of them give its designed product.

The regions are found on both strands, the longest first; primer3 designs in each one's windows
of the largest product, then one pass over the genomes checks the windows and every pair's
amplicon against the neighbours (and --exclude) and searches the primers as `norvane pcr` does.
A region goes on only when some window has no close copy in the neighbours, the most divergent
first, with primer3's best pairs of those windows. A pair is specific only when the check finds it specific and no
excluded genome gives a product under the primer rule (--max-mismatches, --perfect-3prime,
--max-product), nor any --background genome (the host: searched by the in-silico PCR only, with
the probe too). Pairs are ranked: {RANKING}; the margin is the fewest mismatches of any excluded
or background product. Products in the targets besides the designed one are secondary products.
Design goes on until --pairs specific pairs are found or the regions run out.

Writes to OUTDIR: primers.tsv (ranked pairs), primers.bed (amplicons), products.tsv (every
product of every pair in every genome searched), coverage.tsv (every pair against every genome),
order.tsv and primers.fa (the specific pairs' oligos to order), report.html, and the regions files of
`norvane regions`."""


def primer_options(command):
    """primer3's settings, as design and panel take them."""
    for option in reversed(
        [
            click.option(
                "--product-size", type=Span(("min", "max")), default="80-200", help="Amplicon length in bases."
            ),
            click.option(
                "--primer-size", type=Span(("min", "opt", "max")), default="18-20-27", help="Primer length in bases."
            ),
            click.option(
                "--tm",
                type=Span(("min", "opt", "max"), float),
                default="57-60-63",
                help="Primer melting temperature, C.",
            ),
            click.option("--gc", type=Span(("min", "max"), float), default="30-70", help="Primer GC content, percent."),
            click.option(
                "--probe",
                is_flag=True,
                help="Also design a hydrolysis (qPCR) probe inside each amplicon: 18-30 bases, Tm 5-10 C above "
                "the primers', GC 30-80 %, no G at its 5' end; targets and inclusion genomes must bind it exactly.",
            ),
        ]
    ):
        command = option(command)
    return command


@cli.command(help=design_help())
@click.argument("targets", type=PATH)
@click.argument("neighbours_dir", type=PATH)
@click.option("-o", "--outdir", required=True, type=PATH, metavar="OUTDIR", help="Folder for the outputs (created).")
@target_options
@click.option(
    "--exclude",
    "--targets",
    "exclude",
    type=PATH,
    metavar="DIR",
    help="More genomes the pairs must not amplify (besides the neighbours; --targets is its former name).",
)
@click.option(
    "--include",
    type=PATH,
    metavar="DIR",
    help="Keep only pairs that give their designed product in every genome of DIR (in-silico PCR), besides "
    "the quorum of TARGETS.",
)
@background_option
@click.option(
    "--include-mismatches",
    type=click.IntRange(0, 1000),
    default=0,
    help="An inclusion genome gives the designed product with at most this many mismatches in each primer.",
)
@click.option(
    "--size-tolerance",
    type=click.IntRange(0, 10**9),
    default=10,
    help="...and a size within this many bases of the designed product's.",
)
@click.option(
    "--pairs", type=click.IntRange(min=1), default=10, help="Specific pairs wanted; design stops once they are found."
)
@click.option(
    "--pairs-per-region", type=click.IntRange(1, 100), default=1, help="Pairs primer3 designs in each region."
)
@click.option(
    "--max-regions", type=click.IntRange(min=0), default=0, help="Consider only the N longest regions; 0: all."
)
@primer_options
@region_options
@check_options
@pcr_options
@engine_options
@usage_errors
def design(
    targets,
    neighbours_dir,
    outdir,
    reference_choice,
    quorum,
    exclude,
    include,
    background,
    include_mismatches,
    size_tolerance,
    pairs,
    pairs_per_region,
    max_regions,
    product_size,
    primer_size,
    tm,
    gc,
    probe,
    **options,
):
    from .design import DesignRun
    from .settings import (
        DesignedProductRule,
        DesignRequest,
        PrimerSettings,
        require_room_for_primers,
        require_searchable_primers,
    )

    engine = make_engine(options)
    region_config = region_settings(options)
    check_config = check_settings(options)
    pcr_config = pcr_settings(options)
    primer_config = PrimerSettings(
        product_size=product_size,
        primer_size=primer_size,
        tm=tm,
        gc=gc,
        pairs_per_region=pairs_per_region,
        probe=probe,
    )
    require_room_for_primers(primer_config)

    neighbours = require_genome_folder(neighbours_dir, "neighbours folder")
    excluded_files = require_genome_folder(exclude, "folder of excluded genomes") if exclude else []
    include_files = require_genome_folder(include, "inclusion folder") if include else []
    group = target_group(targets, reference_choice, quorum, neighbours)
    require_not_excluded(group, include_files, [*neighbours, *excluded_files])
    background_files = background_genomes(
        background,
        [
            *(("a target", genome) for genome in [group.reference, *group.genomes]),
            *(("a neighbour", genome) for genome in neighbours),
            *(("excluded", genome) for genome in excluded_files),
            *(("an inclusion genome", genome) for genome in include_files),
        ],
    )
    require_searchable_primers(primer_config, pcr_config)
    if include_files:  # searched for no pair, each is read to its end: a broken one fails before any work
        engine.find_products([], [str(path) for path in include_files], pcr_config)
    folders = [neighbours_dir, *group_folder(group)] + [f for f in (exclude, include) if f]
    folders += [path for path in background if path.is_dir()]
    names = list(OUTPUT_NAMES)  # design writes every output a command writes
    run_folder = prepare_outdir(
        outdir,
        names,
        [group.reference, *group.genomes, *neighbours, *excluded_files, *include_files, *background_files],
        folders,
    )
    console = Console()
    with run_folder as run:
        group = choose_reference_of(group, engine, console)
        request = DesignRequest(
            reference=group.reference,
            neighbours=neighbours_dir,
            neighbour_files=neighbours,
            outdir=outdir,
            group=group,
            exclude_dir=exclude,
            exclude_files=[f for f in excluded_files if not any(same_file(f, n) for n in neighbours)],
            include_files=include_files,
            background_files=background_files,
            regions=region_config,
            check=check_config,
            primers=primer_config,
            pcr=pcr_config,
            pairs=pairs,
            max_regions=max_regions,
            designed_product=DesignedProductRule(size_tolerance=size_tolerance, mismatches=include_mismatches),
        )
        outcome = DesignRun(request, engine, console).run()
        write_design_outputs(outcome, request, engine)
        run.commit()
    print_summary(console, outcome, request)


def panel_help() -> str:
    from .panel_report import PANEL_OUTPUTS
    from .tables import PANEL_PAIR_COLUMNS

    columns = "\n".join(f"  {name:<13} {text}" for name, text in PANEL_PAIR_COLUMNS.items())
    outputs = "\n".join(f"  {name:<17} {text}" for name, text in PANEL_OUTPUTS.items())
    return f"""Designs a multiplex panel: one assay per target (or --pairs-per-target), all in one tube
(or --pools tubes), against the genomes of every --target and of NEIGHBOURS_DIR; with
--check, checks the pairs of PRIMERS instead.

Each --target NAME=PATH is a genome (a FASTA file) or a folder of genomes; a folder's assay
must give its product in at least --quorum of them. A genome of one target is a genome every
other target's assay must not amplify, unless the same file is in both targets: a species
and its resistance marker simply share those genomes.

Each target's candidates are the best --candidates specific pairs that `norvane design`
finds for it, against the neighbours and the other targets' genomes. Every two oligos of all
candidates (primers and probes, of one pair or of two) are then searched together in one
in-silico PCR pass over every genome, targets included, and scored by primer3
(heterodimer and 3'-end stability). Two pairs can share a tube when neither gives a product
with the other's oligos in any genome, no two of their oligos form a dimer melting above
--dimer-tm, and their products' sizes differ by at least --size-gap of the larger (unless both
have a probe: the probes tell them apart). The panel places the most targets, in the fewest
tubes; split into tubes, with the lowest dimer temperature of two oligos sharing a tube; then
with the best-ranked pairs. A target that cannot be placed is named with the reason.
The chosen panel is then checked in full, as --check does.

\b
PRIMERS (--check): lines starting with # and blank lines are skipped; the first other
line names the columns (any order, other columns ignored):
{columns}

\b
Writes to OUTDIR:
{outputs}"""


@cli.command(help=panel_help())
@click.argument("neighbours_dir", type=PATH)
@click.option(
    "--target",
    "targets",
    multiple=True,
    required=True,
    metavar="NAME=PATH",
    help="A target of the panel: its name and its genome or folder of genomes (two or more).",
)
@click.option(
    "--check",
    "primers",
    type=PATH,
    metavar="PRIMERS",
    help="Check the pairs of PRIMERS (a TSV file, see above) instead of designing.",
)
@click.option("-o", "--outdir", required=True, type=PATH, metavar="OUTDIR", help="Folder for the outputs (created).")
@click.option(
    "--quorum",
    type=click.FloatRange(0, 1, min_open=True),
    default=1.0,
    help="Share of a folder target's genomes in which its assay must give its product.",
)
@background_option
@click.option("--pairs-per-target", type=click.IntRange(1, 10), default=1, help="Pairs of each target in the panel.")
@click.option("--candidates", type=click.IntRange(1, 50), default=5, help="Specific pairs designed per target.")
@click.option("--pools", type=click.IntRange(1, 96), default=1, help="Tubes the panel may be split into.")
@click.option(
    "--size-gap",
    type=click.FloatRange(0, 100),
    default=10.0,
    help="Products are told apart when their sizes differ by at least this percentage of the larger.",
)
@click.option(
    "--dimer-tm",
    type=click.FloatRange(-100, 200),
    default=45.0,
    help="Two oligos of different assays form a dimer when primer3's heterodimer or 3'-end stability "
    "melts above this, C.",
)
@primer_options
@region_options
@check_options
@pcr_options
@engine_options
@usage_errors
def panel(
    neighbours_dir,
    targets,
    primers,
    outdir,
    quorum,
    background,
    pairs_per_target,
    candidates,
    pools,
    size_gap,
    dimer_tm,
    product_size,
    primer_size,
    tm,
    gc,
    probe,
    **options,
):
    from .panel import (
        Assay,
        check_panel,
        excluded_genomes,
        interaction_searches,
        oligo_products,
        panel_oligos,
        panel_targets,
        target_genomes,
        write_panel_tables,
    )
    from .panel_report import write_panel_report
    from .panel_run import PanelRequest, run_panel
    from .settings import DesignRequest, PrimerSettings, require_room_for_primers, require_searchable_primers
    from .tables import read_panel_pairs

    engine = make_engine(options)
    size_gap /= 100  # a share of the larger product from here on
    rule = pcr_settings(options)
    region_config = region_settings(options)
    check_config = check_settings(options)
    neighbours = require_genome_folder(neighbours_dir, "neighbours folder")
    panel_of = panel_targets(targets, quorum, neighbours)
    if primers is not None:
        require_file(primers, "primers file")
    primer_config = PrimerSettings(product_size=product_size, primer_size=primer_size, tm=tm, gc=gc, probe=probe)
    require_room_for_primers(primer_config)
    require_searchable_primers(primer_config, rule)
    background_files = background_genomes(
        background,
        [
            *(("a target", genome) for target in panel_of for genome in target.genomes),
            *(("a neighbour", genome) for genome in neighbours),
        ],
    )
    targets_searched = target_genomes(panel_of)
    folders = [neighbours_dir, *(t.group.folder for t in panel_of if t.group.folder)]
    folders += [path for path in background if path.is_dir()]
    inputs = [*([primers] if primers else []), *targets_searched, *neighbours, *background_files]
    run_folder = prepare_outdir(outdir, list(PANEL_OUTPUT_NAMES), inputs, folders)
    console = Console()
    if primers is not None:
        rows = read_panel_pairs(primers, [target.name for target in panel_of], rule)
        assays = [Assay(r.target, r.id, r.left_primer, r.right_primer, r.probe, r.pool) for r in rows]
        oligos = panel_oligos(assays)
    design = DesignRequest(
        reference=panel_of[0].group.reference,
        neighbours=neighbours_dir,
        neighbour_files=neighbours,
        outdir=outdir,
        regions=region_config,
        check=check_config,
        primers=primer_config,
        pcr=rule,
    )
    request = PanelRequest(
        targets=panel_of,
        neighbours=neighbours,
        background=background_files,
        design=design,
        candidates=candidates,
        per_target=pairs_per_target,
        pools=pools,
        dimer_tm_limit=dimer_tm,
        size_gap=size_gap,
    )
    with run_folder as run:
        designed = None
        if primers is not None:
            excluded = excluded_genomes(panel_of, neighbours, background_files)
            genomes = [*targets_searched, *neighbours, *background_files]
            searches = interaction_searches(oligos)
            console.banner(
                "[panel]",
                f"Searching {console.count(len(oligos))} oligo(s) of {console.count(len(assays))} pair(s) two by "
                f"two ({console.count(len(searches))} search(es)) in {console.count(len(genomes))} genome(s)  "
                f"({pcr_rule_text(rule)})",
            )
            found = oligo_products(engine.find_products(searches, [str(g) for g in genomes], rule), oligos)
            check = check_panel(
                assays, panel_of, excluded, found, genomes=genomes, dimer_tm_limit=dimer_tm, size_gap=size_gap
            )
            unplaced: dict[str, str] = {}
            comment = f"norvane panel --check {primers.name}: {pcr_rule_text(rule)}"
        else:
            outcome = run_panel(request, engine, console)
            check, unplaced, designed = outcome.check, outcome.choice.unplaced, outcome.candidates
            request = outcome.request  # the genomes searched
            comment = f"norvane panel of {len(panel_of)} targets: {pcr_rule_text(rule)}"
        write_panel_tables(check, unplaced, outdir, [comment])
        write_panel_report(check, unplaced, request, primers=primers, threads=engine.threads, candidates=designed)
        run.commit()
    passed = sum(verdict.passes for verdict in check.verdicts)
    console.done(f"{console.count(passed)} of {len(check.assays)} pair(s) pass in the panel")
    for name, why in unplaced.items():
        console.line(f"{console.style('WARNING', 'yellow', 'bold')} target {name} has no pair in the panel: {why}")
    report_outputs(
        console,
        [
            ("Panel", outdir / "panel.tsv"),
            ("Interactions", outdir / "interactions.tsv"),
            ("Products", outdir / "products.tsv"),
            ("Order sheet", outdir / "order.tsv"),
            ("Primer BED", outdir / "panel.primer.bed"),
            ("Report", outdir / "report.html"),
        ],
    )


def error_text(error: BaseException) -> str:
    """One line for an error; an OSError from the native calls gets the path its note names."""
    if isinstance(error, OSError) and error.strerror:
        text = f"{error.strerror}: {quote(error.filename)}" if error.filename else error.strerror
    else:
        text = str(error) or type(error).__name__
    notes = getattr(error, "__notes__", None) or []
    if notes:
        text = f"{'; '.join(str(note) for note in notes)}: {text}"
    return " ".join(text.split())


def fail(text: str, status: int) -> int:
    sys.stdout.flush()
    sys.stderr.write(f"norvane: error: {text}\n")
    sys.stderr.flush()
    return status


def main(argv: list[str] | None = None) -> int:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    argv = sys.argv[1:] if argv is None else argv
    try:
        status = cli.main(args=argv or ["--help"], prog_name="norvane", standalone_mode=False)
        return status if isinstance(status, int) else 0
    except click.UsageError as error:
        hint = f" (see '{error.ctx.command_path} --help')" if error.ctx else ""
        return fail(" ".join(error.format_message().split()) + hint, 2)
    except click.ClickException as error:
        return fail(error.format_message(), 1)
    except click.Abort:
        return fail("aborted", 1)
    except (InputError, OSError) as error:
        return fail(error_text(error), 1)
    except MemoryError:
        return fail("out of memory", 1)
    except Exception as error:  # a fault of ours: still one line, named by its class
        return fail(f"internal error: {type(error).__name__}: {error_text(error)}", 1)
    except BaseException as error:
        # An internal fault of the native module (PanicException derives from BaseException).
        if type(error).__name__ == "PanicException":
            return fail(f"internal error: {error_text(error)}", 1)
        raise


def entry_point() -> None:
    with StandardOutputGuard():
        status = main()
    sys.exit(status)
