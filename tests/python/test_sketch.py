"""sketch_genomes: sketches equal to a computation in Python, gzip input, the arguments refused, the
files that cannot be read, and what sketches tell of similar and unrelated genomes."""

import gzip
import os
import random
import threading

import pytest

from conftest import genome_set, random_bases, reverse_complement, run_beside_a_ticker, write_fasta
from norvane.kmer_extractor import sketch_genomes

MASK = 2**64 - 1
DIGITS = str.maketrans("ACGT", "0123")


def splitmix64(state):
    """The published splitmix64 output for a state: add the increment, then mix."""
    z = (state + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def python_sketch(records, k, scale):
    """Every window of k bases of a record, the smaller base-4 number of it and its reverse
    complement hashed, kept when the hash lies below 2^64 / scale."""
    kept = set()
    for sequence in records:
        sequence = sequence.upper()
        for start in range(len(sequence) - k + 1):
            kmer = sequence[start : start + k]
            if set(kmer) <= set("ACGT"):
                code = min(int(kmer.translate(DIGITS), 4), int(reverse_complement(kmer).translate(DIGITS), 4))
                if splitmix64(code) * scale < 2**64:
                    kept.add(splitmix64(code))
    return sorted(kept)


def write_records(path, sequences):
    """A FASTA file of the sequences, named r0, r1, ..."""
    write_fasta(path, *((f"r{i} record {i}", sequence) for i, sequence in enumerate(sequences)))


@pytest.fixture
def pair(tmp_path):
    """Two genomes of a few records: mixed case, N runs, an IUPAC letter, a record shorter than k;
    the second shares most of its sequence with the first, on the other strand."""
    rng = random.Random(3)
    first = [random_bases(3000, 1), random_bases(1500, 2).lower(), "ACGTNNNNACGTRACGTTT", random_bases(20, 3)]
    first[0] = first[0][:1000] + "N" * 50 + first[0][1000:]
    second = [reverse_complement(first[0]), "".join(b if rng.random() > 0.02 else "G" for b in first[1]), "ACGTACG"]
    paths = []
    for name, records in (("first.fa", first), ("second.fa", second)):
        write_records(tmp_path / name, records)
        paths.append(str(tmp_path / name))
    return {"paths": paths, "records": [first, second]}


@pytest.mark.parametrize("k, scale", [(1, 1), (2, 3), (21, 1), (21, 10), (31, 1), (31, 4)])
def test_sketches_equal_the_computation_in_python(pair, k, scale):
    sketches = sketch_genomes(pair["paths"], k=k, scale=scale, num_threads=2)
    assert sketches == [python_sketch(records, k, scale) for records in pair["records"]]
    assert all(type(sketch) is list and all(type(h) is int for h in sketch) for sketch in sketches)


def test_the_defaults_and_gzip_input(pair, tmp_path):
    compressed = tmp_path / "first.fa.gz"
    compressed.write_bytes(gzip.compress(open(pair["paths"][0], "rb").read()))
    named_plain = tmp_path / "first_gzip_data.fa"  # gzip data is read as such whatever the name
    named_plain.write_bytes(compressed.read_bytes())
    sketches = sketch_genomes([pair["paths"][0], str(compressed), str(named_plain)])
    assert sketches[0] == python_sketch(pair["records"][0], 21, 1000)
    assert sketches[1] == sketches[0] and sketches[2] == sketches[0]
    assert sketch_genomes([]) == []


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"k": 0}, ValueError, "k must be from 1 to 31"),
        ({"k": 32}, ValueError, "k must be from 1 to 31"),
        ({"k": -1}, ValueError, "k must be from 1 to 31"),
        ({"k": -(2**70)}, ValueError, "k must be from 1 to 31"),
        ({"scale": 0}, ValueError, "scale must be at least 1"),
        ({"scale": -1000}, ValueError, "scale must be at least 1"),
        ({"k": 21.0}, TypeError, "argument 'k'"),
        ({"scale": "1000"}, TypeError, "argument 'scale'"),
        ({"genome_files": "a.fa"}, TypeError, "Can't extract `str`"),
        ({"genome_files": ["a\0.fa"]}, ValueError, "embedded null character"),
    ],
)
def test_arguments_refused_before_any_file_is_read(tmp_path, arguments, error, message):
    call = {"genome_files": [str(tmp_path / "missing.fa")], **arguments}
    with pytest.raises(error, match=message):
        sketch_genomes(**call)


