"""The five classes: shared class rules, documentation, attributes, snapshots on read, reprs."""

import inspect
import math
import random
import weakref

import pytest

from conftest import specificity_result
from norvane.kmer_extractor import (
    ContigRegions,
    PrimerCandidate,
    PrimerSpecificityResult,
    PrimerSpecificityTag,
    Region,
)

Tag = PrimerSpecificityTag
BIG = 10**15  # large enough that every read of an int builds a new object


def make_region():
    return Region(5, 2, "ACGT")


def make_contig():
    return ContigRegions("chr1", [Region(0, 4, "ACGT"), Region(10, 12, "GG")], 100)


def make_candidate():
    return PrimerCandidate("cand1", "ACGTACGTAC", 100, 110, "ACG", "GTAC", 0, 9)


def make_tag():
    return specificity_result().tag  # a new tag object on every read


MAKERS = {
    Region: make_region,
    ContigRegions: make_contig,
    PrimerCandidate: make_candidate,
    PrimerSpecificityTag: make_tag,
    PrimerSpecificityResult: specificity_result,
}


@pytest.mark.parametrize("cls", list(MAKERS), ids=lambda cls: cls.__name__)
def test_shared_class_rules(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})

    first, second = MAKERS[cls](), MAKERS[cls]()
    assert not hasattr(first, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(first)
    with pytest.raises(AttributeError):
        first.no_such_attribute = 1

    # Identity equality and hashing, even between objects with the same contents.
    assert first == first
    assert first != second
    assert hash(first) == object.__hash__(first)
    assert len({first, second}) == 2
    with pytest.raises(TypeError):
        first < second  # noqa: B015


@pytest.mark.parametrize(
    "cls, stored_doc, doc",
    [
        (
            Region,
            "Region(start, end, subsequence)\n--\n\n",
            "A struct representing a genomic region.",
        ),
        (
            ContigRegions,
            "ContigRegions(header, regions, sequence_length)\n--\n\n",
            "A struct collecting all exclusive regions found in a contig.",
        ),
        (
            PrimerCandidate,
            "PrimerCandidate(header, region_sequence, start, end, left_primer_seq, right_primer_seq, "
            "left_primer_offset, right_primer_offset)\n--\n\n",
            "A struct representing a candidate region for primer design.\n\n"
            "This struct holds information about a specific genomic region and the primers\n"
            "designed for it, which will be evaluated for specificity.",
        ),
        (
            PrimerSpecificityResult,
            "PrimerSpecificityResult(region_header, region_start, region_end, tag, max_similarity, "
            "most_similar_target, left_primer_penalty, right_primer_penalty)\n--\n\n",
            "Result of primer specificity analysis for a single region.",
        ),
        (PrimerSpecificityTag, "", "Tag indicating primer specificity classification"),
    ],
    ids=lambda value: value.__name__ if isinstance(value, type) else "",
)
def test_class_documentation_and_text_signature(cls, stored_doc, doc):
    assert cls.__doc__ == doc
    if stored_doc:
        signature_line = stored_doc.split("\n")[0]
        assert cls.__text_signature__ == signature_line[len(cls.__name__) :]
        parameters = list(inspect.signature(cls).parameters)
        assert ", ".join(parameters) == signature_line[len(cls.__name__) + 1 : -1]
    else:
        assert cls.__text_signature__ is None


LEFT_PENALTY_DOC = (
    "Weighted positional penalty score for the LEFT primer at the best off-target.\n"
    "0 = perfect binding (non-specific). Higher = more mismatches protecting specificity."
)
RIGHT_PENALTY_DOC = LEFT_PENALTY_DOC.replace("LEFT", "RIGHT")

# (attribute, docstring, writable) in the class's attribute order.
ATTRIBUTES = {
    Region: [
        ("start", None, True),
        ("end", None, True),
        ("subsequence", "The extracted subsequence for this region (avoids storing the full contig).", True),
    ],
    ContigRegions: [
        ("header", None, True),
        ("regions", None, True),
        ("sequence_length", "Full length of the original contig sequence (for visualization).", True),
    ],
    PrimerCandidate: [
        (name, None, True)
        for name in [
            "header",
            "region_sequence",
            "start",
            "end",
            "left_primer_seq",
            "right_primer_seq",
            "left_primer_offset",
            "right_primer_offset",
        ]
    ],
    PrimerSpecificityTag: [],
    PrimerSpecificityResult: [
        ("region_header", "The header of the region being tested.", True),
        ("region_start", "start position of the region.", True),
        ("region_end", "End position of the region.", True),
        ("tag", "The specificity classification tag.", False),
        ("max_similarity", "The maximum similarity percentage found in the database.", True),
        ("most_similar_target", "The header of the target sequence with the highest similarity.", True),
        ("left_primer_penalty", LEFT_PENALTY_DOC, True),
        ("right_primer_penalty", RIGHT_PENALTY_DOC, True),
    ],
}


@pytest.mark.parametrize("cls", list(ATTRIBUTES), ids=lambda cls: cls.__name__)
def test_attribute_order_docstrings_and_writability(cls):
    descriptors = [(name, value) for name, value in vars(cls).items() if inspect.isgetsetdescriptor(value)]
    assert [name for name, _ in descriptors] == [name for name, _, _ in ATTRIBUTES[cls]]
    instance = MAKERS[cls]()
    for (name, descriptor), (_, doc, writable) in zip(descriptors, ATTRIBUTES[cls]):
        assert descriptor.__doc__ == doc, name
        if not writable:
            before = int(getattr(instance, name))
            with pytest.raises(AttributeError, match="not writable"):
                setattr(instance, name, Tag.Specific_LowGlobalSim)
            with pytest.raises(AttributeError, match="not writable"):
                delattr(instance, name)
            assert int(getattr(instance, name)) == before
    # No methods besides the attributes: construction, repr and (for tags) int are all.
    public = {name for name in vars(cls) if not name.startswith("__")}
    expected = {name for name, _, _ in ATTRIBUTES[cls]}
    if cls is PrimerSpecificityTag:
        expected = {"Specific_LowGlobalSim", "NonSpecific_Amplification", "Specific_PositionalMismatches"}
    assert public == expected


def test_constructors_store_every_field_unchanged_and_unchecked():
    region = make_region()  # start after end, length not end - start: kept as given
    assert (region.start, region.end, region.subsequence) == (5, 2, "ACGT")

    candidate = PrimerCandidate("c", "ACGT", 9, 3, "", "", 50, 60)  # offsets beyond the sequence
    assert [getattr(candidate, name) for name, _, _ in ATTRIBUTES[PrimerCandidate]] == [
        "c",
        "ACGT",
        9,
        3,
        "",
        "",
        50,
        60,
    ]

    result = specificity_result(max_similarity=150.0, left_primer_penalty=-7.5, most_similar_target="")
    assert (result.region_header, result.region_start, result.region_end) == ("r1", 10, 250)
    assert (result.max_similarity, result.left_primer_penalty, result.right_primer_penalty) == (
        150.0,
        -7.5,
        -1.0,
    )
    assert result.most_similar_target == ""
    assert int(result.tag) == 2
    assert math.isnan(specificity_result(max_similarity=math.nan).max_similarity)

    contig = make_contig()
    assert (contig.header, contig.sequence_length) == ("chr1", 100)
    assert [(r.start, r.end, r.subsequence) for r in contig.regions] == [(0, 4, "ACGT"), (10, 12, "GG")]


@pytest.mark.parametrize(
    "make, attribute",
    [
        (lambda: Region(BIG, BIG, "ACGT" * 10), "start"),
        (lambda: Region(BIG, BIG, "ACGT" * 10), "subsequence"),
        (lambda: ContigRegions("chr1" * 10, [], BIG), "header"),
        (lambda: ContigRegions("chr1" * 10, [], BIG), "sequence_length"),
        (
            lambda: PrimerCandidate("h" * 20, "A" * 20, BIG, BIG, "C" * 20, "G" * 20, BIG, BIG),
            "right_primer_seq",
        ),
        (
            lambda: PrimerCandidate("h" * 20, "A" * 20, BIG, BIG, "C" * 20, "G" * 20, BIG, BIG),
            "left_primer_offset",
        ),
        (lambda: specificity_result(region_header="r" * 20), "region_header"),
        (lambda: specificity_result(region_end=BIG), "region_end"),
        (lambda: specificity_result(), "max_similarity"),
        (lambda: specificity_result(), "tag"),
    ],
)
def test_every_read_builds_a_new_object(make, attribute):
    instance = make()
    first, second = getattr(instance, attribute), getattr(instance, attribute)
    assert first is not second
    if attribute == "tag":
        assert int(first) == int(second)
    else:
        assert first == second
        assert type(first) in (str, int, float)


def test_regions_read_as_snapshots():
    regions = (Region(0, 4, "ACGT"), Region(10, 12, "GG"))
    contig = ContigRegions("chr1", regions, 100)

    # The constructor copied the records: changing the given object changes nothing stored.
    regions[0].start = 99
    first_read = contig.regions
    assert first_read[0].start == 0
    assert first_read[0] is not regions[0]

    # Each read is a new list of new objects with equal contents.
    second_read = contig.regions
    assert first_read is not second_read
    assert all(a is not b for a, b in zip(first_read, second_read))
    assert [repr(r) for r in first_read] == [repr(r) for r in second_read]

    # Changing what was read changes nothing stored.
    first_read.append(Region(1, 2, "A"))
    first_read[0].subsequence = "TTTTTTT"
    assert [repr(r) for r in contig.regions] == [
        "Region(start=0, end=4, len=4)",
        "Region(start=10, end=12, len=2)",
    ]

    # Assigning a whole sequence replaces every stored region.
    contig.regions = [Region(7, 8, "C")]
    assert [repr(r) for r in contig.regions] == ["Region(start=7, end=8, len=1)"]
    with pytest.raises(TypeError, match="^argument 'regions': Can't extract `str` to `Vec`$"):
        contig.regions = "ACGT"
    assert [repr(r) for r in contig.regions] == ["Region(start=7, end=8, len=1)"]

    empty = ContigRegions("chr1", [], 0)
    assert empty.regions == []
    assert repr(empty) == "ContigRegions(header='chr1', num_regions=0, seq_len=0)"


@pytest.mark.parametrize(
    "make, text",
    [
        (make_region, "Region(start=5, end=2, len=4)"),
        (lambda: Region(0, 10, ""), "Region(start=0, end=10, len=0)"),
        (lambda: Region(2**64 - 1, 0, "Ωμ"), "Region(start=18446744073709551615, end=0, len=4)"),  # bytes
        (make_contig, "ContigRegions(header='chr1', num_regions=2, seq_len=100)"),
        (
            lambda: ContigRegions("it's 'quoted'", [], 7),
            "ContigRegions(header='it's 'quoted'', num_regions=0, seq_len=7)",
        ),
        (
            specificity_result,
            "PrimerSpecificityResult(region='r1', start=10, end=250, tag=Specific_PositionalMismatches, "
            "max_sim=87.46%, target='t7', L_penalty=3.2, R_penalty=-1.0)",
        ),
        (
            lambda: specificity_result(region_header="a'b", most_similar_target="", tag=Tag.NonSpecific_Amplification),
            "PrimerSpecificityResult(region='a'b', start=10, end=250, tag=NonSpecific_Amplification, "
            "max_sim=87.46%, target='', L_penalty=3.2, R_penalty=-1.0)",
        ),
        (lambda: Tag.NonSpecific_Amplification, "NonSpecific_Amplification"),
        (lambda: Tag.Specific_LowGlobalSim, "Specific_LowGlobalSim"),
        (lambda: specificity_result().tag, "Specific_PositionalMismatches"),
    ],
)
def test_repr_and_str(make, text):
    instance = make()
    assert repr(instance) == text
    assert str(instance) == text


def test_candidate_shows_the_default_object_repr():
    candidate = make_candidate()
    assert repr(candidate) == object.__repr__(candidate)
    assert "PrimerCandidate" in repr(candidate)
    assert str(candidate) == repr(candidate)


def numbers_shown(max_similarity, left, right):
    """The max_sim, L_penalty and R_penalty texts of a result's repr."""
    text = repr(specificity_result(max_similarity=max_similarity, left_primer_penalty=left, right_primer_penalty=right))
    shown = text[text.index("max_sim=") :]
    return (
        shown[len("max_sim=") : shown.index("%")],
        shown[shown.index("L_penalty=") + len("L_penalty=") : shown.index(", R_penalty")],
        shown[shown.index("R_penalty=") + len("R_penalty=") : -1],
    )


@pytest.mark.parametrize(
    "values, shown",
    [
        ((87.456, 3.25, -1.0), ("87.46", "3.2", "-1.0")),  # 3.25 is a tie: to even
        ((0.125, 0.75, 0.35), ("0.12", "0.8", "0.3")),  # 0.35 is just below its decimal: no tie
        ((2.675, 0.05, -0.25), ("2.67", "0.1", "-0.2")),
        ((math.nan, -math.nan, math.nan), ("NaN", "NaN", "NaN")),
        ((math.inf, -math.inf, math.inf), ("inf", "-inf", "inf")),
        ((-0.0, -0.01, 5e-324), ("-0.00", "-0.0", "0.0")),
        ((1e22, 123456789012345678.0, 0.0), ("10000000000000000000000.00", "123456789012345680.0", "0.0")),
    ],
)
def test_result_numbers_in_fixed_point(values, shown):
    assert numbers_shown(*values) == shown


def test_fixed_point_agrees_with_correctly_rounded_formatting():
    # Python formats floats exactly, rounding the binary value half to even: an independent oracle.
    rng = random.Random(20240611)
    values = [rng.uniform(-1000, 1000) for _ in range(300)]
    values += [k / 8 for k in range(-80, 81)] + [k / 1024 for k in range(0, 2048, 7)]  # exact ties
    values += [rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 300) for _ in range(100)]
    values += [1.7976931348623157e308, -1.7976931348623157e308, 2.2250738585072014e-308]
    for value in values:
        assert numbers_shown(value, value, -value) == (
            format(value, ".2f"),
            format(value, ".1f"),
            format(-value, ".1f"),
        ), value


