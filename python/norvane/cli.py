"""The `norvane` command: `regions`, `check`, `pcr` and `design`.

Errors end the command with one line on standard error, "norvane: error: ...", and status 1 (2 for
a usage error). Ctrl-C ends it at once: the native calls do not look for signals, so the command
restores the default action of SIGINT instead of waiting for one to return.
"""

from __future__ import annotations

import dataclasses
import importlib.metadata
import json
import math
import os
import pathlib
import shlex
import signal
import sys

import click

from .console import Console, StandardOutputGuard
from .engine import CheckSettings, DaskEngine, LocalEngine, PcrSettings, RegionSettings
from .genomes import (
    InputError,
    quote,
    require_file,
    require_genome_folder,
    require_sequence,
    same_file,
)
from .group import SKETCH_K, SKETCH_SCALE, TargetGroup, choose_reference
from .outdir import OUTPUT_NAMES, RunFolder

CONTEXT = {"help_option_names": ["-h", "--help"], "show_default": True, "max_content_width": 100}
U32_MAX = 2**32 - 1


class FiniteFloatRange(click.FloatRange):
    """A float range that takes no NaN, which compares with nothing and so slips past the bounds."""

    def convert(self, value, param, ctx):
        number = super().convert(value, param, ctx)
        if math.isnan(number):
            self.fail(f"{value!r} is not a number", param, ctx)
        return number


class Span(click.ParamType):
    """Numbers joined by '-': "80-200" (min-max) or "57-60-63" (min-opt-max), in increasing order."""

    def __init__(self, names: tuple[str, ...], kind=int):
        self.names = names
        self.kind = kind
        self.name = "-".join(n.upper() for n in names)

    def convert(self, value, param, ctx):
        if isinstance(value, tuple):
            return value
        parts = str(value).split("-")
        try:
            numbers = tuple(self.kind(part) for part in parts)
        except ValueError:
            numbers = ()
        if len(numbers) != len(self.names) or not all(0 <= n < math.inf for n in numbers):
            self.fail(
                f"{value!r} is not {self.name} ({len(self.names)} numbers of 0 or more joined by '-')", param, ctx
            )
        if list(numbers) != sorted(numbers):
            self.fail(f"{value!r}: {' <= '.join(self.names)} must hold", param, ctx)
        return numbers


def parse_weights(ctx, param, value: str) -> tuple[float, ...]:
    try:
        weights = tuple(float(part) for part in value.split(","))
    except ValueError:
        weights = ()
    if len(weights) != 6 or not all(0 <= w < math.inf for w in weights):
        raise click.BadParameter(f"{value!r} is not six numbers of 0 or more joined by ','", ctx, param)
    return weights


# Options shared by several commands, defined once. Whatever chooses where the native calls run
# (--threads, --scheduler, --scheduler-file) lives in engine_options and make_engine.
# More worker threads than this is a mistake, not a machine: the system refuses to start them.
MOST_THREADS = 4096


def check_scheduler_address(ctx, param, value: str | None) -> str | None:
    """A scheduler address Dask can take (tcp://host:port, host:port, ...), or a usage error."""
    if value is None:
        return None
    try:
        from distributed.comm import parse_address
        from distributed.comm.addressing import parse_host_port
    except ImportError:
        return value  # the engine says what is missing when it is used
    try:
        scheme, location = parse_address(value)
        if scheme in ("tcp", "tls"):
            parse_host_port(location)
    except (ValueError, TypeError) as error:
        raise click.BadParameter(f"{value!r} is not a scheduler address such as tcp://host:8786 ({error})") from None
    return value


def read_scheduler_file(ctx, param, value: str | None) -> str | None:
    """The scheduler address that a scheduler file holds (the JSON that `dask scheduler
    --scheduler-file FILE` writes), or a usage error."""
    if value is None:
        return None
    try:
        with open(value, encoding="utf-8") as file:
            info = json.load(file)
    except OSError as error:
        raise click.BadParameter(f"{quote(value)} cannot be read: {error.strerror or error}") from None
    except ValueError as error:  # not JSON, or not UTF-8
        raise click.BadParameter(f"{quote(value)} is not a scheduler file: it holds no JSON ({error})") from None
    address = info.get("address") if isinstance(info, dict) else None
    if not isinstance(address, str) or not address:
        raise click.BadParameter(f'{quote(value)} is not a scheduler file: it names no scheduler "address"')
    return check_scheduler_address(ctx, param, address)


