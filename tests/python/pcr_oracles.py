"""In-silico PCR by two independent programs, exonerate's ipcress and EMBOSS primersearch, brought
to the products of norvane's rule, and the rule itself in plain Python (slow, for small inputs).

What the programs do (exonerate 2.4.0 and EMBOSS 6.6.0 as Debian ships them, found by running them
on hand-made FASTA files):

ipcress
  - Input: an experiment file, one pair per line, `ID PRIMER_A PRIMER_B MIN_PRODUCT MAX_PRODUCT`;
    the size range holds both bounds. Genomes: `--sequence FILE FILE ...` (one option followed by
    every file; files given as further positional arguments are refused, status 1). gzip files are
    read as holding nothing: status 0, no product, no message.
  - `--mismatch N`: up to N substitutions in each primer on its own (not in the pair); no
    insertions or deletions. The count is reported for each primer.
  - A site is found through its primer's 5'-most `--seed` bases (default 12), looked up among the
    words within N substitutions over A, C, G, T. A site with any other letter (N, IUPAC codes, in
    either case) in that stretch is never found; elsewhere in the site such a letter is one
    mismatch. X or '-' in a record ends the run (status 1) after the earlier records' products.
    Lower-case bases match.
  - Output with `--pretty false`: `ipcress: NAME:filter(unmasked) ID LENGTH P POS MM P POS MM TYPE`.
    NAME is the first word of the header (records of several files are not told apart). The
    first (P, POS, MM) is the primer on the forward strand, the second the one on the reverse
    strand; POS is the 0-based start of the site on the forward strand; LENGTH is the reverse
    site's end minus the forward site's start. TYPE is `forward` (A forward, B reverse), `revcomp`
    (B forward, A reverse), `single_A` or `single_B`.
  - Every combination of sites in a record is reported, overlapping sites included, whenever
    LENGTH is at least the seed length: also when the reverse site starts left of the forward
    site or ends inside it.
  - Primers may hold IUPAC codes: among the 5'-most `--seed` bases a code matches each base it
    stands for; further 3' the letters are compared as they are, so a code there is one mismatch
    against any base (and a primer's N matches a genome's N).
  - `--memory MB` (default 32) caps the automaton; with more experiments than fit, the genomes
    are scanned again for each batch (100 pairs of 20-mers at 3 mismatches: 9 batches at 32 MB).

primersearch
  - Input: a pairs file, `ID FORWARD REVERSE` per line; `-seqall` takes one file (any number of
    records) or `@LIST`, a file naming one genome file per line. gzip files are refused (status 1).
  - `-mismatchpercent P`: a primer of length L takes up to floor(L * P / 100) substitutions,
    each primer on its own; no insertions or deletions. Any base that differs, N and IUPAC codes
    included, is one mismatch. Lower-case bases match. A primer's IUPAC code matches each base
    it stands for, and also a genome's N; it prints the code as the letters it matches ([GAR] for
    R, ? for N). Sites of such primers go missing, though: with 17 % an 18-base primer with two
    codes did not bind a site of 3 substitutions.
  - Only products of the pair's two primers, in both orders (FORWARD on the forward strand with
    REVERSE on the reverse strand, and the other way round); no single-primer products. A pair of
    one primer twice gives its single-primer products, each one twice.
  - No size limit: every forward site with every reverse site whose end lies right of the forward
    site's start, overlapping sites included (also a reverse site starting left of the forward one).
  - Output: per pair `Primer name ID`, then per product `Amplimer n`, `Sequence: NAME` (for an NCBI
    header `gi|N|ref|ACCESSION|`, NAME is the accession), the rest of the header on a line of its
    own, `PRIMER hits forward strand at POS with M mismatches` (POS: 1-based start), `PRIMER hits
    reverse strand at [Q] with M mismatches` (Q counts from the record's end: the reverse site ends
    at 0-based LEN - Q + 1, exclusive) and `Amplimer length: N bp`. Records of several files are told
    apart by NAME only.

The functions below run each program and keep exactly norvane's products: the reverse site must
start at or after the forward site's start and end at or after its end, the product must not
exceed max_product, and each primer's substitutions (counted here from the genome text, with every
letter other than the bases the primer's letter stands for a mismatch, a genome's N included) must
not exceed max_mismatches. Both programs find a superset of the sites: ipcress is given one more
mismatch for each code beyond a primer's seed. Where a program cannot give every product, the
restriction is a parameter or an error, never a silent gap:
  - gzip genome files are refused (ValueError): give the plain files;
  - record names (first word of the header) must be unique over the files of one call;
  - the two primers of a pair must differ and hold only A, C, G, T, or for ipcress also the
    IUPAC codes; for ipcress they must be at least IPCRESS_SEED bases long;
  - ipcress_products refuses genomes with letters other than A, C, G, T unless
    allow_ambiguous_bases=True, in which case sites with such a letter near a primer's 5' end are
    missing (see above), and seen_by_ipcress() trims any other product set the same way;
  - primersearch_products(single_primer=True) adds the pairs (left, left) and (right, right) to
    get the single-primer products (three times the work); with False it returns the two-primer
    products only, and two_primer_products() trims any other product set the same way.

A product is the tuple (pair_id, file, record, start, end, forward_role, reverse_role,
forward_mismatch_distances, reverse_mismatch_distances): record is the first word of the header,
start and end 0-based half-open, roles 'left' or 'right', distances counted from the primer's 3'
end (0 = 3'-terminal base), ascending.
"""

