"""The data of a design: regions and their statuses, primer pairs, what the specificity check
found for a window or an amplicon, and the outcome of a run. The design loop (design.py) fills it
in, the engine (engine.py) turns native results into it, and the tables and the report read it."""

from __future__ import annotations

import enum
import functools
from dataclasses import dataclass, field

from .binding import product_tm
from .kmer_extractor import PcrProduct
from .products import Product, product_mismatches

# A hairpin or dimer that melts above this (degrees Celsius) may compete with the primer binding its
# site: the pair is flagged, not dropped.
STRUCTURE_TM_LIMIT = 45.0


class _Text(str, enum.Enum):
    """An enumeration whose members are their text wherever they are written."""

    def __str__(self) -> str:
        return str(self.value)

    def __format__(self, spec: str) -> str:
        return format(str(self.value), spec)


class RegionStatus(_Text):
    """How far a region went, in the order the report lists them."""

    DESIGNED = "designed"
    NO_PAIR = "no pair"
    NOT_NEEDED = "kept, not needed"  # divergent, but enough pairs were found before it was reached
    SCREENED_OUT = "screened out"  # every screened window has a copy at the similarity threshold or more
    TOO_SHORT = "too short"
    NOT_REACHED = "not reached"
    BEYOND_LIMIT = "beyond --max-regions"


class CheckTag(_Text):
    """The specificity check's verdict on a window or an amplicon, named as the native tags."""

    LOW_SIMILARITY = "Specific_LowGlobalSim"  # no copy at or above the similarity threshold
    AMPLIFIES = "NonSpecific_Amplification"
    POSITIONAL_MISMATCHES = "Specific_PositionalMismatches"  # a copy, but its primer sites differ

    @property
    def specific(self) -> bool:
        return self is not CheckTag.AMPLIFIES


@dataclass(frozen=True)
class Candidate:
    """A stretch to check against the excluded genomes, with the primers at its ends: a screening
    window, a designed amplicon, or a row of a candidates file."""

    name: str
    sequence: str
    left: str
    right: str
    left_offset: int = 0  # where the left primer's site starts in sequence
    right_offset: int | None = None  # where the right primer's site starts; None: it ends the sequence
    start: int = 0  # where the sequence starts on its contig


@dataclass(frozen=True)
class CheckFinding:
    """What the specificity check found for a candidate. None stands for "no copy within the search
    limit" (similarity) and "no copy to compare the primers with" (the penalties)."""

    tag: CheckTag
    similarity: float | None
    closest: str  # the genome record holding the most similar copy; empty when none
    left_penalty: float | None
    right_penalty: float | None


@dataclass(frozen=True)
class GenomeSets:
    """The genomes a design searches, each in the set it belongs to (paths as the native calls name
    them, in search order), and how many of the targets must give a pair's designed product. Built
    once, after region discovery, without the files it could not read: every later stage leaves the
    same ones out."""

    excluded: tuple[str, ...] = ()  # no pair may amplify them: the neighbours, then those of --exclude
    targets: tuple[str, ...] = ()  # the target group, the reference among them; none for a single reference
    included: tuple[str, ...] = ()  # each must give the designed product (--include)
    required: int = 0  # how many targets must give the designed product; 0 without a target group
    # A single reference (not among the targets), searched for the other products a pair gives there.
    reference: str = ""
    # No pair or probe may give a product in them (--background, the host); searched by the PCR only.
    background: tuple[str, ...] = ()

    @property
    def on_target(self) -> list[str]:
        """The genomes where a pair should give its designed product and nothing else: the targets
        (or the single reference), then the inclusion genomes."""
        return [*self.targets, *([self.reference] if self.reference else []), *self.included]

    @property
    def searched(self) -> list[str]:
        """Every genome the in-silico PCR reads, in the order it reads them."""
        return [*self.excluded, *self.on_target, *self.background]

    def set_of(self, genome: str) -> str | None:
        """ "excluded", "target", "included" or "background", as the tables name the sets (the single
        reference is a target); None for another file."""
        return self._sets.get(genome)

    @functools.cached_property
    def _sets(self) -> dict[str, str]:
        return {
            **{path: "background" for path in self.background},
            **{path: "excluded" for path in self.excluded},
            **{path: "included" for path in self.included},
            **{path: "target" for path in [*self.targets, *([self.reference] if self.reference else [])]},
        }


@dataclass(eq=False)
class Region:
    contig: str
    contig_index: int
    number: int  # 1-based within its contig, as in regions.fa
    start: int
    end: int
    sequence: str
    status: RegionStatus = RegionStatus.NOT_REACHED
    similarity: float | None = None  # of its most divergent window; None: no copy within the limit
    closest: str = ""
    windows: list[tuple[int, int]] = field(default_factory=list)  # screened, region-relative
    divergent: list[tuple[int, int]] = field(default_factory=list)
    note: str = ""
    no_probe: bool = False  # no pair, for want of a probe between the primers primer3 offered
    contig_label: str = ""  # the contig's part of short names (tables.contig_labels); empty: its id

    @property
    def name(self) -> str:
        return f"{self.contig}_region_{self.number}"

    @property
    def short_name(self) -> str:
        """Its name for a reader and an order form: `N315_r12` for the 12th region of N315.fasta."""
        return f"{self.contig_label or self.contig}_r{self.number}"

    @property
    def length(self) -> int:
        return self.end - self.start