def engine_options(command):
    for option in reversed(
        [
            click.option(
                "--threads",
                type=click.IntRange(0, MOST_THREADS),
                default=0,
                help="Worker threads; 0: one per available processor.",
            ),
            click.option(
                "--scheduler",
                metavar="ADDRESS",
                default=None,
                callback=check_scheduler_address,
                help="Run the heavy stages on the Dask cluster whose scheduler listens at ADDRESS "
                "(tcp://host:8786); every worker must see the input files under the same paths. Needs "
                "norvane[distributed].",
            ),
            click.option(
                "--scheduler-file",
                metavar="FILE",
                default=None,
                callback=read_scheduler_file,
                help="As --scheduler, with the address that FILE holds: the file that `dask scheduler "
                "--scheduler-file FILE` writes (on a SLURM cluster, on shared storage).",
            ),
            click.option(
                "--scheduler-timeout",
                type=FiniteFloatRange(min=0, min_open=True, max=24 * 3600),
                default=30.0,
                metavar="SECONDS",
                help="With --scheduler or --scheduler-file: give up when the scheduler has not answered "
                "within this time.",
            ),
        ]
    ):
        command = option(command)
    return command


def make_engine(options: dict) -> LocalEngine:
    scheduler = options.pop("scheduler")
    from_file = options.pop("scheduler_file")
    if scheduler and from_file:
        raise click.UsageError("--scheduler and --scheduler-file cannot be given together", click.get_current_context())
    scheduler = scheduler or from_file
    threads = options.pop("threads")
    timeout = options.pop("scheduler_timeout")
    if scheduler:
        # 0 lets each Dask worker use as many threads as it has.
        return DaskEngine(scheduler, threads=threads, timeout=timeout)
    return LocalEngine(threads=threads or len(os.sched_getaffinity(0)))


def region_options(command):
    for option in reversed(
        [
            click.option("-k", "kmer", type=click.IntRange(1, 31), default=31, help="k-mer length."),
            click.option(
                "--min-length", type=click.IntRange(min=1), default=100, help="Shortest region kept, in bases."
            ),
            click.option(
                "--max-abundance",
                type=click.IntRange(1, U32_MAX),
                default=1,
                help="k-mers occurring more often in the reference are not used.",
            ),
            click.option(
                "--forward-only",
                is_flag=True,
                help="Compare k-mers on the given strand only (default: a neighbour's k-mer on either strand "
                "removes it).",
            ),
        ]
    ):
        command = option(command)
    return command


def region_settings(options: dict) -> RegionSettings:
    return RegionSettings(
        k=options.pop("kmer"),
        min_length=options.pop("min_length"),
        max_abundance=options.pop("max_abundance"),
        both_strands=not options.pop("forward_only"),
    )


def check_options(command):
    for option in reversed(
        [
            click.option(
                "--similarity",
                type=FiniteFloatRange(0, 100),
                default=90.0,
                help="A target holding a copy of the amplicon at this similarity (percent) or more is examined "
                "primer by primer.",
            ),
            click.option(
                "--mismatch-threshold",
                type=click.IntRange(0, U32_MAX),
                default=3,
                help="A primer binds a target while its weighted mismatches stay below this.",
            ),
            click.option(
                "--weights",
                default="1,3,3,3,3,3",
                metavar="W,W,W,W,W,W",
                callback=parse_weights,
                help="Weights of a mismatch by its distance from the primer's 3' end: 6 bases or more, "
                "then the 5th, 4th, 3rd, 2nd base and the 3'-terminal one.",
            ),
        ]
    ):
        command = option(command)
    return command


def check_settings(options: dict) -> CheckSettings:
    return CheckSettings(
        similarity=options.pop("similarity"),
        mismatch_threshold=options.pop("mismatch_threshold"),
        weights=options.pop("weights"),
    )