import gzip
import math
import os
import random
import re
import subprocess
import tempfile
from collections import defaultdict
from typing import NamedTuple

from sequences import random_bases, reverse_complement, write_fasta

IPCRESS_SEED = 12
IPCRESS_MEMORY_MB = 512  # room for 100 pairs of 20-mers at 3 mismatches in one scan


class Product(NamedTuple):
    pair_id: str
    file: str
    record: str
    start: int
    end: int
    forward_role: str
    reverse_role: str
    forward_mismatches: tuple
    reverse_mismatches: tuple


class Hit(NamedTuple):
    """A product as a program reports it, before the rule is applied. reverse_end counts from the
    record's start, or (primersearch) 1-based from its end when from_record_end is set."""

    pair_index: int
    record: str
    forward_role: str
    forward_start: int
    reverse_role: str
    reverse_end: int
    from_record_end: bool = False


# ---- Genome text

# The bases each primer letter stands for: A, C, G, T and the IUPAC codes.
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


def _differs(genome_letter, primer_letter):
    """Whether an upper-case genome letter is a mismatch against a primer letter: anything but a
    base the letter stands for, so a genome's N is one whatever the primer holds."""
    return genome_letter not in IUPAC_BASES[primer_letter]


def is_gzip(path):
    with open(path, "rb") as file:
        return file.read(2) == b"\x1f\x8b"


def read_records(path):
    """Yields (name, sequence) for each record of a FASTA file, plain or gzip; name is the
    header's first word."""
    name, lines = None, []
    with (gzip.open if is_gzip(path) else open)(path, "rt") as file:
        for line in file:
            if line.startswith(">"):
                if name is not None:
                    yield name, "".join(lines)
                words = line[1:].split()
                name, lines = (words[0] if words else ""), []
            elif name is not None:
                lines.append(line.strip())
    if name is not None:
        yield name, "".join(lines)


def forward_distances(text, start, primer):
    """Distances from the 3' end of the primer's substitutions on the forward site at start."""
    length = len(primer)
    site = text[start : start + length].upper()
    return tuple(sorted(length - 1 - i for i, (a, b) in enumerate(zip(site, primer)) if _differs(a, b)))


def reverse_distances(text, start, primer):
    """The same for the reverse site at start: the primer's 3' end pairs with the leftmost base."""
    site = text[start : start + len(primer)].upper()
    return tuple(i for i, (a, b) in enumerate(zip(site, reverse_complement(primer))) if _differs(a, b))


