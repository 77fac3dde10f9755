"""An output folder that one run at a time writes, and that holds one run's outputs, whole.

A run creates OUTDIR when it is missing and locks it: the lock file `.norvane.lock` holds an fcntl
lock, which the kernel drops when the process ends however it ends, and the holder's PID; a second
run refuses at once, naming it. The lock file goes when the run ends.

The outputs of an earlier run (every name a norvane command writes there) are moved aside into
`.norvane-previous-PID` before the run writes its own, under their final names. A run that succeeds
removes the earlier outputs; a run that fails removes what it wrote and moves the earlier outputs back,
so OUTDIR never holds the files of two runs, nor a cut file that looks like a result (a folder the run
created is removed again). A run killed by a signal cannot clean up: a watcher process, started with
the run, does the same once the run's process is gone; after a crash of the whole machine, the next
run into OUTDIR does it first.
"""

from __future__ import annotations

import errno
import fcntl
import glob
import os
import pathlib
import subprocess
import sys
from collections.abc import Iterable, Sequence

from .genomes import ArgumentError, InputError, is_genome_name, quote, same_file

# Everything a norvane command writes into OUTDIR.
OUTPUT_NAMES = (
    "regions.txt",
    "regions.fa",
    "regions.tsv",
    "regions.bed",
    "primers.tsv",
    "primers.bed",
    "products.tsv",
    "coverage.tsv",
    "order.tsv",
    "primers.fa",
    "report.html",
    "panel.tsv",
    "interactions.tsv",
    "panel.primer.bed",
)
# What `norvane panel` writes.
PANEL_OUTPUT_NAMES = (
    "panel.tsv",
    "interactions.tsv",
    "products.tsv",
    "coverage.tsv",
    "order.tsv",
    "primers.fa",
    "panel.primer.bed",
    "report.html",
)
LOCK_NAME = ".norvane.lock"
PREVIOUS_PREFIX = ".norvane-previous-"
# A hidden folder of links to genomes that a run reads while it works (see group.discovery_group).
LINKS_PREFIX = ".norvane-links-"


def _restore(outdir: str, backup: str, names: Sequence[str]) -> None:
    """Puts back the earlier outputs of a run that ended without finishing: removes the outputs it
    wrote (every one of `names`, and the files they were being written to, `.NAME.*.partial`), moves
    the backup's files back and removes the folders of links it read (LINKS_PREFIX)."""
    for name in names:
        partial = glob.glob(os.path.join(glob.escape(outdir), f".{name}.*.partial"))
        for written in [os.path.join(outdir, name), *partial]:
            try:
                os.unlink(written)
            except FileNotFoundError:
                pass
    for name in os.listdir(backup):
        os.replace(os.path.join(backup, name), os.path.join(outdir, name))
    os.rmdir(backup)
    for links in glob.glob(os.path.join(glob.escape(outdir), f"{LINKS_PREFIX}*")):
        try:
            for name in os.listdir(links):
                if os.path.islink(os.path.join(links, name)):
                    os.unlink(os.path.join(links, name))
            os.rmdir(links)
        except OSError:  # not a folder of links only: not the run's to remove
            pass


def _watch(outdir: str, backup: str, names: Sequence[str]) -> None:
    """The watcher process: waits until its standard input ends, and unless the run said it was done
    ("d") first, takes the lock the run held and restores OUTDIR. When a later run holds the lock by
    then, that run has restored it."""
    if os.read(0, 1) == b"d":
        return
    try:
        lock = _lock(pathlib.Path(outdir))
    except InputError:
        return
    if os.path.isdir(backup):
        _restore(outdir, backup, names)
    os.unlink(os.path.join(outdir, LOCK_NAME))
    os.close(lock)


# Arguments: OUTDIR, the backup folder, then the names the run may write.
_WATCHER = "import sys; from norvane.outdir import _watch; _watch(sys.argv[1], sys.argv[2], sys.argv[3:])"