def test_assigning_a_number_changes_the_repr():
    result = specificity_result()
    result.max_similarity = 12
    result.right_primer_penalty = 0.96
    assert "max_sim=12.00%" in repr(result)
    assert repr(result).endswith("R_penalty=1.0)")


def test_tag_members():
    members = [Tag.Specific_LowGlobalSim, Tag.NonSpecific_Amplification, Tag.Specific_PositionalMismatches]
    assert [int(member) for member in members] == [0, 1, 2]
    assert [name for name in vars(Tag) if not name.startswith("__")] == [repr(member) for member in members]
    assert all(type(member) is Tag for member in members)
    assert Tag.NonSpecific_Amplification is Tag.NonSpecific_Amplification

    with pytest.raises(TypeError):
        Tag()
    with pytest.raises(TypeError):
        Tag(1)
    with pytest.raises(TypeError):
        [10, 11, 12][Tag.NonSpecific_Amplification]  # no index conversion

    # Read from a result, a tag is a new object: equal to nothing but itself.
    result = specificity_result(tag=Tag.NonSpecific_Amplification)
    first, second = result.tag, result.tag
    assert first is not second and first != second
    assert first != Tag.NonSpecific_Amplification
    assert int(first) == int(second) == int(Tag.NonSpecific_Amplification)
    assert str(first) == str(Tag.NonSpecific_Amplification)


def test_the_tag_of_a_result_cannot_be_assigned():
    result = specificity_result(tag=Tag.Specific_LowGlobalSim)
    with pytest.raises(AttributeError):
        result.tag = Tag.NonSpecific_Amplification
    assert int(result.tag) == 0
    assert "tag=Specific_LowGlobalSim" in repr(result)
