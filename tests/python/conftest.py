import os
import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def genome_data_dir():
    """The folder of real genome sets, or None when it is not on this machine."""
    configured = os.environ.get("NORVANE_DATA_DIR")
    candidates = [configured] if configured else [REPO.parent / "shared" / "data", "/work/shared/data"]
    for candidate in candidates:
        if candidate and pathlib.Path(candidate).is_dir():
            return pathlib.Path(candidate)
    return None


@pytest.fixture
def genome_data():
    data = genome_data_dir()
    if data is None:
        pytest.skip("the real genome sets are not on this machine")
    return data


def run_beside_a_ticker(call):
    """Runs call() while another Python thread ticks every millisecond.

    Returns the call's result, how long it took, and how many ticks happened during it: a call that
    releases the interpreter lock lets the ticker run all along."""
    import threading
    import time

    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.monotonic()
        result = call()
        end = time.monotonic()
    finally:
        done.set()
        thread.join()
    return result, end - start, len([t for t in ticks if start < t < end])


def run_norvane(*args, **kwargs):
    """Runs the norvane command in a child process (the native calls write to its descriptors);
    colours stay off whatever the caller's environment says."""
    import subprocess
    import sys

    env = {name: value for name, value in os.environ.items() if name not in ("CLICOLOR_FORCE", "CLICOLOR")}
    return subprocess.run(
        [sys.executable, "-m", "norvane", *(str(arg) for arg in args)],
        capture_output=True,
        text=True,
        env=env,
        **kwargs,
    )
