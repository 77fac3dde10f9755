"""Type information for the native module norvane.kmer_extractor."""

from collections.abc import Callable, Sequence
from typing import ClassVar, Literal, SupportsFloat, SupportsIndex, final

__all__ = [
    "Region",
    "ContigRegions",
    "PrimerCandidate",
    "PrimerSpecificityTag",
    "PrimerSpecificityResult",
    "PcrPair",
    "PcrProduct",
    "process_seqs",
    "check_specificity",
    "find_pcr_products",
    "sketch_genomes",
]

# Integers are taken from anything with __index__ (bool included); numbers from anything the
# interpreter converts to float.
_Number = SupportsFloat | SupportsIndex

@final
class Region:
    """A struct representing a genomic region."""

    def __new__(cls, start: SupportsIndex, end: SupportsIndex, subsequence: str) -> Region: ...
    @property
    def start(self) -> int: ...
    @start.setter
    def start(self, value: SupportsIndex) -> None: ...
    @property
    def end(self) -> int: ...
    @end.setter
    def end(self, value: SupportsIndex) -> None: ...
    @property
    def subsequence(self) -> str:
        """The extracted subsequence for this region (avoids storing the full contig)."""

    @subsequence.setter
    def subsequence(self, value: str) -> None: ...

@final
class ContigRegions:
    """A struct collecting all exclusive regions found in a contig."""

    def __new__(cls, header: str, regions: Sequence[Region], sequence_length: SupportsIndex) -> ContigRegions: ...
    @property
    def header(self) -> str: ...
    @header.setter
    def header(self, value: str) -> None: ...
    # A new list of copies on every read: assign a whole sequence to change the stored regions.
    @property
    def regions(self) -> list[Region]: ...
    @regions.setter
    def regions(self, value: Sequence[Region]) -> None: ...
    @property
    def sequence_length(self) -> int:
        """Full length of the original contig sequence (for visualization)."""

    @sequence_length.setter
    def sequence_length(self, value: SupportsIndex) -> None: ...

@final
class PrimerCandidate:
    """A struct representing a candidate region for primer design.

    This struct holds information about a specific genomic region and the primers
    designed for it, which will be evaluated for specificity.
    """

    def __new__(
        cls,
        header: str,
        region_sequence: str,
        start: SupportsIndex,
        end: SupportsIndex,
        left_primer_seq: str,
        right_primer_seq: str,
        left_primer_offset: SupportsIndex,
        right_primer_offset: SupportsIndex,
    ) -> PrimerCandidate: ...
    @property
    def header(self) -> str: ...
    @header.setter
    def header(self, value: str) -> None: ...
    @property
    def region_sequence(self) -> str: ...
    @region_sequence.setter
    def region_sequence(self, value: str) -> None: ...
    @property
    def start(self) -> int: ...
    @start.setter
    def start(self, value: SupportsIndex) -> None: ...
    @property
    def end(self) -> int: ...
    @end.setter
    def end(self, value: SupportsIndex) -> None: ...
    @property
    def left_primer_seq(self) -> str: ...
    @left_primer_seq.setter
    def left_primer_seq(self, value: str) -> None: ...
    @property
    def right_primer_seq(self) -> str: ...
    @right_primer_seq.setter
    def right_primer_seq(self, value: str) -> None: ...
    @property
    def left_primer_offset(self) -> int: ...
    @left_primer_offset.setter
    def left_primer_offset(self, value: SupportsIndex) -> None: ...
    @property
    def right_primer_offset(self) -> int: ...
    @right_primer_offset.setter
    def right_primer_offset(self, value: SupportsIndex) -> None: ...

@final
class PrimerSpecificityTag:
    """Tag indicating primer specificity classification"""

    # The only instances besides those read from results; the class cannot be called.
    Specific_LowGlobalSim: ClassVar[PrimerSpecificityTag]
    NonSpecific_Amplification: ClassVar[PrimerSpecificityTag]
    Specific_PositionalMismatches: ClassVar[PrimerSpecificityTag]
    def __int__(self) -> int: ...

@final
class PrimerSpecificityResult:
    """Result of primer specificity analysis for a single region."""

    def __new__(
        cls,
        region_header: str,
        region_start: SupportsIndex,
        region_end: SupportsIndex,
        tag: PrimerSpecificityTag,
        max_similarity: _Number,
        most_similar_target: str,
        left_primer_penalty: _Number,
        right_primer_penalty: _Number,
    ) -> PrimerSpecificityResult: ...
    @property
    def region_header(self) -> str:
        """The header of the region being tested."""

    @region_header.setter
    def region_header(self, value: str) -> None: ...
    @property
    def region_start(self) -> int:
        """start position of the region."""

    @region_start.setter
    def region_start(self, value: SupportsIndex) -> None: ...
    @property
    def region_end(self) -> int:
        """End position of the region."""

    @region_end.setter
    def region_end(self, value: SupportsIndex) -> None: ...
    @property
    def tag(self) -> PrimerSpecificityTag:
        """The specificity classification tag."""

    @property
    def max_similarity(self) -> float:
        """The maximum similarity percentage found in the database."""

    @max_similarity.setter
    def max_similarity(self, value: _Number) -> None: ...
    @property
    def most_similar_target(self) -> str:
        """The header of the target sequence with the highest similarity."""

    @most_similar_target.setter
    def most_similar_target(self, value: str) -> None: ...
    @property
    def left_primer_penalty(self) -> float:
        """Weighted positional penalty score for the LEFT primer at the best off-target.
        0 = perfect binding (non-specific). Higher = more mismatches protecting specificity."""

    @left_primer_penalty.setter
    def left_primer_penalty(self, value: _Number) -> None: ...
    @property
    def right_primer_penalty(self) -> float:
        """Weighted positional penalty score for the RIGHT primer at the best off-target.
        0 = perfect binding (non-specific). Higher = more mismatches protecting specificity."""

    @right_primer_penalty.setter
    def right_primer_penalty(self, value: _Number) -> None: ...

