import importlib
import subprocess
import sys

import pytest

import norvane.kmer_extractor as kmer_extractor

CLASSES = ["Region", "ContigRegions", "PrimerCandidate", "PrimerSpecificityTag", "PrimerSpecificityResult"]


def test_module_identity():
    assert kmer_extractor.__name__ == "norvane.kmer_extractor"
    assert kmer_extractor.__doc__ == ""
    assert isinstance(kmer_extractor.__all__, list)


def test_classes_are_registered_in_order():
    assert kmer_extractor.__all__[: len(CLASSES)] == CLASSES
    for name in CLASSES:
        cls = getattr(kmer_extractor, name)
        assert isinstance(cls, type) and cls.__name__ == name


def test_built_for_the_stable_abi():
    assert kmer_extractor.__file__.endswith(".abi3.so")


def test_reimport_gives_the_same_module_and_classes():
    first = sys.modules.pop("norvane.kmer_extractor")
    try:
        second = importlib.import_module("norvane.kmer_extractor")
    finally:
        sys.modules["norvane.kmer_extractor"] = first
    assert second is first
    assert second.__all__ == first.__all__
    for name in CLASSES:
        assert getattr(second, name) is getattr(first, name)


def test_import_touches_nothing_and_starts_no_thread():
    code = (
        "import threading, os\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import norvane.kmer_extractor\n"
        "assert len(os.listdir('/proc/self/task')) == before, 'a thread was started at import'\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_a_second_interpreter_cannot_import_the_module():
    pytest.importorskip("_xxsubinterpreters")
    code = (
        "import _xxsubinterpreters as interpreters\n"
        "import norvane.kmer_extractor\n"
        "second = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(second, 'import norvane.kmer_extractor')\n"
        "except interpreters.RunFailedError as error:\n"
        "    print(error)\n"
    )
    finished = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert finished.stdout.startswith("<class 'ImportError'>: ")
    assert "sub-interpreters" in finished.stdout
