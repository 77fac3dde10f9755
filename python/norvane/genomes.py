"""Genome folders as the command line sees them: which files count as genomes, reading them, and
folders that join several sets of genomes for one specificity check."""

from __future__ import annotations

import gzip
import os
import pathlib
import tempfile
import zlib
from collections.abc import Sequence
from dataclasses import dataclass

# The extensions the native listing accepts, exact case; with gzip input on, each may end in ".gz".
GENOME_EXTENSIONS = (".fa", ".fas", ".fna", ".fasta")
GENOME_PATTERNS = "*.fa, *.fas, *.fna, *.fasta, each optionally .gz"


class InputError(Exception):
    """Input the user gave that cannot be used; its text is one line naming what is wrong."""


def is_genome_name(name: str) -> bool:
    """Whether the native listing (gzip input on) takes a file of this name as a genome."""
    stem = name[:-3] if name.endswith(".gz") else name
    dot = stem.rfind(".")
    return dot > 0 and stem[dot:] in GENOME_EXTENSIONS


def genome_files(folder: pathlib.Path) -> list[pathlib.Path]:
    """The genome files of a folder (not recursive), sorted by name."""
    return sorted(path for path in folder.iterdir() if is_genome_name(path.name) and path.is_file())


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


def quote(path: os.PathLike | str) -> str:
    return f"'{os.fspath(path)}'"


def same_file(a: pathlib.Path, b: pathlib.Path) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


class JoinedFolder:
    """One folder standing for the genomes of several folders, for a call that takes one folder.

    When a single folder is given it is used as it is; otherwise a temporary folder gets a symbolic
    link to every genome file, numbered so that names never clash and files keep their extensions.
    Use it as a context manager; the temporary folder goes when the block ends."""

    def __init__(self, files: Sequence[pathlib.Path], folders: Sequence[pathlib.Path], parent: pathlib.Path | None = None):
        """`parent` is where the folder of links goes (default: the system's temporary folder); a run
        on a cluster puts it in the output folder, where the workers see it too."""
        self.files = list(files)
        self._folders = list(folders)
        self._parent = parent
        self._scratch: tempfile.TemporaryDirectory | None = None
        self.path: pathlib.Path | None = None

    def __enter__(self) -> JoinedFolder:
        if len(self._folders) == 1:
            self.path = self._folders[0]
            return self
        self._scratch = tempfile.TemporaryDirectory(prefix=".norvane-genomes-", dir=self._parent)
        self.path = pathlib.Path(self._scratch.name)
        for number, file in enumerate(self.files):
            (self.path / f"{number:05d}_{file.name}").symlink_to(file.resolve())
        return self

    def __exit__(self, *exc_info) -> None:
        if self._scratch is not None:
            self._scratch.cleanup()


@dataclass(frozen=True)
class Record:
    header: str
    sequence: bytes  # upper case, line ends removed


def read_records(path: pathlib.Path) -> list[Record]:
    """The records of a FASTA file, plain or gzip-compressed, sequences in upper case; a file that
    cannot be read whole is an InputError."""
    opener = gzip.open if path.name.endswith(".gz") else open
    records: list[Record] = []
    header = None
    lines: list[bytes] = []
    try:
        with opener(path, "rb") as stream:
            for line in stream:
                if line.startswith(b">"):
                    if header is not None:
                        records.append(Record(header, b"".join(lines).upper()))
                    header = line[1:].rstrip(b"\r\n").decode("utf-8", "replace")
                    lines = []
                elif header is not None:
                    lines.append(line.strip())
    except (OSError, EOFError, zlib.error) as error:  # EOFError: a truncated gzip stream
        raise InputError(f"cannot read {quote(path)}: {error}") from None
    if header is not None:
        records.append(Record(header, b"".join(lines).upper()))
    return records