@final
class PcrPair:
    """A primer pair to search for: both primers 5'->3', A, C, G, T and the IUPAC codes, in either case."""

    def __new__(cls, id: str, left_primer: str, right_primer: str) -> PcrPair: ...
    @property
    def id(self) -> str:
        """The pair's name."""

    @id.setter
    def id(self, value: str) -> None: ...
    @property
    def left_primer(self) -> str:
        """The left (forward) primer, 5'->3'."""

    @left_primer.setter
    def left_primer(self, value: str) -> None: ...
    @property
    def right_primer(self) -> str:
        """The right (reverse) primer, 5'->3'."""

    @right_primer.setter
    def right_primer(self, value: str) -> None: ...

@final
class PcrProduct:
    """A product of a primer pair: the stretch [start, end) of a record's forward strand (0-based,
    half-open) between the forward primer's site at start and the reverse primer's site ending at
    end. Each primer's mismatches are its distances from the primer's 3' end (0: the 3'-terminal
    base), in increasing order, and its site is given as the genome's bases that the primer reads
    there 5'->3', upper-cased: a site without mismatches reads the primer itself."""

    def __new__(
        cls,
        pair_index: SupportsIndex,
        file: str,
        record_index: SupportsIndex,
        record: str,
        start: SupportsIndex,
        end: SupportsIndex,
        forward_primer: Literal["left", "right"],
        forward_mismatches: Sequence[SupportsIndex],
        reverse_primer: Literal["left", "right"],
        reverse_mismatches: Sequence[SupportsIndex],
        forward_site: str,
        reverse_site: str,
    ) -> PcrProduct: ...
    @property
    def pair_index(self) -> int:
        """Index of the pair in the list searched."""

    @property
    def file(self) -> str:
        """The genome file, as its path was given."""

    @property
    def record_index(self) -> int:
        """The record's index in its file, from 0."""

    @property
    def record(self) -> str:
        """The record's header."""

    @property
    def start(self) -> int:
        """Start on the record's forward strand, 0-based."""

    @property
    def end(self) -> int:
        """End on the record's forward strand, exclusive."""

    @property
    def forward_primer(self) -> Literal["left", "right"]:
        """'left' or 'right': the primer whose site lies at start, on the forward strand."""

    @property
    def forward_mismatches(self) -> tuple[int, ...]:
        """The forward primer's mismatches, as distances from its 3' end."""

    @property
    def reverse_primer(self) -> Literal["left", "right"]:
        """'left' or 'right': the primer whose site ends at end, on the reverse strand."""

    @property
    def reverse_mismatches(self) -> tuple[int, ...]:
        """The reverse primer's mismatches, as distances from its 3' end."""

    @property
    def forward_site(self) -> str:
        """The forward primer's site, 5'->3' as on the forward strand; upper case, N and other letters kept."""

    @property
    def reverse_site(self) -> str:
        """The reverse primer's site, 5'->3': the reverse complement there (IUPAC codes too); upper case, N and
        other bytes kept."""

def process_seqs(
    reference_path: str,
    sequences_dir: str,
    k: SupportsIndex,
    num_threads: SupportsIndex,
    min_region_length: SupportsIndex,
    regions_output_path: str,
    fasta_output_path: str,
    max_abundance: SupportsIndex,
    *,
    both_strands: bool = False,
    read_gzip: bool = False,
    include_dir: str | None = None,
    include_quorum: _Number = 1.0,
    on_file_error: Callable[[str, str], object] | None = None,
) -> list[ContigRegions]:
    """Python-exposed function to find regions with exclusive k-mers."""

def check_specificity(
    candidates: Sequence[PrimerCandidate],
    sequences_dir: str,
    similarity_threshold: _Number,
    local_mismatch_threshold: SupportsIndex,
    num_threads: SupportsIndex,
    penalty_array: Sequence[_Number],
    *,
    read_gzip: bool = False,
    more_files: Sequence[str] = (),
    skip_files: Sequence[str] = (),
) -> list[PrimerSpecificityResult]:
    """Python-exposed function to check primer specificity."""

def find_pcr_products(
    pairs: Sequence[PcrPair],
    genome_files: Sequence[str],
    *,
    max_mismatches: SupportsIndex = 3,
    perfect_3prime: SupportsIndex = 2,
    max_product: SupportsIndex = 3000,
    num_threads: SupportsIndex = 0,
) -> list[PcrProduct]:
    """Python-exposed function to find the PCR products of primer pairs in genomes."""

def sketch_genomes(
    genome_files: Sequence[str],
    *,
    k: SupportsIndex = 21,
    scale: SupportsIndex = 1000,
    num_threads: SupportsIndex = 0,
) -> list[list[int]]:
    """Python-exposed function to sketch the k-mers of genome files."""
