"""Ownership and failures at the boundary: no reference or memory leaks, and an internal error inside
an entry reaches Python as PanicException."""

import gc
import subprocess
import sys
import textwrap
import tracemalloc

from norvane.kmer_extractor import (
    ContigRegions,
    PrimerCandidate,
    PrimerSpecificityResult,
    PrimerSpecificityTag,
    Region,
)

Tag = PrimerSpecificityTag
LONG = "ACGT" * 256  # on the heap in the native records too, so a leaked copy shows


def churn(rounds):
    """Constructions, reads, writes, reprs and failed conversions of every class."""
    for i in range(rounds):
        region = Region(i, i + 256, LONG)
        contig = ContigRegions(LONG, [region, region], 1000)
        contig.regions = [*contig.regions, Region(1, 2, LONG)]
        contig.header = region.subsequence
        repr(contig)
        candidate = PrimerCandidate(LONG, LONG, 1, 2, LONG, LONG, 3, 4)
        candidate.region_sequence = candidate.left_primer_seq
        candidate.start = candidate.end
        result = PrimerSpecificityResult(LONG, 1, 2, Tag.NonSpecific_Amplification, 87.5, LONG, 1.0, -1.0)
        result.max_similarity = result.left_primer_penalty
        result.most_similar_target = result.region_header
        int(result.tag)
        repr(result)
        for failing in (
            lambda: Region(-1, 0, LONG),
            lambda: Region(1.5, 0, LONG),
            lambda: ContigRegions(LONG, [region, 1], 0),
            lambda: ContigRegions(LONG, LONG, 0),
            lambda: Region(1, 2),
            lambda: setattr(candidate, "header", None),
            lambda: delattr(region, "start"),
        ):
            try:
                failing()
            except (TypeError, OverflowError, AttributeError):
                pass


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def assert_memory_stays_flat(work, warm_up_rounds, rounds):
    """Runs work(rounds) after a warm-up and fails if Python objects or the process grew."""
    work(warm_up_rounds)  # caches, free lists and the allocator settle
    gc.collect()
    rss_before = resident_bytes()
    tracemalloc.start()
    try:
        work(rounds)
        gc.collect()
        python_growth, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    rss_growth = resident_bytes() - rss_before
    # One leaked object or text per round would be well above a megabyte.
    assert python_growth < 256 * 1024
    assert rss_growth < 4 * 1024 * 1024


def test_memory_stays_flat_over_many_operations():
    assert_memory_stays_flat(churn, 1000, 10000)


def test_arguments_and_classes_keep_their_reference_counts():
    text = "".join(["ACGT"] * 8)
    number = 2**70 // 2**10
    regions = [Region(1, 2, "A")]
    tag = Tag.Specific_PositionalMismatches
    watched = [
        text,
        number,
        regions,
        regions[0],
        tag,
        Region,
        ContigRegions,
        PrimerCandidate,
        Tag,
        PrimerSpecificityResult,
    ]
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(1000):
        Region(number, number, text)
        ContigRegions(text, regions, number).regions
        PrimerCandidate(text, text, number, number, text, text, number, number).header
        PrimerSpecificityResult(text, number, number, tag, 1.0, text, 2.0, 3.0).tag
        try:
            Region(number, number, regions)
        except TypeError:
            pass
    gc.collect()
    assert [sys.getrefcount(obj) for obj in watched] == before


def test_instances_are_released_with_their_last_reference():
    # Weak references are not supported, so watch the class's own reference count instead: every
    # live instance holds one.
    base = sys.getrefcount(Region)
    regions = [Region(i, i, "A") for i in range(100)]
    assert sys.getrefcount(Region) == base + 100
    del regions
    assert sys.getrefcount(Region) == base


OUT_OF_MEMORY = textwrap.dedent("""
    import resource
    import norvane.kmer_extractor as kx

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    size = 64 << 20
    text = "A" * size
    # Room for the UTF-8 copy that the conversion reads the text through, not for the record's own.
    limit = address_space() + size + (16 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    try:
        kx.Region(0, 0, text)
    except BaseException as error:
        print(type(error).__name__, [base.__name__ for base in type(error).__bases__], error.args)
    else:
        print("no error")
    """)


def test_running_out_of_memory_inside_a_constructor_is_a_memory_error():
    # Running out of memory while copying a text into the native record throws inside native code:
    # the guard at the boundary turns it into the interpreter's MemoryError, never lets it unwind further.
    finished = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.strip() == "MemoryError ['Exception'] ()"


def test_memory_stays_flat_over_many_calls(tmp_path, capfd):
    """Both entry functions, their results read through, and their failures, again and again."""
    from norvane.kmer_extractor import check_specificity, process_seqs

    reference = tmp_path / "reference.fa"
    reference.write_text(">r1\n" + LONG + "\n>r2\nGGGGCCCCAAAATTTT\n")
    comparison = tmp_path / "comparison"
    comparison.mkdir()
    (comparison / "c.fa").write_text(">c\n" + LONG[:40] + "\n")
    args = (str(reference), str(comparison), 8, 2, 0, str(tmp_path / "r.txt"), str(tmp_path / "r.fa"), 1)
    candidates = [PrimerCandidate("c", LONG[:200], 0, 200, "A" * 20, "A" * 20, 0, 199)] * 4

    def calls(rounds):
        for _ in range(rounds):
            for contig in process_seqs(*args):
                for region in contig.regions:
                    region.subsequence
            for result in check_specificity(candidates, str(comparison), 90.0, 3, 2, [1, 3, 3, 3, 3, 3]):
                result.most_similar_target, result.tag
            for failing in (
                lambda: process_seqs(str(tmp_path / "missing.fa"), *args[1:]),
                lambda: check_specificity([1], str(comparison), 90.0, 3, 2, []),
                lambda: check_specificity(candidates, str(tmp_path / "missing"), 90.0, 3, 2, []),
            ):
                try:
                    failing()
                except (OSError, TypeError):
                    pass
            capfd.readouterr()

    assert_memory_stays_flat(calls, 50, 400)