def test_the_first_file_that_cannot_be_read_fails_the_call(pair, tmp_path):
    fifo = tmp_path / "pipe.fa"
    os.mkfifo(fifo)
    missing = tmp_path / "missing.fa"
    broken = tmp_path / "broken.fa.gz"
    broken.write_bytes(gzip.compress(b">b\n" + b"ACGT" * 5000)[:-20])
    good = pair["paths"][0]
    cases = [
        ([good, str(missing), str(fifo)], "No such file or directory (os error 2)", missing),
        ([good, str(fifo), str(missing)], "not a regular file", fifo),
        ([str(broken), good, str(missing)], "truncated gzip data", broken),
    ]
    for files, text, culprit in cases:
        outcome = {}

        def call(files=files):
            try:
                sketch_genomes(files, num_threads=2)
            except OSError as error:
                outcome["error"] = error

        worker = threading.Thread(target=call)
        worker.start()
        worker.join(timeout=30)
        assert not worker.is_alive(), "a FIFO blocked the call"
        error = outcome["error"]
        assert type(error) is OSError and error.args == (text,)
        assert str(culprit) in " ".join(error.__notes__)


def containment(a, b):
    """The share of a's sketch that b's holds."""
    return len(set(a) & set(b)) / len(a)


def test_similar_genomes_share_most_of_their_sketch(tmp_path):
    """A genome and a copy with one substitution in 500 bases, cut into contigs and one of them
    reverse-complemented, share about 0.998^21 = 96% of their 21-mers; an unrelated genome none."""
    rng = random.Random(8)
    genome = random_bases(100_000, 9)
    copy = "".join(rng.choice("ACGT".replace(b, "")) if rng.random() < 0.002 else b for b in genome)
    contigs = [copy[:30_000], reverse_complement(copy[30_000:70_000]), copy[70_000:]]
    files = {"genome": [genome], "copy": contigs, "unrelated": [random_bases(100_000, 10)]}
    for name, records in files.items():
        write_records(tmp_path / f"{name}.fa", records)
    genome_sketch, copy_sketch, unrelated_sketch = sketch_genomes(
        [str(tmp_path / f"{name}.fa") for name in files], scale=50, num_threads=2
    )
    assert 1700 < len(genome_sketch) < 2300  # 1/50 of 99,980 k-mers
    assert 0.9 < containment(genome_sketch, copy_sketch) < 0.99
    assert containment(genome_sketch, unrelated_sketch) < 0.005


def test_real_genomes_of_one_species_share_more_than_of_another():
    """Two S. aureus strains against each other and against H. pylori, at the default settings; the
    call lets other Python threads run while it works."""
    sa, hp = genome_set("saureus"), genome_set("hpylori")
    saureus = sorted((sa / "comparison").iterdir())[:2]
    hpylori = next((hp / "reference").iterdir())
    files = [str(next((sa / "reference").iterdir())), *map(str, saureus), str(hpylori)]
    sketches, _seconds, ticks = run_beside_a_ticker(lambda: sketch_genomes(files, num_threads=2))
    reference, *strains, other_species = sketches
    assert 2000 < len(reference) < 3500  # about 2.8 million distinct 21-mers, 1 in 1,000 kept
    for strain in strains:
        assert containment(reference, strain) > 0.7
    assert containment(reference, other_species) < 0.01
    assert ticks > 5, "the ticker thread did not run while sketch_genomes worked"