def pcr_options(command):
    for option in reversed(
        [
            click.option(
                "--max-mismatches",
                type=click.IntRange(0, 1000),
                default=PcrSettings.max_mismatches,
                help="A primer binds a site where at most this many of its bases mismatch.",
            ),
            click.option(
                "--perfect-3prime",
                type=click.IntRange(0, 1000),
                default=PcrSettings.perfect_3prime,
                help="...and where this many of its 3'-terminal bases match exactly.",
            ),
            click.option(
                "--max-product",
                type=click.IntRange(1, 10**9),
                default=PcrSettings.max_product,
                help="Two sites facing each other give a product up to this length (bases).",
            ),
        ]
    ):
        command = option(command)
    return command


def pcr_settings(options: dict) -> PcrSettings:
    return PcrSettings(
        max_mismatches=options.pop("max_mismatches"),
        perfect_3prime=options.pop("perfect_3prime"),
        max_product=options.pop("max_product"),
    )


def pcr_rule_text(rule: PcrSettings) -> str:
    return (
        f"at most {rule.max_mismatches} mismatch(es) per primer, the 3'-terminal {rule.perfect_3prime} base(s) "
        f"exact, products up to {rule.max_product} bp"
    )


# Paths are checked by the commands themselves, so that every fault is one line of ours.
PATH = click.Path(path_type=pathlib.Path)


def prepare_outdir(
    outdir: pathlib.Path, names: list[str], input_files: list[pathlib.Path], input_folders: list[pathlib.Path]
) -> RunFolder:
    """The run's output folder (see RunFolder); refuses one that would overwrite an input or be read as
    one."""
    if outdir.exists() and not outdir.is_dir():
        raise InputError(f"output folder {quote(outdir)} exists and is not a folder")
    for folder in input_folders:
        if same_file(outdir, folder):
            raise InputError(
                f"output folder {quote(outdir)} is the genome folder {quote(folder)}: its FASTA would be read as "
                "a genome"
            )
    for name in names:
        target = outdir / name
        if target.is_dir():
            raise InputError(f"{quote(target)} is a folder; choose another output folder")
        for source in input_files:
            if same_file(target, source):
                raise InputError(f"{quote(target)} is an input ({quote(source)}); choose another output folder")
    return RunFolder(outdir, names, input_files)


def require_reference(reference: pathlib.Path, neighbours: list[pathlib.Path]) -> None:
    """A reference that can be one: a readable file with something in it, not among its neighbours."""
    require_file(reference, "reference")
    if reference.stat().st_size == 0:
        raise click.BadParameter(f"reference {quote(reference)} is empty", param_hint="'REFERENCE'")
    for neighbour in neighbours:
        if same_file(reference, neighbour):
            raise click.BadParameter(
                f"reference {quote(reference)} is in the neighbours folder ({quote(neighbour)}): it would be "
                "its own neighbour and leave no region",
                param_hint="'REFERENCE'",
            )


def target_options(command):
    for option in reversed(
        [
            click.option(
                "--reference",
                "reference_choice",
                type=PATH,
                metavar="FILE",
                help="With a folder of TARGETS: the one of them to use as coordinate system (default: the one "
                "holding most of the k-mers the quorum of targets shares).",
            ),
            click.option(
                "--quorum",
                type=FiniteFloatRange(0, 1, min_open=True),
                default=None,
                metavar="F",
                help="With a folder of TARGETS: the share of them (above 0, at most 1) that must hold a region "
                "and give a pair's product.  [default: 1.0]",
            ),
        ]
    ):
        command = option(command)
    return command


def target_group(
    targets: pathlib.Path, reference_choice: pathlib.Path | None, quorum: float | None, neighbours: list[pathlib.Path]
) -> TargetGroup:
    """The target group TARGETS names: one reference file, or a folder of genomes whose reference is
    --reference (or, until choose_reference_of chooses, the first of them)."""
    if not targets.is_dir():
        for name, given in (("--reference", reference_choice), ("--quorum", quorum)):
            if given is not None:
                raise click.BadParameter(f"{name} needs a folder of target genomes", param_hint="'TARGETS'")
        require_reference(targets, neighbours)
        return TargetGroup(reference=targets)
    genomes = require_genome_folder(targets, "targets folder")
    for genome in genomes:
        for neighbour in neighbours:
            if same_file(genome, neighbour):
                raise click.BadParameter(
                    f"target genome {quote(genome)} is also a neighbour ({quote(neighbour)}): no region can be in it "
                    "and not",
                    param_hint="'TARGETS'",
                )
    reference = genomes[0]
    if reference_choice is not None:
        chosen = [genome for genome in genomes if same_file(genome, reference_choice)]
        if not chosen:
            raise click.BadParameter(
                f"{quote(reference_choice)} is not one of the genomes of {quote(targets)}", param_hint="'--reference'"
            )
        reference = chosen[0]
        require_reference(reference, [])
    return TargetGroup(
        reference=reference,
        folder=targets,
        genomes=genomes,
        quorum=1.0 if quorum is None else quorum,
        chosen_by=None if reference_choice is None and len(genomes) > 1 else (0, 0),
    )