def _check_inputs(pairs, genome_files, letters, shortest=1):
    for pair_id, left, right in pairs:
        for primer in (left, right):
            if len(primer) < shortest or set(primer) - set(letters):
                raise ValueError(f"pair {pair_id}: primer {primer!r} must be >= {shortest} bases of {letters}")
        if left == right:
            raise ValueError(f"pair {pair_id}: left and right are one primer; their roles could not be told apart")
    for path in genome_files:
        if is_gzip(path):
            raise ValueError(
                f"{path} is gzip-compressed: neither ipcress nor primersearch reads it; give the plain file"
            )


# ---- The rule


def _product(
    pair, path, record, text, forward_role, forward_start, reverse_role, reverse_start, max_mismatches, max_product
):
    """The product of a forward and a reverse site under norvane's rule, or None."""
    pair_id, left, right = pair
    forward_primer = left if forward_role == "left" else right
    reverse_primer = left if reverse_role == "left" else right
    forward_end = forward_start + len(forward_primer)
    reverse_end = reverse_start + len(reverse_primer)
    if reverse_start < forward_start or reverse_end < forward_end or reverse_end - forward_start > max_product:
        return None
    if forward_start < 0 or reverse_end > len(text):
        raise ValueError(f"{path} {record}: a reported site lies outside the record")
    forward = forward_distances(text, forward_start, forward_primer)
    reverse = reverse_distances(text, reverse_start, reverse_primer)
    if len(forward) > max_mismatches or len(reverse) > max_mismatches:
        return None
    return Product(pair_id, path, record, forward_start, reverse_end, forward_role, reverse_role, forward, reverse)


def normalize(hits, pairs, genome_files, max_mismatches, max_product):
    """Turns the hits of one run over genome_files into norvane's products. Reads each file once;
    record names must be unique over the files, as the programs name records only so."""
    by_record = defaultdict(list)
    for hit in hits:
        by_record[hit.record].append(hit)
    products, seen = set(), {}
    for path in genome_files:
        for record, text in read_records(path):
            if record in seen:
                raise ValueError(
                    f"record {record!r} is in {seen[record]} and {path}: the programs cannot tell them apart"
                )
            seen[record] = path
            # primersearch names a record with an NCBI header (gi|N|ref|ACCESSION|) by its accession.
            accession = re.fullmatch(r"gi\|\d+\|\w+\|([^|]+)\|", record)
            hits = by_record.pop(record, []) + (by_record.pop(accession[1], []) if accession else [])
            for hit in hits:
                pair = pairs[hit.pair_index]
                reverse_primer = pair[1] if hit.reverse_role == "left" else pair[2]
                end = len(text) - hit.reverse_end + 1 if hit.from_record_end else hit.reverse_end
                product = _product(
                    pair,
                    path,
                    record,
                    text,
                    hit.forward_role,
                    hit.forward_start,
                    hit.reverse_role,
                    end - len(reverse_primer),
                    max_mismatches,
                    max_product,
                )
                if product is not None:
                    products.add(product)
    if by_record:
        raise ValueError(f"products reported on records not in the files: {sorted(by_record)[:5]}")
    return products


def reference_products(pairs, genome_files, max_mismatches, max_product):
    """norvane's rule by brute force: every site of every primer on both strands, every
    combination of the four role pairs."""
    pairs = [(pair_id, left.upper(), right.upper()) for pair_id, left, right in pairs]
    products = set()
    for path in map(str, genome_files):
        for record, text in read_records(path):
            upper = text.upper()
            for pair in pairs:
                sites = {}
                for role, primer in (("left", pair[1]), ("right", pair[2])):
                    sites[role] = (
                        _sites(upper, primer, max_mismatches),
                        _sites(upper, reverse_complement(primer), max_mismatches),
                    )
                for forward_role in ("left", "right"):
                    for reverse_role in ("left", "right"):
                        for forward_start in sites[forward_role][0]:
                            for reverse_start in sites[reverse_role][1]:
                                product = _product(
                                    pair,
                                    path,
                                    record,
                                    text,
                                    forward_role,
                                    forward_start,
                                    reverse_role,
                                    reverse_start,
                                    max_mismatches,
                                    max_product,
                                )
                                if product is not None:
                                    products.add(product)
    return products


