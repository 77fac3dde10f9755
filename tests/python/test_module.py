import importlib
import subprocess
import sys

import norvane.kmer_extractor as kmer_extractor


def test_module_identity():
    assert kmer_extractor.__name__ == "norvane.kmer_extractor"
    assert kmer_extractor.__doc__ == ""
    assert isinstance(kmer_extractor.__all__, list)


def test_built_for_the_stable_abi():
    assert kmer_extractor.__file__.endswith(".abi3.so")


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("norvane.kmer_extractor")
    second = importlib.import_module("norvane.kmer_extractor")
    assert second is first
    for name in first.__all__:
        assert getattr(second, name) is getattr(first, name)


def test_import_touches_nothing_and_starts_no_thread():
    code = (
        "import threading, os\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import norvane.kmer_extractor\n"
        "assert len(os.listdir('/proc/self/task')) == before, 'a thread was started at import'\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
