"""The command line's tables: writing TSV and BED files whole, and reading the candidates and primer
pairs that users give.

Every coordinate written or read here is 0-based and half-open: [start, end) counts bases from 0,
and end - start is the length.
"""

from __future__ import annotations

import functools
import os
import pathlib
import re
import tempfile
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass

from .binding import binding_tm, product_tm, product_tms
from .dna import IUPAC_BASES, reverse_complement
from .genomes import InputError, genome_stem, quote
from .kmer_extractor import _pcr_primer_problem  # type: ignore[attr-defined]  # private, not stubbed
from .model import CheckFinding, GenomeSets
from .products import describe_product, is_designed_product, product_mismatches
from .settings import DesignedProductRule, PcrSettings


def _matches(primer: str, site: str) -> bool:
    """Whether every letter of the primer can be the base of the site's letter at its place (either
    case; an IUPAC code stands for each of its bases)."""
    return len(primer) == len(site) and all(
        set(IUPAC_BASES[a.upper()]) & set(IUPAC_BASES[b.upper()]) for a, b in zip(primer, site)
    )


def write_text_file(path: pathlib.Path, text: str | Iterable[str]) -> None:
    """Writes the whole file or nothing: the text (or its pieces, written as they come) goes to a
    temporary file beside it first, which then takes the file's place (the place of the file a
    symbolic link names). A device or a pipe (/dev/null, /dev/stdout) is written to as it is, never
    replaced."""
    pieces = [text] if isinstance(text, str) else text
    try:
        if path.exists() and not path.is_file():
            with open(path, "w", encoding="utf-8", newline="\n") as stream:
                stream.writelines(pieces)
            return
        target = pathlib.Path(os.path.realpath(path))
        handle, scratch = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.", suffix=".partial")
        try:
            with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as stream:
                stream.writelines(pieces)
            os.chmod(scratch, 0o666 & ~_umask())
            os.replace(scratch, target)
        except BaseException:
            os.unlink(scratch)
            raise
    except OSError as error:
        raise OSError(error.errno, f"cannot write: {error.strerror}", str(path)) from None


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


