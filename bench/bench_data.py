"""What the Python benchmarks share: where the real genome sets are, where generated data is kept, and
how a C++ benchmark program is built."""

import os
import pathlib
import subprocess
import sysconfig

REPO = pathlib.Path(__file__).resolve().parents[1]


def default_data_dir():
    """The folder of real genome sets (NORVANE_DATA_DIR, else the shared data folder beside the
    repository, ../shared/data), or None when it is not on this machine."""
    candidate = pathlib.Path(os.environ.get("NORVANE_DATA_DIR") or REPO.parent / "shared" / "data")
    return candidate if candidate.is_dir() else None


def generated_data_dir(name):
    """Where a benchmark keeps the data it generates, between runs: build/bench-data/NAME in the
    repository (removed with the builds)."""
    return REPO / "build" / "bench-data" / name


def build_bench_program(build_dir, target, source=REPO):
    """Builds one program of bench/ (optimised, without the Python extension) in build_dir from the
    source tree (this repository by default); its path. CMake and Ninja are looked for first beside
    the running interpreter (a virtual environment with the test extra has both), then on the PATH."""
    scripts = sysconfig.get_path("scripts")
    env = {**os.environ, "PATH": os.pathsep.join(filter(None, [scripts, os.environ.get("PATH")]))}
    configure = ["cmake", "-S", str(source), "-B", str(build_dir), "-G", "Ninja", "-DNORVANE_BUILD_BENCH=ON",
                 "-DNORVANE_BUILD_EXTENSION=OFF", "-DCMAKE_BUILD_TYPE=Release"]  # fmt: skip
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(
        ["cmake", "--build", str(build_dir), "-j2", "--target", target],
        check=True,
        stdout=subprocess.DEVNULL,
        env=env,
    )
    return pathlib.Path(build_dir) / "bench" / target
