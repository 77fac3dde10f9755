"""What the Python benchmarks share: where the real genome sets are."""

import os
import pathlib


def default_data_dir():
    """The folder of real genome sets (NORVANE_DATA_DIR, else the shared data folder beside the
    repository), or None when it is not on this machine."""
    configured = os.environ.get("NORVANE_DATA_DIR")
    here = pathlib.Path(__file__).resolve().parents[1]
    for candidate in [configured] if configured else [here.parent / "shared" / "data", "/work/shared/data"]:
        if candidate and pathlib.Path(candidate).is_dir():
            return pathlib.Path(candidate)
    return None