_CONTROL_ESCAPES = {"\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}


def comment_text(text: str) -> str:
    """The text for one comment line: tabs, line ends and other control characters (in a path, say)
    written as escapes, as the warnings show paths, so that the line stays one line."""
    return "".join(
        _CONTROL_ESCAPES.get(c, f"\\u{{{ord(c):x}}}") if c in _CONTROL_ESCAPES or not c.isprintable() else c
        for c in text
    )


def tsv_text(comments: Sequence[str], columns: Sequence[str], rows: Iterable[Sequence[object]]) -> str:
    return "".join(tsv_lines(comments, columns, rows))


def tsv_lines(comments: Sequence[str], columns: Sequence[str], rows: Iterable[Sequence[object]]) -> Iterator[str]:
    """The lines of tsv_text, each with its line end, made as they are read: a table of a million
    products is never held whole as text."""
    for comment in comments:
        yield f"# {comment_text(comment)}\n"
    yield "\t".join(columns) + "\n"
    for row in rows:
        yield "\t".join(_cell(value) for value in row) + "\n"


def bed_text(comment: str, rows: Iterable[tuple[str, int, int, str, int, str]]) -> str:
    """BED6: chrom, start, end, name, score (0-1000), strand."""
    lines = [f"# {comment_text(comment)}"]
    lines.extend("\t".join(str(value) for value in row) for row in rows)
    return "\n".join(lines) + "\n"


def _cell(value: object) -> str:
    if value is None:
        return "NA"
    if isinstance(value, float):
        return f"{value:.2f}"
    text = str(value)
    return text.replace("\t", " ").replace("\n", " ")


# A candidates TSV: comment lines (#) and blank lines are skipped; the first other line names the
# columns, in any order; columns not listed here are ignored.
CANDIDATE_COLUMNS = {
    "id": "name of the pair, unique in the file",
    "sequence": "the amplicon or region the pair amplifies ('amplicon' too)",
    "left_primer": "the left (forward) primer, 5'->3'",
    "right_primer": "the right (reverse) primer, 5'->3'",
    "left_offset": "optional: 0-based start of the left primer in the sequence",
    "right_offset": "optional: 0-based start of the right primer's site (its\nreverse complement) in the sequence",
    "probe": "optional: the probe, 5'->3', searched with either primer in\n--background genomes",
}
REQUIRED_CANDIDATE_COLUMNS = ("id", "sequence", "left_primer", "right_primer")


@dataclass(frozen=True)
class CandidatePair:
    line: int
    id: str
    sequence: str
    left_primer: str
    right_primer: str
    left_offset: int  # 0-based start of the left primer's site in sequence
    right_offset: int  # 0-based start of the right primer's site (reverse complement) in sequence
    probe: str = ""


def read_candidates(path: pathlib.Path, searched: PcrSettings | None = None) -> list[CandidatePair]:
    """Reads and checks a whole candidates TSV, its primers and probes also searched by the in-silico
    PCR under the rule `searched` when one is given (a background screen); any fault is an InputError
    naming the line."""

    def row(fields: list[str], columns: dict[str, int], number: int, where: str) -> CandidatePair:
        pair = _pair(fields, columns, number, where)
        if searched is not None:
            for name in ("left_primer", "right_primer", *(["probe"] if pair.probe else [])):
                _searchable(getattr(pair, name), name, where, searched)
        return pair

    return _read_table(path, CANDIDATE_COLUMNS, REQUIRED_CANDIDATE_COLUMNS, {"amplicon": "sequence"}, row)


def _read_table(path: pathlib.Path, known: dict, required: Sequence[str], aliases: dict[str, str], make_row):
    """The rows of a TSV whose first line that is neither blank nor a comment (#) names the columns:
    make_row(fields, columns, line number, where) for each following line, ids unique."""
    columns: dict[str, int] | None = None
    header: list[str] = []
    rows = []
    seen: dict[str, int] = {}
    for number, raw in enumerate(_table_lines(path), start=1):
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        fields = [field.strip() for field in raw.split("\t")]
        where = f"{quote(path)} line {number}"
        if columns is None:
            columns, header = _header(fields, where, known, required, aliases), fields
            continue
        if [field.lower() for field in fields] == [name.lower() for name in header]:
            raise InputError(f"{where}: the header again (two tables joined?)")
        if len(fields) != len(header):
            hint = _separator_hint(fields)
            raise InputError(f"{where}: {len(fields)} tab-separated field(s) where the header has {len(header)}{hint}")
        row = make_row(fields, columns, number, where)
        if row.id in seen:
            raise InputError(f"{where}: id {row.id!r} already used on line {seen[row.id]}")
        seen[row.id] = number
        rows.append(row)
    if columns is None:
        raise InputError(f"{quote(path)} has no header line ({', '.join(required)}, ...)")
    if not rows:
        raise InputError(f"{quote(path)} holds no primer pairs")
    return rows


# A byte-order mark of UTF-16 (a spreadsheet's "Unicode text"); the UTF-8 one is read as utf-8-sig.
_UTF16_MARKS = (b"\xff\xfe", b"\xfe\xff")
_LINE_END = re.compile(r"\r\n|\r|\n")


def _table_lines(path: pathlib.Path) -> list[str]:
    """The lines of a table as its editor shows them: UTF-8 or, after its byte-order mark, UTF-16
    text; lines end with LF, CRLF or CR alone; a byte-order mark opening a line (files joined) is no
    text."""
    data = path.read_bytes()
    encoding = "utf-16" if data.startswith(_UTF16_MARKS) else "utf-8-sig"
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError as error:
        line = len(_LINE_END.split(data[: error.start].decode(encoding, errors="replace")))
        name = "UTF-16" if encoding == "utf-16" else "UTF-8"
        raise InputError(f"{quote(path)} line {line}: not {name} text") from None
    return [line.removeprefix("\ufeff") for line in _LINE_END.split(text)]


def _separator_hint(fields: list[str]) -> str:
    """What a line of one field holds instead of tabs, when it holds commas or spaces between
    words: the usual slip of a table saved as CSV or typed by hand."""
    if len(fields) != 1:
        return ""
    for separator, name in ((",", "commas"), (";", "semicolons"), (" ", "spaces")):
        if separator in fields[0]:
            return f" (its fields are separated by {name}: columns are separated by tabs)"
    return ""


def _header(
    fields: list[str], where: str, known: dict, required: Sequence[str], aliases: dict[str, str]
) -> dict[str, int]:
    names = [field.lower() for field in fields]
    columns: dict[str, int] = {}
    for index, name in enumerate(names):
        name = aliases.get(name, name)
        if name in known:
            if name in columns:
                raise InputError(f"{where}: column {name!r} named twice")
            columns[name] = index
    missing = [name for name in required if name not in columns]
    if missing:
        raise InputError(
            f"{where}: no column {', '.join(repr(m) for m in missing)} in the header{_separator_hint(fields)}"
        )
    return columns


def _pair(fields: list[str], columns: dict[str, int], number: int, where: str) -> CandidatePair:
    def field(name: str) -> str:
        return fields[columns[name]] if name in columns else ""

    identifier = field("id")
    if not identifier:
        raise InputError(f"{where}: empty id")
    bases = {}
    for name in ("sequence", "left_primer", "right_primer"):
        value = field(name)
        if not value:
            raise InputError(f"{where}: empty {name}")
        for position, letter in enumerate(value, start=1):
            if letter.upper() not in IUPAC_BASES:
                raise InputError(
                    f"{where}: {name} has {letter!r} at position {position}; only A, C, G, T and the IUPAC codes "
                    "are DNA letters"
                )
        bases[name] = value
    sequence, left, right = bases["sequence"], bases["left_primer"], bases["right_primer"]
    probe = field("probe") if "probe" in columns else ""
    for position, letter in enumerate(probe, start=1):
        if letter.upper() not in IUPAC_BASES:
            raise InputError(
                f"{where}: probe has {letter!r} at position {position}; only A, C, G, T and the IUPAC codes are DNA "
                "letters"
            )

    left_offset = _offset(field("left_offset"), "left_offset", where)
    if left_offset is None:
        left_offset = _first_site(sequence, left, range(len(sequence)))
        if left_offset < 0:
            raise InputError(f"{where}: left primer not found in the sequence (give left_offset)")
    right_offset = _offset(field("right_offset"), "right_offset", where)
    if right_offset is None:
        right_offset = _first_site(sequence, reverse_complement(right), reversed(range(len(sequence))))
        if right_offset < 0:
            raise InputError(
                f"{where}: reverse complement of the right primer not found in the sequence (give right_offset)"
            )
    for name, offset, primer in (("left_offset", left_offset, left), ("right_offset", right_offset, right)):
        if offset + len(primer) > len(sequence):
            raise InputError(
                f"{where}: {name} {offset} puts the primer past the sequence's end ({len(sequence)} bases)"
            )
    if not _matches(left, sequence[left_offset : left_offset + len(left)]):
        raise InputError(f"{where}: the left primer does not match the sequence at left_offset {left_offset}")
    if not _matches(reverse_complement(right), sequence[right_offset : right_offset + len(right)]):
        raise InputError(
            f"{where}: the right primer's reverse complement does not match the sequence at right_offset {right_offset}"
        )
    return CandidatePair(number, identifier, sequence, left, right, left_offset, right_offset, probe)


def _first_site(sequence: str, primer: str, starts: Iterable[int]) -> int:
    """The first of the starts where the primer matches the sequence (see _matches), or -1."""
    return next((at for at in starts if _matches(primer, sequence[at : at + len(primer)])), -1)


def _offset(text: str, name: str, where: str) -> int | None:
    if not text:
        return None
    if not text.isdigit():
        raise InputError(f"{where}: {name} {text!r} is not a whole number of 0 or more")
    return int(text)


COORDINATES = "coordinates are 0-based and half-open: [start, end) on the reference contig's forward strand"


def contig_ids(contigs) -> list[str]:
    """Each contig's name in tables, unique: the first word of its header (contig_N for an empty one);
    a later contig whose name an earlier one has gets the first free one of _2, _3, ... (">chr A" and
    ">chr B" give chr and chr_2), never a name another contig has of its own."""
    names = []
    for number, contig in enumerate(contigs, start=1):
        words = contig.header.split()
        names.append(words[0] if words else f"contig_{number}")
    taken = set(names)
    ids: list[str] = []
    seen: set[str] = set()
    for name in names:
        unique, suffix = name, 2
        while unique in seen:
            while f"{name}_{suffix}" in taken:
                suffix += 1
            unique = f"{name}_{suffix}"
            taken.add(unique)
        seen.add(unique)
        ids.append(unique)
    return ids


# Order forms take oligo names of letters, digits, '_' and '-'; a file's name in an oligo's name is
# cut to this many characters, and a contig's is used when it is no longer than CONTIG_PART_MOST.
NAME_PART_MOST = 16
CONTIG_PART_MOST = 12


def name_part(text: str) -> str:
    """The text as a part of an oligo's name: each run of characters other than letters, digits, '_'
    and '-' made one '_', none at either end, at most NAME_PART_MOST characters; empty when nothing
    is left."""
    return re.sub(r"[^A-Za-z0-9_-]+", "_", text).strip("_-")[:NAME_PART_MOST].rstrip("_-")


def contig_labels(reference: pathlib.Path, ids: Sequence[str]) -> list[str]:
    """Each reference contig's part of the short names of its regions, pairs and oligos, distinct
    for distinct contigs: the file's name (headers of public files are accessions, the file names
    the genome), and with more than one contig the contig's own name after it, or `c` and its number
    in the file when some contig's name is not one an order form takes as it is (or is long)."""
    stem = name_part(genome_stem(reference)) or "reference"
    if len(ids) == 1:
        return [stem]
    as_given = all(name_part(contig) == contig and len(contig) <= CONTIG_PART_MOST for contig in ids)
    return [f"{stem}_{contig}" if as_given else f"{stem}_c{n}" for n, contig in enumerate(ids, start=1)]


def write_region_tables(contigs, outdir: pathlib.Path) -> None:
    """regions.tsv and regions.bed, one line per region; names as in regions.fa's record names."""
    rows = [
        (contig_id, region.start, region.end, region.end - region.start, f"{contig_id}_region_{number}")
        for contig_id, contig in zip(contig_ids(contigs), contigs)
        for number, region in enumerate(contig.regions, start=1)
    ]
    write_text_file(
        outdir / "regions.tsv",
        tsv_text([f"norvane exclusive regions; {COORDINATES}"], ["contig", "start", "end", "length", "name"], rows),
    )
    write_text_file(
        outdir / "regions.bed",
        bed_text(
            "norvane exclusive regions (BED6, 0-based half-open)", ((c, s, e, n, 0, ".") for c, s, e, _, n in rows)
        ),
    )


PRIMER_COLUMNS = (
    "rank",
    "id",
    "contig",
    "start",
    "end",
    "product_size",
    "left_primer",
    "left_start",
    "left_end",
    "left_tm",
    "left_gc",
    "right_primer",
    "right_start",
    "right_end",
    "right_tm",
    "right_gc",
    "probe",
    "probe_start",
    "probe_end",
    "probe_tm",
    "probe_gc",
    "left_hairpin_tm",
    "right_hairpin_tm",
    "left_homodimer_tm",
    "right_homodimer_tm",
    "heterodimer_tm",
    "flags",
    "pair_penalty",
    "specific",
    "tag",
    "similarity",
    "closest_target",
    "left_penalty",
    "right_penalty",
    "margin",
    "off_target_tm",
    "off_target_products",
    "off_target_product",
    "background_products",
    "secondary_products",
    "inclusion",
    "targets",
    "region",
    "region_similarity",
    "amplicon",
    "name",
)


def write_primer_tables(
    pairs,
    outdir: pathlib.Path,
    comments: Sequence[str],
    with_inclusion: bool = False,
    with_targets: bool = False,
    with_background: bool = False,
) -> None:
    """primers.tsv (ranked pairs) and primers.bed (their amplicons; score 1000 for specific pairs)."""

    def inclusion(pair) -> str | None:
        return "; ".join(["yes", *pair.inclusion_notes]) if with_inclusion else None

    def targets(pair) -> str | None:
        """How many targets give the designed product, and why each other one does not."""
        if not with_targets:
            return None
        hits = len(pair.targets_hit)
        return "; ".join([f"{hits} of {hits + len(pair.missed_targets)}", *pair.missed_targets])

    rows = [
        (
            rank,
            pair.id,
            pair.region.contig,
            pair.start,
            pair.end,
            pair.product_size,
            pair.left,
            pair.left_start,
            pair.left_end,
            pair.left_tm,
            pair.left_gc,
            pair.right,
            pair.right_start,
            pair.right_end,
            pair.right_tm,
            pair.right_gc,
            *(
                (pair.probe, pair.probe_start, pair.probe_end, pair.probe_tm, pair.probe_gc)
                if pair.probe
                else [None] * 5
            ),
            pair.left_hairpin_tm,
            pair.right_hairpin_tm,
            pair.left_homodimer_tm,
            pair.right_homodimer_tm,
            pair.heterodimer_tm,
            "; ".join(pair.flags) or "none",
            pair.penalty,
            "yes" if pair.specific else "no",
            pair.tag,
            pair.similarity,
            pair.closest,
            pair.left_penalty,
            pair.right_penalty,
            "none" if pair.margin is None else pair.margin,
            pair.off_target_tm,
            len(pair.off_target_products),
            describe_product(pair.closest_off_target) if pair.closest_off_target else None,
            len(pair.background_products) if with_background else None,
            len(pair.secondary_products),
            inclusion(pair),
            targets(pair),
            pair.region.name,
            pair.region.similarity,
            pair.amplicon,
            pair.name,
        )
        for rank, pair in enumerate(pairs, start=1)
    ]
    write_text_file(outdir / "primers.tsv", tsv_text([*comments, COORDINATES], PRIMER_COLUMNS, rows))
    write_text_file(
        outdir / "primers.bed",
        bed_text(
            "norvane amplicons (BED6, 0-based half-open; score 1000: specific pair)",
            ((p.region.contig, p.start, p.end, p.id, 1000 if p.specific else 0, ".") for p in pairs),
        ),
    )


ORDER_COLUMNS = ("name", "sequence", "length", "tm", "gc", "purpose", "pair")


def write_order_sheet(pairs, outdir: pathlib.Path, comments: Sequence[str]) -> None:
    """order.tsv and primers.fa: the oligos of the specific pairs to order, in rank order, named
    after their pair's short name (`_F` the forward primer, `_R` the reverse one, `_P` the probe),
    sequences 5'->3', the pair's full id beside them."""
    oligos = [
        (f"{pair.name}{suffix}", sequence, len(sequence), tm, gc, purpose, pair.id)
        for pair in pairs
        if pair.specific
        for suffix, sequence, tm, gc, purpose in (
            ("_F", pair.left, pair.left_tm, pair.left_gc, "forward"),
            ("_R", pair.right, pair.right_tm, pair.right_gc, "reverse"),
            *([("_P", pair.probe, pair.probe_tm, pair.probe_gc, "probe")] if pair.probe else []),
        )
    ]
    write_text_file(
        outdir / "order.tsv",
        tsv_text(
            [
                *comments,
                "the specific pairs' oligos, 5'->3'; tm in degrees Celsius, gc in percent; pair: the id in primers.tsv",
            ],
            ORDER_COLUMNS,
            oligos,
        ),
    )
    write_text_file(
        outdir / "primers.fa",
        "".join(f">{name} {purpose} {pair}\n{sequence}\n" for name, sequence, _, _, _, purpose, pair in oligos),
    )


RESULT_COLUMNS = ("id", "specific", "tag", "similarity", "closest_target", "left_penalty", "right_penalty")
# With --background: how many products the pair (or its probe with a primer) gives there, the
# closest of them, and its binding temperature.
BACKGROUND_RESULT_COLUMNS = ("background_products", "background_product", "background_tm")


def write_results(
    path: pathlib.Path,
    pairs: Sequence[CandidatePair],
    findings: Sequence[CheckFinding],
    comments: Sequence[str],
    background: Sequence[Sequence] | None = None,
) -> None:
    """The check's results, one row per pair; with `background` (each pair's background products,
    their primers named after the oligos), a pair giving one there is not specific."""
    rows = []
    for index, (pair, finding) in enumerate(zip(pairs, findings)):
        found = background[index] if background is not None else ()
        row: list[object] = [
            pair.id,
            "yes" if finding.tag.specific and not found else "no",
            finding.tag,
            finding.similarity,
            finding.closest,
            finding.left_penalty,
            finding.right_penalty,
        ]
        if background is not None:
            oligos = {"left": pair.left_primer, "right": pair.right_primer, "probe": pair.probe}
            closest = min(found, key=product_mismatches, default=None)
            row += [
                len(found),
                describe_product(closest) if closest else None,
                max((tm for p in found if (tm := product_tm(p, oligos.__getitem__)) is not None), default=None),
            ]
        rows.append(row)
    columns = [*RESULT_COLUMNS, *(BACKGROUND_RESULT_COLUMNS if background is not None else ())]
    write_text_file(path, tsv_text(comments, columns, rows))


# A primer pairs TSV for the in-silico PCR: the same layout as a candidates file; a primers.tsv of
# `norvane design` qualifies.
PCR_PAIR_COLUMNS = {
    "id": "name of the pair, unique in the file",
    "left_primer": "the left (forward) primer, 5'->3'",
    "right_primer": "the right (reverse) primer, 5'->3'",
}


@dataclass(frozen=True)
class PrimerPairRow:
    line: int
    id: str
    left_primer: str
    right_primer: str


def read_pcr_pairs(path: pathlib.Path, rule: PcrSettings) -> list[PrimerPairRow]:
    """Reads and checks a whole primer pairs TSV, its primers searched under `rule`; any fault is an
    InputError naming the line."""

    def row(fields: list[str], columns: dict[str, int], number: int, where: str) -> PrimerPairRow:
        return _pcr_pair(fields, columns, number, where, rule)

    return _read_table(path, PCR_PAIR_COLUMNS, tuple(PCR_PAIR_COLUMNS), {}, row)


def _pcr_pair(fields: list[str], columns: dict[str, int], number: int, where: str, rule: PcrSettings) -> PrimerPairRow:
    identifier = fields[columns["id"]]
    if not identifier:
        raise InputError(f"{where}: empty id")
    primers = []
    for name in ("left_primer", "right_primer"):
        primer = fields[columns[name]]
        if not primer:
            raise InputError(f"{where}: empty {name}")
        _searchable(primer, name, where, rule)
        primers.append(primer.upper())
    return PrimerPairRow(number, identifier, *primers)


def _searchable(oligo: str, name: str, where: str, rule: PcrSettings) -> None:
    """An oligo the in-silico PCR can search under the rule, every site it binds found: longer than
    the exact 3' end and no longer than a product; otherwise InputError naming the column and the
    line."""
    for position, letter in enumerate(oligo, start=1):
        if letter.upper() not in IUPAC_BASES:
            raise InputError(
                f"{where}: {name} has {letter!r} at position {position}; only A, C, G, T and the IUPAC codes "
                "can be searched"
            )
    problem = _pcr_primer_problem(oligo)
    if problem:
        raise InputError(f"{where}: {name} {problem}")
    if len(oligo) <= rule.perfect_3prime:
        raise InputError(
            f"{where}: {name} has {len(oligo)} base(s); --perfect-3prime {rule.perfect_3prime} needs at least "
            f"{rule.perfect_3prime + 1}"
        )
    if len(oligo) > rule.max_product:
        raise InputError(
            f"{where}: {name} has {len(oligo)} bases, more than --max-product {rule.max_product}: it can be in no "
            "product"
        )


PANEL_PAIR_COLUMNS = {
    "target": "the NAME of the --target the pair is for",
    **PCR_PAIR_COLUMNS,
    "probe": "its probe, 5'->3' (optional: no column, or an empty field)",
    "pool": "its tube, a number from 1 (optional: no column, or an empty field for 1)",
}


@dataclass(frozen=True)
class PanelPairRow:
    line: int
    id: str
    target: str
    left_primer: str
    right_primer: str
    probe: str
    pool: int


def read_panel_pairs(path: pathlib.Path, targets: Sequence[str], rule: PcrSettings) -> list[PanelPairRow]:
    """Reads and checks a panel's primer pairs TSV, each for one of the named targets, its oligos
    searched under `rule`; any fault is an InputError naming the line."""

    def row(fields: list[str], columns: dict[str, int], number: int, where: str) -> PanelPairRow:
        pair = _pcr_pair(fields, columns, number, where, rule)
        target = fields[columns["target"]]
        if target not in targets:
            raise InputError(f"{where}: target {target!r} is none of the --target names ({', '.join(targets)})")
        probe = fields[columns["probe"]] if "probe" in columns else ""
        if probe:
            _searchable(probe, "probe", where, rule)
        pool_text = fields[columns["pool"]] if "pool" in columns else ""
        if pool_text and not (pool_text.isdigit() and int(pool_text) >= 1):
            raise InputError(f"{where}: pool {pool_text!r} is not a number from 1")
        pool = int(pool_text) if pool_text else 1
        return PanelPairRow(number, pair.id, target, pair.left_primer, pair.right_primer, probe.upper(), pool)

    return _read_table(path, PANEL_PAIR_COLUMNS, ("target", *PCR_PAIR_COLUMNS), {}, row)


PRODUCT_COLUMNS = (
    "pair",
    "genome",
    "record",
    "start",
    "end",
    "size",
    "forward_primer",
    "forward_mismatches",
    "forward_3prime_distances",
    "reverse_primer",
    "reverse_mismatches",
    "reverse_3prime_distances",
    "forward_tm",
    "reverse_tm",
)


def _distances(distances: Sequence[int]) -> str:
    return ",".join(str(d) for d in distances) or "-"


def product_rows(products, pair_of, genome_set=None) -> Iterator[tuple]:
    """One row per product as it is asked for, in the columns of PRODUCT_COLUMNS: pair_of(product)
    gives its pair's id and the sequence of each of its oligos by name ("left", "right", "probe"),
    from which the primers' binding temperatures on their sites are found; with `genome_set` (a
    function of the product's file), its text follows the genome's."""
    # Each primer site's temperature once: products of near-identical genomes share their sites, more
    # of them than binding_tm's own cache holds when the pairs are many.
    tm_of = functools.cache(binding_tm)
    for p in products:
        genome = (p.file, genome_set(p.file)) if genome_set else (p.file,)
        pair_id, oligos = pair_of(p)
        yield (
            pair_id,
            *genome,
            p.record,
            p.start,
            p.end,
            p.end - p.start,
            p.forward_primer,
            len(p.forward_mismatches),
            _distances(p.forward_mismatches),
            p.reverse_primer,
            len(p.reverse_mismatches),
            _distances(p.reverse_mismatches),
            *product_tms(p, oligos.__getitem__, tm_of),
        )


COVERAGE_COLUMNS = (
    "id",
    "genome",
    "genome_set",
    "products",
    "designed_product",
    "product_size",
    "forward_primer",
    "forward_mismatches",
    "reverse_primer",
    "reverse_mismatches",
)


def coverage_rows(pairs, genomes: GenomeSets, rule: DesignedProductRule) -> list[tuple]:
    """One row per pair and genome searched (targets or the single reference, then inclusion
    genomes, then excluded ones, then background ones, each in search order): how many products the
    genome gives, whether one is the designed product (under `rule`; NA where none is wanted), and
    the size and mismatches of that one, or else of the product with the fewest mismatches; `none`
    when the genome gives no product."""
    rows = []
    for pair in pairs:
        by_genome: dict[str, list] = {}
        for product in [*pair.inclusion_products, *pair.unwanted_products]:
            by_genome.setdefault(product.file, []).append(product)
        for genome in [*genomes.on_target, *genomes.excluded, *genomes.background]:
            genome_set = genomes.set_of(genome)
            wanted = genome_set in ("target", "included")
            found = by_genome.get(genome, [])
            matching = [p for p in found if is_designed_product(pair, p, rule)] if wanted else []
            shown = matching[0] if matching else min(found, key=product_mismatches, default=None)
            rows.append(
                (
                    pair.id,
                    genome,
                    genome_set,
                    len(found),
                    ("yes" if matching else "no") if wanted else None,
                    *(
                        (
                            shown.end - shown.start,
                            shown.forward_primer,
                            len(shown.forward_mismatches),
                            shown.reverse_primer,
                            len(shown.reverse_mismatches),
                        )
                        if shown
                        else ("none", None, None, None, None)
                    ),
                )
            )
    return rows


def write_products(path: pathlib.Path, rows: Iterable[tuple], comments: Sequence[str], with_set: bool = False) -> None:
    """products.tsv: the rows of product_rows, written as they come."""
    columns = list(PRODUCT_COLUMNS)
    if with_set:
        columns.insert(2, "genome_set")
    comments = [
        *comments,
        "start and end are 0-based and half-open on the record's forward strand; the forward primer's site "
        "lies at start, the reverse primer's site ends at end",
        "mismatch distances count from the primer's 3' end (0: its 3'-terminal base)",
        "forward_tm and reverse_tm: each primer's melting temperature (C) on the site it binds, primer3's "
        "thermodynamic alignment (NA: none found)",
    ]
    write_text_file(path, tsv_lines(comments, columns, rows))