class RunFolder:
    """OUTDIR for one run (a context manager): outputs are written under their final names, and
    `commit()`, once they all are, makes them the folder's; leaving the block without a commit puts
    the earlier run's outputs back."""

    def __init__(self, outdir: pathlib.Path, inputs: Iterable[pathlib.Path] = ()):
        self.outdir = outdir
        self._inputs = list(inputs)
        # An output name held by an input file is neither moved aside nor removed.
        self._names = [name for name in OUTPUT_NAMES if not self._is_input(outdir / name)]
        self._backup = outdir / f"{PREVIOUS_PREFIX}{os.getpid()}"
        self._lock: int | None = None
        self._watcher: subprocess.Popen | None = None
        self._created = False
        self._committed = False

    def _is_input(self, path: pathlib.Path) -> bool:
        return any(same_file(path, source) for source in self._inputs)

    def __enter__(self) -> RunFolder:
        self._created = not self.outdir.exists()
        try:
            self.outdir.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise InputError(f"cannot create output folder {quote(self.outdir)}: {error.strerror}") from None
        try:
            self._lock = _lock(self.outdir)
            for stale in self.outdir.glob(f"{PREVIOUS_PREFIX}*"):  # a run that could not restore
                _restore(str(self.outdir), str(stale), self._names)
            self._backup.mkdir()
            for name in self._names:
                if (self.outdir / name).is_file():
                    os.replace(self.outdir / name, self._backup / name)
            self._watcher = subprocess.Popen(
                [sys.executable, "-I", "-c", _WATCHER, str(self.outdir), str(self._backup), *self._names],
                stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,  # Ctrl-C at the terminal must not end the watcher first
            )
        except OSError as error:
            self._release()
            raise InputError(f"cannot prepare output folder {quote(self.outdir)}: {error.strerror}") from None
        except BaseException:
            self._release()
            raise
        return self

    def path(self, name: str) -> pathlib.Path:
        return self.outdir / name

    def commit(self) -> None:
        """The outputs written are the folder's: the earlier run's go."""
        for name in os.listdir(self._backup):
            os.unlink(self._backup / name)
        self._backup.rmdir()
        self._committed = True

    def __exit__(self, *exc_info) -> None:
        self._release()

    def _release(self) -> None:
        if not self._committed and self._backup.is_dir():
            _restore(str(self.outdir), str(self._backup), self._names)
        if self._watcher is not None and self._watcher.stdin is not None:
            try:
                self._watcher.stdin.write(b"d")
                self._watcher.stdin.close()
            except OSError:
                pass
            self._watcher.wait()
            self._watcher = None
        if self._lock is not None:
            # Unlinked while still held: a run that opened it meanwhile finds it replaced and retries.
            (self.outdir / LOCK_NAME).unlink(missing_ok=True)
            os.close(self._lock)  # drops the lock
            self._lock = None
        if not self._committed and self._created:
            try:
                self.outdir.rmdir()  # only when empty: nothing else is ever removed
            except OSError:
                pass


def _lock(outdir: pathlib.Path) -> int:
    """The open lock file of OUTDIR, locked, holding this process's PID; InputError when another run
    holds it."""
    path = outdir / LOCK_NAME
    while True:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            holder = os.pread(fd, 32, 0).decode("ascii", "replace").strip()
            os.close(fd)
            if error.errno not in (errno.EACCES, errno.EAGAIN):
                raise
            who = f" (PID {holder})" if holder.isdigit() else ""
            raise InputError(f"output folder {quote(outdir)} is in use by another norvane run{who}") from None
        # The file locked must still be the one the folder names, or another run has replaced it.
        try:
            same = os.path.samestat(os.fstat(fd), os.stat(path))
        except FileNotFoundError:
            same = False
        if same:
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
            return fd
        os.close(fd)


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
    return RunFolder(outdir, input_files)


def prepare_results_file(
    results: pathlib.Path, input_files: list[pathlib.Path], genome_folders: Sequence[pathlib.Path] = ()
) -> None:
    """Refuses a results file that is a folder, lies in no folder, or is an input (InputError), and
    one named like a genome in a genome folder of the run, which later runs would read as a genome
    (ArgumentError)."""
    if results.is_dir():
        raise InputError(f"results {quote(results)} is a folder")
    if not results.parent.is_dir():
        raise InputError(f"folder of the results {quote(results.parent)} does not exist")
    for source in input_files:
        if same_file(results, source):
            raise InputError(f"results {quote(results)} is an input ({quote(source)})")
    if results.exists() and not results.is_file():
        return  # a device or a pipe is written to as it is
    written = pathlib.Path(os.path.realpath(results))  # the file a link names is the one replaced
    if is_genome_name(written.name):
        for folder in genome_folders:
            if same_file(written.parent, folder):
                raise ArgumentError(
                    f"results {quote(results)} is named like a genome in the genome folder {quote(folder)}: later "
                    "runs would read it as one",
                    "'-o' / '--output'",
                )
