"""DNA text for the tests, the oracles and the benchmarks that borrow them: reverse complements,
random bases, and FASTA files written and read. Free of pytest, so that a benchmark can import it."""

import gzip
import pathlib
import random

# A, C, G, T and the IUPAC codes, each to the code of its bases' complements.
_COMPLEMENT = str.maketrans("ACGTRYSWKMBDHVNacgtryswkmbdhvn", "TGCAYRSWMKVHDBNtgcayrswmkvhdbn")


def reverse_complement(text):
    return text.translate(_COMPLEMENT)[::-1]


def random_bases(length, seed):
    """`length` random bases of A, C, G and T; `seed` is a number, or a random.Random whose stream
    goes on."""
    rng = seed if isinstance(seed, random.Random) else random.Random(seed)
    return "".join(rng.choice("ACGT") for _ in range(length))


def write_fasta(path, *records):
    """Writes the (header, sequence) records to path, each sequence on one line; returns the path."""
    path = pathlib.Path(path)
    path.write_text("".join(f">{header}\n{sequence}\n" for header, sequence in records))
    return path


def read_fasta(path):
    """The (header, sequence) records of a FASTA file, plain or gzip-compressed."""
    raw = pathlib.Path(path).read_bytes()
    text = (gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw).decode()
    records = []
    for line in text.splitlines():
        if line.startswith(">"):
            records.append([line[1:], []])
        elif records:
            records[-1][1].append(line.strip())
    return [(header, "".join(parts)) for header, parts in records]
