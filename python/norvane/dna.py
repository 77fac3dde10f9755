"""DNA letters as users write them: A, C, G, T and the IUPAC codes, each standing for a set of bases,
and their complements."""

from __future__ import annotations

_COMPLEMENT = str.maketrans("ACGTRYKMBVDHSWNacgtrykmbvdhswn", "TGCAYRMKVBHDSWNtgcayrmkvbhdswn")
# The bases each letter stands for: A, C, G, T and the IUPAC codes.
IUPAC_BASES = {
    "A": "A",
    "C": "C",
    "G": "G",
    "T": "T",
    "R": "AG",
    "Y": "CT",
    "S": "CG",
    "W": "AT",
    "K": "GT",
    "M": "AC",
    "B": "CGT",
    "D": "AGT",
    "H": "ACT",
    "V": "ACG",
    "N": "ACGT",
}


def reverse_complement(sequence: str) -> str:
    """The reverse complement of A, C, G, T and the IUPAC codes (either case); other letters stay
    as they are."""
    return sequence.translate(_COMPLEMENT)[::-1]