def choose_reference_of(group: TargetGroup, engine: LocalEngine, console: Console) -> TargetGroup:
    """The group with its reference chosen from sketches of all its genomes, unless --reference
    named it; says which on the console."""
    if not group.is_group:
        return group
    if group.chosen_by is None:
        console.banner(
            "[targets]",
            f"Choosing the reference among {console.count(len(group.genomes))} target genome(s)  (sketches of "
            f"1 in {SKETCH_SCALE:,} {SKETCH_K}-mers)",
        )
        sketches = engine.sketch([str(genome) for genome in group.genomes], SKETCH_K, SKETCH_SCALE)
        reference, held, shared = choose_reference(group.genomes, sketches, group.quorum)
        group = dataclasses.replace(group, reference=reference, chosen_by=(held, shared))
        require_reference(group.reference, [])
        how = f"it holds {held:,} of the {shared:,} sketched k-mers that {group.required} of them share"
    else:
        console.banner("[targets]", f"{console.count(len(group.genomes))} target genome(s)")
        how = "named by --reference"
    console.done(
        f"reference {console.path(group.reference.name)} ({how}); a region and a pair's product must be in at "
        f"least {console.count(group.required)} of the {len(group.genomes)} targets (quorum {group.quorum!r})"
    )
    return group


def prepare_results_file(results: pathlib.Path, input_files: list[pathlib.Path]) -> None:
    """Refuses a results file that is a folder, lies in no folder, or is an input."""
    if results.is_dir():
        raise InputError(f"results {quote(results)} is a folder")
    if not results.parent.is_dir():
        raise InputError(f"folder of the results {quote(results.parent)} does not exist")
    for source in input_files:
        if same_file(results, source):
            raise InputError(f"results {quote(results)} is an input ({quote(source)})")


def report_outputs(console: Console, outputs: list[tuple[str, pathlib.Path]]) -> None:
    width = max(len(label) for label, _ in outputs)
    for label, path in outputs:
        console.line(f"      {label:<{width}}  -->  {console.path(path)}")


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
        contigs = engine.find_regions(
            str(group.reference),
            str(neighbours_dir),
            settings,
            str(outdir / "regions.txt"),
            str(outdir / "regions.fa"),
            **discovery_group(group),
        )
        require_sequence(contigs, group.reference)
        write_region_tables(contigs, outdir)
        run.commit()
    report_outputs(console, [("Regions table ", outdir / "regions.tsv"), ("Regions BED   ", outdir / "regions.bed")])


def group_folder(group: TargetGroup) -> list[pathlib.Path]:
    """The targets folder as a genome folder no output may land in."""
    return [group.folder] if group.folder is not None else []