def _sites(text, word, max_mismatches):
    found = []
    for start in range(len(text) - len(word) + 1):
        mismatches = 0
        for a, b in zip(text[start : start + len(word)], word):
            if _differs(a, b):
                mismatches += 1
                if mismatches > max_mismatches:
                    break
        else:
            found.append(start)
    return found


def perfect_3prime_products(products, perfect_3prime):
    """The products whose primers have no mismatch at a distance below perfect_3prime from their
    3' end (norvane's perfect_3prime; neither program has it)."""
    return {
        product
        for product in products
        if all(d >= perfect_3prime for d in product.forward_mismatches + product.reverse_mismatches)
    }


def two_primer_products(products):
    """The products of a pair's two different primers (what primersearch reports by itself)."""
    return {product for product in products if product.forward_role != product.reverse_role}


# ---- ipcress


def write_ipcress_experiments(pairs, max_product, path):
    with open(path, "w") as file:
        for index, (_, left, right) in enumerate(pairs):
            file.write(f"{index} {left} {right} 1 {max_product}\n")


def ipcress_mismatches(pairs, max_mismatches):
    """What ipcress is given for max_mismatches: one more for each code beyond a primer's 5'-most
    IPCRESS_SEED bases, where ipcress counts a code as a mismatch whatever the base."""
    codes = max(sum(letter not in "ACGT" for letter in primer[IPCRESS_SEED:]) for _, *both in pairs for primer in both)
    return max_mismatches + codes


def ipcress_command(experiment_file, genome_files, max_mismatches, memory_mb=IPCRESS_MEMORY_MB):
    return [
        "ipcress",
        "--pretty",
        "false",
        "--products",
        "false",
        "--mismatch",
        str(max_mismatches),
        "--seed",
        str(IPCRESS_SEED),
        "--memory",
        str(memory_mb),
        "--input",
        str(experiment_file),
        "--sequence",
        *map(str, genome_files),
    ]


_IPCRESS_ROLES = {
    "forward": ("left", "right"),
    "revcomp": ("right", "left"),
    "single_A": ("left", "left"),
    "single_B": ("right", "right"),
}
_IPCRESS_SUFFIX = ":filter(unmasked)"


def parse_ipcress(output, pairs):
    hits = []
    for line in output.splitlines():
        if not line.startswith("ipcress:"):
            continue
        _, name, index, _, _, forward_start, _, _, reverse_start, _, kind = line.split()
        if not name.endswith(_IPCRESS_SUFFIX):
            raise ValueError(f"unexpected ipcress line: {line}")
        forward_role, reverse_role = _IPCRESS_ROLES[kind]
        pair = pairs[int(index)]
        reverse_primer = pair[1] if reverse_role == "left" else pair[2]
        hits.append(
            Hit(
                int(index),
                name[: -len(_IPCRESS_SUFFIX)],
                forward_role,
                int(forward_start),
                reverse_role,
                int(reverse_start) + len(reverse_primer),
            )
        )
    return hits


def _ambiguous_files(genome_files):
    clean = re.compile(r"[^ACGTacgt\s]")
    found = []
    for path in genome_files:
        for _, text in read_records(path):
            if clean.search(text):
                found.append(path)
                break
    return found


def seen_by_ipcress(products):
    """The products ipcress can find: those whose two sites hold only A, C, G, T (either case)
    among their primer's 5'-most IPCRESS_SEED bases, the first bases of the product and its last.
    Reads the products' files."""
    texts = {}
    for path in {product.file for product in products}:
        texts.update(((path, record), text) for record, text in read_records(path))
    clean = re.compile(f"[ACGTacgt]{{{2 * IPCRESS_SEED}}}")
    seen = set()
    for product in products:
        words = product.record.split()
        text = texts[product.file, words[0] if words else ""]
        seeds = text[product.start : product.start + IPCRESS_SEED] + text[product.end - IPCRESS_SEED : product.end]
        if clean.fullmatch(seeds):
            seen.add(product)
    return seen


