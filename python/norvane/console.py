"""Console lines and the progress bar of the command line, in the look of the native stages.

The native calls write to the process's descriptors 1 and 2 directly; everything here goes through
sys.stdout and sys.stderr and is flushed at once, so the two never interleave out of order.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import stat
import sys
import threading
import time

_CODES = {"bold": "1", "red": "31", "green": "32", "yellow": "33", "blue": "34", "cyan": "36", "white": "37"}


def colours_on(stream) -> bool:
    """The native rule: a terminal, NO_COLOR unset, TERM set and not dumb, CLICOLOR not 0; or
    CLICOLOR_FORCE set to anything but 0."""
    force = os.environ.get("CLICOLOR_FORCE")
    if force is not None and force != "0":
        return True
    try:
        terminal = stream.isatty()
    except (AttributeError, ValueError):
        terminal = False
    term = os.environ.get("TERM")
    return (
        terminal
        and "NO_COLOR" not in os.environ
        and term is not None
        and term != "dumb"
        and os.environ.get("CLICOLOR", "1") != "0"
    )


class Console:
    """Writes the command's own lines to standard output (styled like the native stages)."""

    def __init__(self, out=None, err=None):
        self.out = out or sys.stdout
        self.err = err or sys.stderr
        self.colours = colours_on(self.out)

    def style(self, text: object, *styles: str) -> str:
        if not self.colours or not styles:
            return str(text)
        # Colours before attributes, as the native styles write them.
        codes = sorted((_CODES[s] for s in styles), key=lambda code: (len(code) == 1, code))
        return "".join(f"\x1b[{code}m" for code in codes) + str(text) + "\x1b[0m"

    def line(self, text: str = "") -> None:
        self.out.write(text + "\n")
        self.out.flush()

    def banner(self, label: str, text: str) -> None:
        self.line()
        self.line(f"{self.style(label, 'cyan', 'bold')} {text}")

    def done(self, text: str) -> None:
        self.line(f"      {self.style('Done.', 'green', 'bold')} {text}")

    def count(self, number: object) -> str:
        return self.style(number, "white", "bold")

    def path(self, path: object) -> str:
        return self.style(path, "cyan")

    def flush(self) -> None:
        self.out.flush()
        self.err.flush()

    def bar(self, length: int, prefix: str, unit: str) -> ProgressBar:
        return ProgressBar(length, prefix, unit, self)


def format_elapsed(seconds: float) -> str:
    total = int(max(seconds, 0))
    days, rest = divmod(total, 86400)
    text = f"{rest // 3600:02d}:{rest % 3600 // 60:02d}:{rest % 60:02d}"
    return f"{days}d {text}" if days else text


def format_duration_words(seconds: float) -> str:
    seconds = round(max(seconds, 0.0))
    count, name = seconds, "second"
    for unit_seconds, unit_name in (
        (365 * 86400, "year"),
        (7 * 86400, "week"),
        (86400, "day"),
        (3600, "hour"),
        (60, "minute"),
    ):
        if seconds >= 2 * unit_seconds:
            count, name = round(seconds / unit_seconds), unit_name
            break
    return f"{count} {name}{'' if count == 1 else 's'}"


class ProgressBar:
    """A bar on standard error, drawn only when it is a terminal, at most 20 times a second:
    "    {prefix}  [{elapsed}] {bar of 35} {pos:>5}/{len} {unit}  {eta} remaining"."""

    WIDTH = 35
    MIN_REDRAW_SECONDS = 0.05

    def __init__(self, length: int, prefix: str, unit: str, console: Console):
        self.length = length
        self.position = 0
        self.prefix = prefix
        self.unit = unit
        self._console = console
        self._stream = console.err
        try:
            self._drawn = self._stream.isatty()
        except (AttributeError, ValueError):
            self._drawn = False
        self._start = time.monotonic()
        self._last_draw = float("-inf")
        self._draw(force=True)

    def inc(self, steps: int = 1) -> None:
        self.position += steps
        self._draw(force=self.position >= self.length)

    def finish_and_clear(self) -> None:
        if self._drawn:
            self._stream.write("\r\x1b[2K")
            self._stream.flush()

    def render(self, now: float) -> str:
        style = self._console.style
        elapsed = now - self._start
        fraction = min(self.position / self.length, 1.0) if self.length else 1.0
        filled = self.WIDTH * fraction
        cells = int(filled)
        head = ">" if 0 < filled and cells < self.WIDTH else ""
        done = "=" * cells + head
        bar = style(done, "cyan") + style("-" * (self.WIDTH - len(done)), "blue")
        remaining = max(self.length - self.position, 0)
        if remaining == 0:
            eta = format_duration_words(0)
        elif self.position and elapsed > 0:
            eta = format_duration_words(remaining * elapsed / self.position)
        else:
            eta = "?"
        return (
            f"    {style(self.prefix, 'bold')}  [{format_elapsed(elapsed)}] {bar} "
            f"{self.position:>5}/{self.length} {self.unit}  {eta} remaining"
        )

    def _draw(self, force: bool) -> None:
        if not self._drawn:
            return
        now = time.monotonic()
        if not force and now - self._last_draw < self.MIN_REDRAW_SECONDS:
            return
        self._last_draw = now
        text = self.render(now)
        width = shutil.get_terminal_size((80, 24)).columns
        if len(_plain(text)) > width:
            text = _plain(text)[:width]
        self._stream.write("\r\x1b[2K" + text)
        self._stream.flush()


def _plain(text: str) -> str:
    """The text without escape codes."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\x1b":
            i = text.index("m", i) + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class StandardOutputGuard:
    """Keeps a run going when the reader of its standard output goes away (`norvane ... | head`).

    When standard output is a pipe or a socket, descriptor 1 (which the native calls write to
    directly, as sys.stdout does) is replaced by a pipe of the process's own, whose contents a thread
    passes on to the real standard output. Once that is closed, the rest is read and dropped, so no
    write of the run fails; the run writes its files and ends as it would have. On a terminal or a
    file nothing changes. Use it as a context manager around the whole run."""

    def __init__(self) -> None:
        self._thread: threading.Thread | None = None
        self._real = -1

    def __enter__(self) -> StandardOutputGuard:
        try:
            mode = os.fstat(1).st_mode
        except OSError:
            return self
        if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)):
            return self
        sys.stdout.flush()
        self._real = os.dup(1)
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
        os.close(write_end)
        self._thread = threading.Thread(target=self._pass_on, args=(read_end,), daemon=True)
        self._thread.start()
        return self

    def _pass_on(self, read_end: int) -> None:
        reader_gone = False
        while data := os.read(read_end, 1 << 16):
            while data and not reader_gone:
                try:
                    data = data[os.write(self._real, data) :]
                except OSError:  # EPIPE: the reader closed its end
                    reader_gone = True
        os.close(read_end)

    def __exit__(self, *exc_info) -> None:
        if self._thread is None:
            return
        try:
            sys.stdout.flush()
        except OSError:
            pass
        # The pipe's only writer goes, so the thread reads to its end; later writes go nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
        self._thread.join()
        os.close(self._real)


def report_outputs(console: Console, outputs: list[tuple[str, pathlib.Path]]) -> None:
    width = max(len(label) for label, _ in outputs)
    for label, path in outputs:
        console.line(f"      {label:<{width}}  -->  {console.path(path)}")