def discovery_group(group: TargetGroup) -> dict:
    """The keywords that make region discovery keep the k-mers the group's quorum holds."""
    if not group.is_group:
        return {}
    return {"include_dir": str(group.folder), "include_quorum": group.quorum}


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
target reached the primer check)."""


@cli.command(help=candidates_help())
@click.argument("candidates", type=PATH)
@click.argument("targets_dir", type=PATH)
@click.option(
    "-o", "--output", "results", required=True, type=PATH, metavar="RESULTS", help="The results TSV to write."
)
@check_options
@engine_options
def check(candidates: pathlib.Path, targets_dir: pathlib.Path, results: pathlib.Path, **options):
    from .model import Candidate
    from .tables import read_candidates, write_results

    engine = make_engine(options)
    settings = check_settings(options)
    require_file(candidates, "candidates file")
    targets = require_genome_folder(targets_dir, "targets folder")
    prepare_results_file(results, [candidates, *targets])
    pairs = read_candidates(candidates)

    checked = engine.check(
        [
            Candidate(pair.id, pair.sequence, pair.left_primer, pair.right_primer, pair.left_offset, pair.right_offset)
            for pair in pairs
        ],
        str(targets_dir),
        settings,
    )
    write_results(
        results,
        pairs,
        checked,
        [
            f"norvane check of {candidates.name} against {targets_dir}: similarity {settings.similarity:g}%, "
            f"mismatch threshold {settings.mismatch_threshold}, weights {','.join(f'{w:g}' for w in settings.weights)}"
        ],
    )
    report_outputs(Console(), [("Results", results)])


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
Primers hold A, C, G and T only (either case); degenerate bases are refused.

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
def pcr(primers: pathlib.Path, genomes_dir: pathlib.Path, products: pathlib.Path, **options):
    from .tables import product_rows, read_pcr_pairs, write_products

    engine = make_engine(options)
    rule = pcr_settings(options)
    require_file(primers, "primers file")
    genomes = require_genome_folder(genomes_dir, "genomes folder")
    prepare_results_file(products, [primers, *genomes])
    pairs = read_pcr_pairs(primers)
    for pair in pairs:
        for name, primer in (("left_primer", pair.left_primer), ("right_primer", pair.right_primer)):
            if len(primer) <= rule.perfect_3prime:
                raise InputError(
                    f"{quote(primers)} line {pair.line}: {name} has {len(primer)} base(s); --perfect-3prime "
                    f"{rule.perfect_3prime} needs at least {rule.perfect_3prime + 1}"
                )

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
        product_rows(found, lambda product: pairs[product.pair_index].id),
        [f"norvane pcr of {primers.name} against {genomes_dir}: {pcr_rule_text(rule)}"],
    )
    console.done(
        f"{console.count(len(found))} product(s): {console.count(len({p.pair_index for p in found}))} of "
        f"{len(pairs)} pair(s) give one in {console.count(len({p.file for p in found}))} of {len(genomes)} genome(s)"
    )
    report_outputs(console, [("Products", products)])


@cli.command()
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
@click.option("--product-size", type=Span(("min", "max")), default="80-200", help="Amplicon length in bases.")
@click.option("--primer-size", type=Span(("min", "opt", "max")), default="18-20-27", help="Primer length in bases.")
@click.option(
    "--tm", type=Span(("min", "opt", "max"), float), default="57-60-63", help="Primer melting temperature, C."
)
@click.option("--gc", type=Span(("min", "max"), float), default="30-70", help="Primer GC content, percent.")
@click.option(
    "--probe",
    is_flag=True,
    help="Also design a hydrolysis (qPCR) probe inside each amplicon: 18-30 bases, Tm 5-10 C above the "
    "primers', GC 30-80 %, no G at its 5' end; targets and inclusion genomes must bind it exactly.",
)
@region_options
@check_options
@pcr_options
@engine_options
def design(
    targets,
    neighbours_dir,
    outdir,
    reference_choice,
    quorum,
    exclude,
    include,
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
    """Designs primer pairs in the regions of TARGETS that no genome of NEIGHBOURS_DIR shares,
    and keeps the specific ones first.

    TARGETS is one genome (a FASTA file), or a folder of genomes: then the regions lie in one of
    them (the reference, see --reference), at least --quorum of them must hold every k-mer of a
    region, and a pair is kept only when at least --quorum of them give its designed product.

    The regions are found on both strands, the longest first; each is screened (windows of the
    largest product checked against the neighbours) and the most divergent go on to primer3. Every
    pair's amplicon is checked against the neighbours (and --exclude), and its primers are searched
    in them as `norvane pcr` does: a pair is specific only when the check finds it specific and no
    excluded genome gives a product under the primer rule (--max-mismatches, --perfect-3prime,
    --max-product). Pairs are ranked specific first, then by their margin (the fewest mismatches of
    any excluded product), then by primer3's penalty. Design goes on until --pairs specific pairs are
    found or the regions run out.

    Writes to OUTDIR: primers.tsv (ranked pairs), primers.bed (amplicons), products.tsv (every
    product of every pair in every genome searched), coverage.tsv (every pair against every genome),
    order.tsv and primers.fa (the specific pairs' oligos to order), report.html, and the regions files of
    `norvane regions`."""
    from .design import DesignRequest, DesignRun, PrimerSettings

    engine = make_engine(options)
    region_config = region_settings(options)
    check_config = check_settings(options)
    pcr_config = pcr_settings(options)
    if product_size[1] < primer_size[0] * 2:
        raise click.BadParameter(
            f"the largest product ({product_size[1]}) cannot hold two primers of {primer_size[0]} bases",
            param_hint="'--product-size'",
        )

    neighbours = require_genome_folder(neighbours_dir, "neighbours folder")
    excluded_files = require_genome_folder(exclude, "folder of excluded genomes") if exclude else []
    include_files = require_genome_folder(include, "inclusion folder") if include else []
    group = target_group(targets, reference_choice, quorum, neighbours)
    for path in [*include_files, *group.genomes]:
        for excluded in [*neighbours, *excluded_files]:
            if same_file(path, excluded):
                what = "target" if path in group.genomes else "inclusion"
                raise InputError(
                    f"{what} genome {quote(path)} is also excluded ({quote(excluded)}): no pair can both amplify "
                    "it and not"
                )
    primer_size_needed = pcr_config.perfect_3prime + 1
    if primer_size[0] < primer_size_needed:
        raise click.BadParameter(
            f"the shortest primer ({primer_size[0]}) must be longer than --perfect-3prime "
            f"({pcr_config.perfect_3prime})",
            param_hint="'--primer-size'",
        )
    if include_files:  # searched for no pair, each is read to its end: a broken one fails before any work
        engine.find_products([], [str(path) for path in include_files], pcr_config)
    folders = [neighbours_dir, *group_folder(group)] + [f for f in (exclude, include) if f]
    names = list(OUTPUT_NAMES)  # design writes every output a command writes
    run_folder = prepare_outdir(
        outdir, names, [group.reference, *group.genomes, *neighbours, *excluded_files, *include_files], folders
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
            regions=region_config,
            check=check_config,
            primers=PrimerSettings(
                product_size=product_size,
                primer_size=primer_size,
                tm=tm,
                gc=gc,
                pairs_per_region=pairs_per_region,
                probe=probe,
            ),
            pcr=pcr_config,
            pairs=pairs,
            max_regions=max_regions,
            size_tolerance=size_tolerance,
            include_mismatches=include_mismatches,
        )
        outcome = DesignRun(request, engine, console).run()
        write_design_outputs(outcome, request, engine)
        run.commit()
    print_summary(console, outcome, request)


def write_design_outputs(outcome, request, engine) -> None:
    """primers.tsv and .bed, products.tsv, coverage.tsv, the order sheet and report.html of a design
    run."""
    from .design import is_designed_product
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
            f"margin: the fewest mismatches of any excluded product ({pcr_rule_text(request.pcr)})",
        ],
        with_inclusion=bool(request.include_files),
        with_targets=bool(outcome.targets),
    )
    designed = [*outcome.pairs, *outcome.dropped]
    write_products(
        outdir / "products.tsv",
        [
            row
            for pair in designed
            for row in product_rows(
                [*pair.off_target_products, *pair.inclusion_products],
                lambda _, pair=pair: pair.id,
                outcome.genome_sets.get,
            )
        ],
        [f"norvane {version}: {command}", f"every product of every designed pair: {pcr_rule_text(request.pcr)}"],
        with_set=True,
    )
    write_text_file(
        outdir / "coverage.tsv",
        tsv_text(
            [
                f"norvane {version}: {command}",
                "every designed pair against every genome searched: products (how many), designed_product (yes: "
                f"one of the designed size within {request.size_tolerance} bp with at most "
                f"{request.include_mismatches} mismatch(es) per primer; NA in an excluded genome), and the size and "
                "mismatches of that product, or else of the one with the fewest mismatches",
            ],
            COVERAGE_COLUMNS,
            coverage_rows(
                designed, outcome.genome_sets, lambda pair, product: is_designed_product(request, pair, product)
            ),
        ),
    )
    write_order_sheet(outcome.pairs, outdir, [f"norvane {version}: {command}"])
    write_text_file(outdir / "report.html", render(outcome, request, settings, command, version))


def design_settings(request, outcome, engine) -> list[tuple[str, str]]:
    p, r, c = request.primers, request.regions, request.check
    return [
        ("reference", str(request.reference)),
        ("neighbours", f"{request.neighbours} ({len(request.neighbour_files)} genome file(s))"),
        (
            "genomes left out",
            "; ".join(f"{pathlib.Path(path).name}: {why}" for path, why in outcome.left_out) or "none",
        ),
        (
            "target group",
            f"{request.group.folder} ({len(outcome.targets)} genome file(s); quorum {request.group.quorum:g}: "
            f"{outcome.targets_required} of them must hold a region and give a pair's product)"
            if outcome.targets
            else "none",
        ),
        (
            "more excluded genomes",
            f"{request.exclude_dir} ({len(request.exclude_files)} genome file(s))" if request.exclude_dir else "none",
        ),
        ("inclusion genomes", ", ".join(f.name for f in request.include_files) or "none"),
        ("k-mer length", str(r.k)),
        ("strands compared", "both" if r.both_strands else "forward only"),
        ("shortest region", f"{r.min_length} bp"),
        ("k-mer abundance at most", str(r.max_abundance)),
        ("regions considered", f"the {request.max_regions} longest" if request.max_regions else "all, longest first"),
        ("specific pairs wanted", str(request.pairs)),
        ("pairs per region", str(p.pairs_per_region)),
        ("product size", f"{p.product_size[0]}-{p.product_size[1]} bp"),
        ("primer size", f"{p.primer_size[0]}-{p.primer_size[2]} bp, optimum {p.primer_size[1]}"),
        ("primer Tm", f"{p.tm[0]:g}-{p.tm[2]:g} C, optimum {p.tm[1]:g}"),
        ("primer GC", f"{p.gc[0]:g}-{p.gc[1]:g} %"),
        (
            "probe",
            f"18-30 bp, Tm {p.tm[1] + 5:g}-{p.tm[1] + 10:g} C, GC 30-80 %, no 5' G; bound exactly in every target "
            "and inclusion genome"
            if p.probe
            else "none",
        ),
        ("similarity threshold", f"{c.similarity:g} %"),
        ("mismatch threshold", str(c.mismatch_threshold)),
        ("mismatch weights", ",".join(f"{w:g}" for w in c.weights)),
        ("primer rule (in-silico PCR)", pcr_rule_text(request.pcr)),
        (
            "inclusion product",
            f"the designed size within {request.size_tolerance} bp, at most {request.include_mismatches} "
            "mismatch(es) per primer"
            if request.include_files
            else "none",
        ),
        ("threads", str(engine.threads)),
    ]


def print_summary(console: Console, outcome, request, top: int = 5) -> None:
    from .model import margin_text

    outdir = request.outdir
    specific = outcome.specific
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
    designed = len(outcome.pairs) + len(outcome.dropped)
    # The counts of the report's stage table, and of primers.tsv (which lists the pairs not dropped).
    dropped = (
        f" ({len(outcome.dropped)} dropped for a target or inclusion genome that does not give their product, "
        f"{len(outcome.pairs)} in primers.tsv)"
        if outcome.dropped
        else ""
    )
    if not specific:
        console.line(f"No specific pair found ({designed} pair(s) designed{dropped}); see the report for why.")
        return
    console.line(f"{console.count(len(specific))} specific pair(s) of {designed} designed{dropped}. Top pairs:")
    for rank, pair in enumerate(specific[:top], start=1):
        console.line(
            f"  {rank}. {console.style(pair.id, 'bold')}  {pair.region.contig}:{pair.start}-{pair.end}  "
            f"{pair.product_size} bp  penalty {pair.penalty:.2f}  margin {margin_text(pair.margin)}"
            + (f"  targets {len(pair.targets_hit)}/{len(outcome.targets)}" if outcome.targets else "")
        )
        console.line(f"       left   {pair.left:<28} Tm {pair.left_tm:5.1f}  GC {pair.left_gc:3.0f}%")
        console.line(f"       right  {pair.right:<28} Tm {pair.right_tm:5.1f}  GC {pair.right_gc:3.0f}%")
        if pair.probe:
            console.line(f"       probe  {pair.probe:<28} Tm {pair.probe_tm:5.1f}  GC {pair.probe_gc:3.0f}%")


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
