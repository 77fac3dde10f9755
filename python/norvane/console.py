"""Console lines and the progress bar of the command line, in the look of the native stages.

The native calls write to the process's descriptors 1 and 2 directly; everything here goes through
sys.stdout and sys.stderr and is flushed at once, so the two never interleave out of order.
"""

from __future__ import annotations

import os
import shutil
import sys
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
