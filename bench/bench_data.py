"""What the Python benchmarks share: where the real genome sets are, and how a C++ benchmark program
is built."""

import os
import pathlib
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[1]


def default_data_dir():
    """The folder of real genome sets (NORVANE_DATA_DIR, else the shared data folder beside the
    repository), or None when it is not on this machine."""
    configured = os.environ.get("NORVANE_DATA_DIR")
    here = pathlib.Path(__file__).resolve().parents[1]
    for candidate in [configured] if configured else [here.parent / "shared" / "data", "/work/shared/data"]:
        if candidate and pathlib.Path(candidate).is_dir():
            return pathlib.Path(candidate)
    return None


def build_bench_program(build_dir, target):
    """Builds one program of bench/ (optimised, without the Python extension) in build_dir; its path."""
    configure = ["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja", "-DNORVANE_BUILD_BENCH=ON",
                 "-DNORVANE_BUILD_EXTENSION=OFF", "-DCMAKE_BUILD_TYPE=Release"]  # fmt: skip
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(
        ["cmake", "--build", str(build_dir), "-j2", "--target", target], check=True, stdout=subprocess.DEVNULL
    )
    return pathlib.Path(build_dir) / "bench" / target
