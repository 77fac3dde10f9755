import os
import pathlib
import random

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


# ---- Factories shared by the test modules


def discovery_set(folder, reference_text, comparison_files):
    """Writes a reference and a comparison folder under `folder` and returns process_seqs keyword
    arguments for them (k = 4, no minimum length, max_abundance 1), outputs outside the folder."""
    reference = folder / "reference.fa"
    reference.write_text(reference_text)
    comparison = folder / "comparison"
    comparison.mkdir()
    for name, text in comparison_files.items():
        (comparison / name).write_text(text)
    return {
        "reference_path": str(reference),
        "sequences_dir": str(comparison),
        "k": 4,
        "num_threads": 2,
        "min_region_length": 0,
        "regions_output_path": str(folder / "regions.txt"),
        "fasta_output_path": str(folder / "regions.fa"),
        "max_abundance": 1,
    }

COMPLEMENT = str.maketrans("ACGTacgt", "TGCATGCA")


def reverse_complement(text):
    return text.translate(COMPLEMENT)[::-1]


def random_bases(length, seed):
    rng = random.Random(seed)
    return "".join(rng.choice("ACGT") for _ in range(length))


def primer_candidate(region, header="candidate", primer_length=20, start=100):
    """A candidate whose primers sit at the region's two ends."""
    from norvane.kmer_extractor import PrimerCandidate

    return PrimerCandidate(
        header=header,
        region_sequence=region,
        start=start,
        end=start + len(region),
        left_primer_seq="A" * primer_length,
        right_primer_seq="A" * primer_length,
        left_primer_offset=0,
        right_primer_offset=max(len(region) - 1, 0),
    )


def specificity_result(**changes):
    """A result with set field values; keyword arguments replace any of them."""
    from norvane.kmer_extractor import PrimerSpecificityResult, PrimerSpecificityTag

    fields = dict(
        region_header="r1",
        region_start=10,
        region_end=250,
        tag=PrimerSpecificityTag.Specific_PositionalMismatches,
        max_similarity=87.456,
        most_similar_target="t7",
        left_primer_penalty=3.25,
        right_primer_penalty=-1.0,
    )
    fields.update(changes)
    return PrimerSpecificityResult(**fields)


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
