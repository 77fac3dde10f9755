"""Genome folders as the command line sees them: which files count as genomes, and the checks that
name what is wrong with an input path. The genomes themselves are read by the native calls only."""

from __future__ import annotations

import os
import pathlib
from collections.abc import Sequence

from .kmer_extractor import _is_genome_name  # type: ignore[attr-defined]  # private, not stubbed

# The names the native listing takes as genomes (gzip input on), as error messages state them.
GENOME_PATTERNS = "*.fa, *.fas, *.fna, *.fasta, each optionally .gz"


class InputError(Exception):
    """Input the user gave that cannot be used; its text is one line naming what is wrong."""


class ArgumentError(InputError):
    """Arguments of the command line that cannot be used together or as given: a usage error (status
    2). `argument` names the one at fault as the usage line does ("'TARGETS'", "'--reference'")."""

    def __init__(self, text: str, argument: str):
        super().__init__(text)
        self.argument = argument


FASTA_SUFFIXES = (".fa", ".fas", ".fna", ".fasta")


def genome_stem(path: str | os.PathLike) -> str:
    """The genome's file name without its gzip and FASTA suffixes (any case): "COL" for COL.fasta.gz."""
    name = pathlib.Path(path).name
    for suffixes in ((".gz",), FASTA_SUFFIXES):
        name = next((name[: -len(s)] for s in suffixes if name.lower().endswith(s) and len(name) > len(s)), name)
    return name


def is_genome_name(name: str) -> bool:
    """Whether the native listing (gzip input on) takes a file of this name as a genome: its own rule."""
    return _is_genome_name(name)


def genome_files(folder: pathlib.Path) -> list[pathlib.Path]:
    """The genome files of a folder (not recursive), sorted by name. Sub-folders are passed over; any
    other entry that is not a regular file (a FIFO, a socket, a device, a dangling link) is an
    InputError, since reading it would block or fail half-way through a run."""
    files = []
    for path in folder.iterdir():
        if not is_genome_name(path.name) or path.is_dir():
            continue
        if not path.exists():
            raise InputError(f"genome {quote(path)} is a link to nothing")
        if not path.is_file():
            raise InputError(f"genome {quote(path)} is not a regular file")
        files.append(path)
    return sorted(files)


def require_file(path: pathlib.Path, what: str) -> pathlib.Path:
    """The path, when it names a readable file; otherwise InputError."""
    if not path.exists():
        raise InputError(f"{what} {quote(path)} does not exist")
    if not path.is_file():
        raise InputError(f"{what} {quote(path)} is not a file")
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        raise InputError(f"{what} {quote(path)} cannot be read: {error.strerror}") from None
    return path


def require_genome_folder(path: pathlib.Path, what: str) -> list[pathlib.Path]:
    """The genome files of a folder that must hold at least one; otherwise InputError."""
    if not path.exists():
        raise InputError(f"{what} {quote(path)} does not exist")
    if not path.is_dir():
        raise InputError(f"{what} {quote(path)} is not a folder")
    try:
        files = genome_files(path)
    except OSError as error:
        raise InputError(f"{what} {quote(path)} cannot be listed: {error.strerror}") from None
    if not files:
        raise InputError(f"{what} {quote(path)} holds no genome files ({GENOME_PATTERNS})")
    return files


def background_genomes(paths: Sequence[pathlib.Path], others: Sequence[tuple[str, pathlib.Path]]) -> list[pathlib.Path]:
    """The genomes of --background: each path a genome file (any name) or a folder of them, each
    file once. One that is also one of the `others` (what, path) genomes (a target, a neighbour, ...)
    is an ArgumentError naming both; a path that does not hold genomes is an InputError."""
    found: list[pathlib.Path] = []
    for path in paths:
        files = (
            require_genome_folder(path, "background folder")
            if path.is_dir()
            else [require_file(path, "background genome")]
        )
        found.extend(f for f in files if not any(same_file(f, seen) for seen in found))
    for genome in found:
        for what, other in others:
            if same_file(genome, other):
                raise ArgumentError(
                    f"background genome {quote(genome)} is also {what} ({quote(other)}): a pair cannot be meant to "
                    "amplify it and be screened against it",
                    "'--background'",
                )
    return found


def quote(path: os.PathLike | str) -> str:
    return f"'{os.fspath(path)}'"


def same_file(a: pathlib.Path, b: pathlib.Path) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def require_sequence(contigs, reference: pathlib.Path) -> None:
    """Region discovery read some sequence from the reference; otherwise InputError."""
    if not any(contig.sequence_length for contig in contigs):
        raise InputError(f"reference {quote(reference)} holds no sequence")