@dataclass(eq=False)
class PrimerPair:
    id: str  # its region's name and its number there: `contig_region_12_pair_1`
    region: Region
    left: str
    right: str
    left_start: int  # reference coordinates, 0-based half-open, forward strand
    left_end: int
    right_start: int  # the right primer's site: its reverse complement on the forward strand
    right_end: int
    left_tm: float
    right_tm: float
    left_gc: float
    right_gc: float
    penalty: float  # primer3's pair penalty
    amplicon: str
    # The probe, when one was designed: its sequence on the forward strand and its site.
    probe: str = ""
    probe_start: int = 0
    probe_end: int = 0
    probe_tm: float = 0.0
    probe_gc: float = 0.0
    # Melting temperatures (Celsius) of secondary structures, primer3's thermodynamic model; 0.0 when
    # it finds none.
    left_hairpin_tm: float = 0.0
    right_hairpin_tm: float = 0.0
    left_homodimer_tm: float = 0.0
    right_homodimer_tm: float = 0.0
    heterodimer_tm: float = 0.0
    check: CheckFinding | None = None  # what the specificity check found for the amplicon
    # The in-silico PCR: every product in an excluded genome, in a target or inclusion genome (the
    # single reference's too), and in a background genome (the probe's with either primer among them).
    off_target_products: list[PcrProduct] = field(default_factory=list)
    inclusion_products: list[PcrProduct] = field(default_factory=list)
    background_products: list[Product] = field(default_factory=list)
    probe_products: list[PcrProduct] = field(default_factory=list)  # probe to right primer, on target
    # The products in target and inclusion genomes besides one designed product per genome.
    secondary_products: list[PcrProduct] = field(default_factory=list)
    missing_in: list[str] = field(default_factory=list)  # why each inclusion genome without the product lacks it
    inclusion_notes: list[str] = field(default_factory=list)  # inclusion and target products of another size
    # The target group: the targets giving the designed product, and why each other one does not.
    targets_hit: list[str] = field(default_factory=list)
    missed_targets: list[str] = field(default_factory=list)
    targets_required: int = 0
    name: str = ""  # the short name of its oligos, `N315_r12_p1` (see numbered)

    def numbered(self, number: int) -> None:
        """Makes it the region's pair `number`: its id, and its short name, unique in a design since
        the region's is and the name ends in `_p` and digits."""
        self.id = f"{self.region.name}_pair_{number}"
        self.name = f"{self.region.short_name}_p{number}"

    @property
    def start(self) -> int:
        return self.left_start

    @property
    def end(self) -> int:
        return self.right_end

    @property
    def product_size(self) -> int:
        return self.right_end - self.left_start

    @property
    def specific(self) -> bool:
        return (
            self.check is not None
            and self.check.tag.specific
            and not self.off_target_products
            and not self.background_products
        )

    # What the check found, as the tables and the report show it.
    @property
    def tag(self) -> CheckTag | None:
        return None if self.check is None else self.check.tag

    @property
    def similarity(self) -> float | None:
        return None if self.check is None else self.check.similarity

    @property
    def closest(self) -> str:
        return "" if self.check is None else self.check.closest

    @property
    def left_penalty(self) -> float | None:
        return None if self.check is None else self.check.left_penalty

    @property
    def right_penalty(self) -> float | None:
        return None if self.check is None else self.check.right_penalty

    @property
    def inclusive(self) -> bool:
        """Every inclusion genome and the quorum of the targets give the designed product."""
        return not self.missing_in and len(self.targets_hit) >= self.targets_required

    @property
    def single_product(self) -> bool:
        """No target or inclusion genome gives a product besides the designed one."""
        return not self.secondary_products

    @property
    def passes(self) -> bool:
        """Specific and inclusive: the pair a design looks for."""
        return self.specific and self.inclusive

    @property
    def structure_flags(self) -> list[str]:
        """The secondary structures that melt above STRUCTURE_TM_LIMIT, as "left hairpin 47.1 C"."""
        structures = [
            ("left hairpin", self.left_hairpin_tm),
            ("right hairpin", self.right_hairpin_tm),
            ("left homodimer", self.left_homodimer_tm),
            ("right homodimer", self.right_homodimer_tm),
            ("heterodimer", self.heterodimer_tm),
        ]
        return [f"{name} {tm:.1f} C" for name, tm in structures if tm > STRUCTURE_TM_LIMIT]

    @property
    def unwanted_products(self) -> list[Product]:
        """The products in excluded genomes, then those in background genomes."""
        return [*self.off_target_products, *self.background_products]

    def oligo(self, name: str) -> str:
        """The sequence of the pair's oligo of that name: "left", "right" or "probe"."""
        return {"left": self.left, "right": self.right, "probe": self.probe}[name]

    @property
    def off_target_tm(self) -> float | None:
        """The highest binding temperature of any excluded or background product (see
        binding.product_tm); None without such a product."""
        tms = [tm for p in self.unwanted_products if (tm := product_tm(p, self.oligo)) is not None]
        return max(tms, default=None)

    @property
    def flags(self) -> list[str]:
        """What a lab should know before ordering the pair: the structure flags, then its secondary
        products in target and inclusion genomes."""
        secondary = self.secondary_products
        if not secondary:
            return self.structure_flags
        genomes = len({p.file for p in secondary})
        return [*self.structure_flags, f"{len(secondary)} secondary product(s) in {genomes} target/inclusion genome(s)"]

    @property
    def closest_off_target(self) -> Product | None:
        """The excluded or background product with the fewest mismatches (the first in search order
        among equals)."""
        return min(self.unwanted_products, key=product_mismatches, default=None)

    @property
    def margin(self) -> int | None:
        """The fewest mismatches, both primers together, of any excluded or background product; None
        when no such genome gives a product under the primer rule."""
        closest = self.closest_off_target
        return None if closest is None else product_mismatches(closest)


def margin_text(margin: int | None) -> str:
    return "none within the rule" if margin is None else str(margin)