def ipcress_products(pairs, genome_files, max_mismatches, max_product, allow_ambiguous_bases=False):
    """norvane's products as ipcress finds them (all four role combinations). Genomes with letters
    other than A, C, G, T are refused unless allow_ambiguous_bases: ipcress never finds a site with
    such a letter among its primer's 5'-most IPCRESS_SEED bases."""
    pairs = [(pair_id, left.upper(), right.upper()) for pair_id, left, right in pairs]
    genome_files = [str(path) for path in genome_files]
    _check_inputs(pairs, genome_files, "".join(IUPAC_BASES), shortest=IPCRESS_SEED)
    if not allow_ambiguous_bases and (ambiguous := _ambiguous_files(genome_files)):
        raise ValueError(
            f"{ambiguous[0]} holds letters other than A, C, G, T: ipcress misses sites with them; "
            "pass allow_ambiguous_bases=True to accept that"
        )
    with tempfile.TemporaryDirectory() as scratch:
        experiments = os.path.join(scratch, "pairs.ipcress")
        write_ipcress_experiments(pairs, max_product, experiments)
        mismatches = ipcress_mismatches(pairs, max_mismatches)
        run = subprocess.run(ipcress_command(experiments, genome_files, mismatches), capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ipcress failed with status {run.returncode}: {run.stderr.strip()[-500:]}")
    return normalize(parse_ipcress(run.stdout, pairs), pairs, genome_files, max_mismatches, max_product)


# ---- primersearch


def primersearch_percent(pairs, max_mismatches):
    """The smallest -mismatchpercent that lets every primer take max_mismatches substitutions
    (primersearch allows floor(L * P / 100)); shorter primers then take more, and the products
    with more than max_mismatches are dropped afterwards."""
    return max(math.ceil(100 * max_mismatches / len(primer)) for _, left, right in pairs for primer in (left, right))


def primersearch_pairs(pairs, single_primer):
    """The pairs primersearch is given: (pair index, forward primer, reverse primer); each pair
    itself and, for the single-primer products, each of its primers with itself."""
    given = []
    for index, (_, left, right) in enumerate(pairs):
        given.append((index, left, right))
        if single_primer:
            given += [(index, left, left), (index, right, right)]
    return given


def write_primersearch_pairs(given, path):
    with open(path, "w") as file:
        for number, (_, forward, reverse) in enumerate(given):
            file.write(f"{number} {forward} {reverse}\n")


def primersearch_command(pairs_file, genome_list, percent, output_file):
    return [
        "primersearch",
        "-seqall",
        f"@{genome_list}",
        "-infile",
        str(pairs_file),
        "-mismatchpercent",
        str(percent),
        "-outfile",
        str(output_file),
        "-auto",
    ]


_AMPLIMER = re.compile(
    r"Sequence: (\S*)[^\n]*\n[^\n]*\n"
    r"\s*(\S+) hits forward strand at (\d+) with \d+ mismatches\n"
    r"\s*(\S+) hits reverse strand at \[(\d+)\] with \d+ mismatches\n"
)


def parse_primersearch(output, given, pairs):
    hits = []
    for block in re.split(r"^Primer name ", output, flags=re.M)[1:]:
        number = int(block.split(None, 1)[0])
        index = given[number][0]
        _, left, _ = pairs[index]
        amplimers = _AMPLIMER.findall(block)
        for record, forward, forward_pos, reverse, reverse_pos in amplimers:
            hits.append(
                Hit(
                    index,
                    record,
                    "left" if forward == left else "right",
                    int(forward_pos) - 1,
                    "left" if reverse == left else "right",
                    int(reverse_pos),
                    from_record_end=True,
                )
            )
        if block.count("Amplimer length") != len(amplimers):
            raise ValueError(f"unexpected primersearch output for pair {number}")
    return hits


def primersearch_products(pairs, genome_files, max_mismatches, max_product, single_primer=True):
    """norvane's products as primersearch finds them. With single_primer (the default) each
    primer is also searched as a pair with itself, for the left/left and right/left products;
    without it only the two-primer products are returned (see two_primer_products)."""
    pairs = [(pair_id, left.upper(), right.upper()) for pair_id, left, right in pairs]
    genome_files = [str(path) for path in genome_files]
    _check_inputs(pairs, genome_files, "ACGT")
    given = primersearch_pairs(pairs, single_primer)
    with tempfile.TemporaryDirectory() as scratch:
        pairs_file, genome_list, output_file = (os.path.join(scratch, name) for name in ("pairs", "genomes", "out"))
        write_primersearch_pairs(given, pairs_file)
        with open(genome_list, "w") as file:
            file.writelines(os.path.abspath(path) + "\n" for path in genome_files)
        run = subprocess.run(
            primersearch_command(pairs_file, genome_list, primersearch_percent(pairs, max_mismatches), output_file),
            capture_output=True,
            text=True,
        )
        if run.returncode != 0:
            raise RuntimeError(f"primersearch failed with status {run.returncode}: {run.stderr.strip()[-500:]}")
        with open(output_file) as file:
            output = file.read()
    return normalize(parse_primersearch(output, given, pairs), pairs, genome_files, max_mismatches, max_product)


# ---- Genomes with planted sites, shared by the tests of the oracles and of norvane

MAX_PRODUCT = 400


def mutated(rng, word, mismatches):
    """word with substitutions at `mismatches` random places."""
    letters = list(word)
    for at in rng.sample(range(len(word)), mismatches):
        letters[at] = rng.choice([b for b in "ACGT" if b != letters[at]])
    return "".join(letters)


def bound_site(rng, primer, mismatches):
    """A site that the primer (codes allowed) binds with `mismatches` substitutions: each code read
    as a random one of its bases, then a base outside the letter's set at as many random places
    (never where the primer holds N)."""
    letters = [rng.choice(IUPAC_BASES[letter]) for letter in primer]
    for at in rng.sample([i for i, letter in enumerate(primer) if letter != "N"], mismatches):
        letters[at] = rng.choice([b for b in "ACGT" if b not in IUPAC_BASES[primer[at]]])
    return "".join(letters)


class Genome:
    """A record of random bases in which sites are planted, left to right."""

    def __init__(self, rng, length):
        self.rng, self.text = rng, list(random_bases(length, rng))

    def plant(self, at, word, mismatches=0, reverse=False):
        self._put(at, mutated(self.rng, word, mismatches), reverse)

    def plant_primer(self, at, primer, mismatches=0, reverse=False):
        """A site of a primer with IUPAC codes (see bound_site)."""
        self._put(at, bound_site(self.rng, primer, mismatches), reverse)

    def _put(self, at, site, reverse):
        self.text[at : at + len(site)] = reverse_complement(site) if reverse else site

    def __str__(self):
        return "".join(self.text)


def planted_case(folder, seed):
    """Two genome files (three records, one soft-masked, headers with descriptions) holding every
    kind of product the rule has, with 0 to 3 mismatches per site and one site with 4; returns
    (pairs, files)."""
    rng = random.Random(seed)
    pairs = [
        ("p20", random_bases(20, rng), random_bases(20, rng)),
        ("p18_24", random_bases(18, rng), random_bases(24, rng)),
    ]
    (_, a, b), (_, c, d) = pairs
    k = lambda: rng.choice([0, 1, 2, 3])  # noqa: E731

    one = Genome(rng, 3000)
    one.plant(100, a, k()), one.plant(300, b, k(), reverse=True)  # left/right
    one.plant(500, b, k()), one.plant(520, a, k()), one.plant(700, a, k(), reverse=True)  # right/left, left/left
    one.plant(1000, b, k()), one.plant(1100, b, k(), reverse=True)  # right/right
    one.plant(1400, c, k()), one.plant(1400 + MAX_PRODUCT - 24, d, reverse=True)  # exactly max_product
    one.plant(2000, c), one.plant(2000 + MAX_PRODUCT + 1 - 24, d, reverse=True)  # one base more
    two = Genome(rng, 1500)
    two.plant(200, d, k()), two.plant(330, c, k(), reverse=True)
    two.plant(600, c), two.plant(610, d, reverse=True)  # the reverse site overlaps the forward one
    two.plant(900, a, 1), two.plant(903, a, 1, reverse=True)  # overlapping sites of one primer
    three = Genome(rng, 800)
    three.plant(50, a, k()), three.plant(90, b, k(), reverse=True)
    three.plant(200, a, 3), three.plant(260, b, reverse=True)
    three.plant(400, a, 4), three.plant(480, b, reverse=True)  # one mismatch too many
    three.plant(550, c), three.plant(640, d, 4, reverse=True)  # within primersearch's 17 % of 24 bases
    write_fasta(folder / "first.fa", ("one first genome", one), ("two", str(two).lower()))
    write_fasta(folder / "second.fa", ("three of the second file", three))
    return pairs, [folder / "first.fa", folder / "second.fa"]


def with_codes(rng, primer, places, codes="RYSWKMBDHVN"):
    """The primer with a random one of the codes at each place (negative places count from the 3'
    end)."""
    letters = list(primer)
    for at in places:
        letters[at] = rng.choice(codes)
    return "".join(letters)


def degenerate_case(folder, seed, genome_n=False):
    """A genome file of two records (one soft-masked) holding every role combination of two pairs of
    primers with IUPAC codes: among their 5'-most IPCRESS_SEED bases, further 3', and in their
    3'-terminal two bases. Each site reads every code as a random one of its bases, with 0 to 3
    mismatches (one site with 4). With genome_n a third record holds sites where the genome has N
    against the primer's N. Returns (pairs, files)."""
    rng = random.Random(seed)
    a = with_codes(rng, with_codes(rng, random_bases(20, rng), [2, 14, -1]), [8], "N")
    b = with_codes(rng, random_bases(22, rng), [5, 16])
    c = with_codes(rng, random_bases(18, rng), [0, -2])
    d = with_codes(rng, random_bases(24, rng), [10, 13, 19])
    pairs = [("d20", a, b), ("d18_24", c, d)]
    k = lambda: rng.choice([0, 1, 2, 3])  # noqa: E731

    one = Genome(rng, 3000)
    one.plant_primer(100, a, k()), one.plant_primer(300, b, k(), reverse=True)  # left/right
    one.plant_primer(500, b, k()), one.plant_primer(530, a, k())  # right/left, and left/left with the next
    one.plant_primer(700, a, k(), reverse=True)
    one.plant_primer(1000, b, k()), one.plant_primer(1100, b, k(), reverse=True)  # right/right
    one.plant_primer(1400, c, k()), one.plant_primer(1600, d, k(), reverse=True)
    one.plant_primer(2000, c, 4), one.plant_primer(2100, d, reverse=True)  # one mismatch too many
    two = Genome(rng, 1500)
    for at in range(100, 1300, 200):  # the codes read as other bases
        forward_primer, reverse_primer = (a, b) if at % 400 else (c, d)
        two.plant_primer(at, forward_primer, k()), two.plant_primer(at + 90, reverse_primer, k(), reverse=True)
    records = [("one", one), ("two soft-masked", str(two).lower())]
    if genome_n:
        three = Genome(rng, 600)
        three.plant_primer(100, a), three.plant_primer(200, b, reverse=True)
        three.text[100 + 8] = "N"  # the genome's N against the primer's N: one mismatch
        three.plant_primer(300, c), three.plant_primer(400, d, 1, reverse=True)
        three.text[300] = "N"  # against another code
        records.append(("three", three))
    write_fasta(folder / "degenerate.fa", *records)
    return pairs, [folder / "degenerate.fa"]
