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
