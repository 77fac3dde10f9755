"""The command line's option types and the option groups several commands share, with the settings
built from them."""

from __future__ import annotations

import functools
import json
import math
import os
import pathlib
import time

import click

from .engine import DaskEngine, LocalEngine
from .genomes import ArgumentError, quote
from .settings import CheckSettings, PcrSettings, RegionSettings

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


def scheduler_address_problem(address: str) -> str | None:
    """What keeps the command from reaching a Dask scheduler at `address` (tcp://host:8786,
    host:8786, ...), said in one phrase; None when nothing does (or Dask is missing: the engine
    says so when it is used)."""
    try:
        from distributed.comm import parse_address
        from distributed.comm.addressing import parse_host_port
        from distributed.comm.registry import backends, get_backend
    except ImportError:
        return None
    example = "such as tcp://host:8786"
    try:
        scheme, location = parse_address(address)
    except (ValueError, TypeError) as error:
        return f"{address!r} is not a scheduler address {example} ({error})"
    try:
        backend = get_backend(scheme)
    except ValueError:
        backend = None
    # An inproc:// address names a scheduler inside one Python process, never one this command reaches.
    known = ", ".join(f"{name}://" for name in sorted(backends) if name != "inproc")
    if backend is None:
        return f"{address!r}: Dask knows no address scheme {scheme!r} (it knows {known})"
    if scheme == "inproc":
        return f"{address!r}: an inproc:// scheduler is reached only from its own process (use {known})"
    try:
        if scheme in ("tcp", "tls", "ws", "wss"):
            parse_host_port(location)
    except (ValueError, TypeError) as error:
        return f"{address!r} is not a scheduler address {example} ({error})"
    try:
        backend.get_connector()  # a transport that Dask lists but cannot use here fails to make one
    except Exception as error:
        return f"{address!r}: Dask cannot connect over {scheme}:// here ({error})"
    if scheme == "tls":
        return _tls_problem(address)
    return None


def _tls_problem(address: str) -> str | None:
    """A tls:// scheduler takes only a client with Dask's TLS configuration (its certificates)."""
    from distributed.security import Security

    try:
        context = Security().get_connection_args("client")["ssl_context"]
    except (OSError, ValueError) as error:
        return f"Dask's TLS configuration cannot be used for {address!r}: {error}"
    if context is None:
        return (
            f"{address!r} needs Dask's TLS configuration, and there is none (distributed.comm.tls.ca-file, "
            "distributed.comm.tls.client.cert and .key)"
        )
    return None


def check_scheduler_address(ctx, param, value: str | None) -> str | None:
    """A scheduler address the command can reach, or a usage error."""
    if value is not None and (problem := scheduler_address_problem(value)):
        raise click.BadParameter(problem)
    return value


# A scheduler writes its file while the command may read it: a read that finds it missing, cut or
# without an address is tried again for this long before the file is refused.
SCHEDULER_FILE_SETTLES = 1.0


def read_scheduler_file(ctx, param, value: str | None) -> str | None:
    """The scheduler address that a scheduler file holds (the JSON that `dask scheduler
    --scheduler-file FILE` writes), or a usage error."""
    if value is None:
        return None
    deadline = time.monotonic() + SCHEDULER_FILE_SETTLES
    while True:
        address, problem = scheduler_file_address(value)
        if address is not None or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    if address is None:
        raise click.BadParameter(str(problem))
    if address_problem := scheduler_address_problem(address):
        raise click.BadParameter(f"{quote(value)} names no scheduler the command can reach: {address_problem}")
    return address


def scheduler_file_address(path: str) -> tuple[str | None, str | None]:
    """The address a scheduler file names, or what is wrong with the file."""
    try:
        with open(path, encoding="utf-8") as file:
            info = json.load(file)
    except OSError as error:
        return None, f"{quote(path)} cannot be read: {error.strerror or error}"
    except ValueError as error:  # not JSON, or not UTF-8
        return None, f"{quote(path)} is not a scheduler file: it holds no JSON ({error})"
    address = info.get("address") if isinstance(info, dict) else None
    if not isinstance(address, str) or not address:
        return None, f'{quote(path)} is not a scheduler file: it names no scheduler "address"'
    return address, None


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


# What --help says of the background, once for design and check.
BACKGROUND_HELP = (
    "A genome (FASTA file, plain or .gz) or folder of genomes, such as the host's, in which no pair (nor its "
    "probe with either primer) may give a product up to --max-product; repeatable. Searched by the in-silico "
    "PCR only: background genomes take no part in the k-mer subtraction or the amplicon similarity check."
)


def background_option(command):
    return click.option("--background", type=PATH, multiple=True, metavar="PATH", help=BACKGROUND_HELP)(command)


def usage_errors(command):
    """The command with the ArgumentErrors of its input rules raised as click's usage errors, which
    name the argument at fault and end the command with status 2."""

    @functools.wraps(command)
    def run(*args, **kwargs):
        try:
            return command(*args, **kwargs)
        except ArgumentError as error:
            raise click.BadParameter(str(error), param_hint=error.argument) from None

    return run


# Paths are checked by the commands themselves, so that every fault is one line of ours.
PATH = click.Path(path_type=pathlib.Path)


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
