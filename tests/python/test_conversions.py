"""How Python values become native values: argument binding, the conversion rules with their
messages, naming the parameter in a TypeError, and attribute writes."""

import pathlib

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


class Index:
    """An object that is an integer only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatOnly:
    def __float__(self):
        return 2.5


class Text(str):
    pass


class ListOfRegions:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


# ---- Binding


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Region(1, 2), "Region.__new__() missing 1 required positional argument: 'subsequence'"),
        (
            lambda: Region(start=1, subsequence="A"),
            "Region.__new__() missing 1 required positional argument: 'end'",
        ),
        (
            lambda: ContigRegions("chr1"),
            "ContigRegions.__new__() missing 2 required positional arguments: 'regions' and 'sequence_length'",
        ),
        (
            lambda: Region(),
            "Region.__new__() missing 3 required positional arguments: 'start', 'end', and 'subsequence'",
        ),
        (lambda: Region(1, 2, "A", 4), "Region.__new__() takes 3 positional arguments but 4 were given"),
        (lambda: Region(1, 2, "A", start=1), "Region.__new__() got multiple values for argument 'start'"),
        (lambda: Region(1, 2, "A", length=4), "Region.__new__() got an unexpected keyword argument 'length'"),
        (
            lambda: PrimerCandidate("h", "ACGT", 0, 4, "A", "T", 0),
            "PrimerCandidate.__new__() missing 1 required positional argument: 'right_primer_offset'",
        ),
        (
            lambda: PrimerSpecificityResult("r1", 1, 2, Tag.Specific_LowGlobalSim, 1.0, "t", 0.0, 0.0, 9),
            "PrimerSpecificityResult.__new__() takes 8 positional arguments but 9 were given",
        ),
        # Binding fails before any argument is converted.
        (
            lambda: Region("not a number", 2),
            "Region.__new__() missing 1 required positional argument: 'subsequence'",
        ),
    ],
)
def test_binding_errors_name_the_constructor_and_the_argument(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_keywords_in_any_order_bind_like_positions():
    by_position = PrimerCandidate("h", "ACGTAC", 3, 9, "AC", "TAC", 1, 5)
    by_keyword = PrimerCandidate(
        right_primer_offset=5,
        left_primer_seq="AC",
        end=9,
        header="h",
        left_primer_offset=1,
        region_sequence="ACGTAC",
        right_primer_seq="TAC",
        start=3,
    )
    mixed = PrimerCandidate(
        "h",
        "ACGTAC",
        3,
        right_primer_offset=5,
        left_primer_offset=1,
        end=9,
        right_primer_seq="TAC",
        left_primer_seq="AC",
    )
    names = [
        "header",
        "region_sequence",
        "start",
        "end",
        "left_primer_seq",
        "right_primer_seq",
        "left_primer_offset",
        "right_primer_offset",
    ]
    expected = [getattr(by_position, name) for name in names]
    assert expected == ["h", "ACGTAC", 3, 9, "AC", "TAC", 1, 5]
    assert [getattr(by_keyword, name) for name in names] == expected
    assert [getattr(mixed, name) for name in names] == expected


def test_arguments_convert_in_declaration_order():
    with pytest.raises(TypeError, match="^argument 'start': "):
        Region("x", -1, 5)
    with pytest.raises(OverflowError):  # end fails before subsequence is looked at
        Region(1, -1, 5)
    with pytest.raises(TypeError, match="^argument 'tag': "):
        specificity_result(tag=1, max_similarity="high")


# ---- The conversion rules, through constructors and attribute writes


def store_integer(value):
    return Region(value, 0, "").start


def assign_integer(value):
    region = Region(0, 0, "")
    region.start = value
    return region.start


@pytest.mark.parametrize("store", [store_integer, assign_integer], ids=["constructor", "attribute"])
@pytest.mark.parametrize(
    "value, expected",
    [(0, 0), (True, 1), (False, 0), (Index(7), 7), (2**64 - 1, 2**64 - 1), (Index(2**64 - 1), 2**64 - 1)],
)
def test_unsigned_integers_accepted(store, value, expected):
    stored = store(value)
    assert stored == expected and type(stored) is int


@pytest.mark.parametrize("store", [store_integer, assign_integer], ids=["constructor", "attribute"])
@pytest.mark.parametrize(
    "value, error, message",
    [
        (31.0, TypeError, "argument 'start': 'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "argument 'start': 'str' object cannot be interpreted as an integer"),
        (None, TypeError, "argument 'start': 'NoneType' object cannot be interpreted as an integer"),
        (-1, OverflowError, None),
        (2**64, OverflowError, None),
        (Index(-5), OverflowError, None),
    ],
)
def test_unsigned_integers_refused(store, value, error, message):
    with pytest.raises(error) as raised:
        store(value)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    else:
        assert "start" not in str(raised.value)  # overflow passes unnamed


def store_double(value):
    return specificity_result(max_similarity=value).max_similarity


def assign_double(value):
    stored = specificity_result()
    stored.left_primer_penalty = value
    return stored.left_primer_penalty


@pytest.mark.parametrize("store", [store_double, assign_double], ids=["constructor", "attribute"])
@pytest.mark.parametrize("value, expected", [(1.25, 1.25), (3, 3.0), (True, 1.0), (FloatOnly(), 2.5), (Index(4), 4.0)])
def test_doubles_accepted(store, value, expected):
    stored = store(value)
    assert stored == expected and type(stored) is float


@pytest.mark.parametrize(
    "store, name",
    [(store_double, "max_similarity"), (assign_double, "left_primer_penalty")],
    ids=["constructor", "attribute"],
)
def test_doubles_refused(store, name):
    with pytest.raises(TypeError) as raised:
        store("1.5")
    assert str(raised.value) == f"argument '{name}': must be real number, not str"
    with pytest.raises(OverflowError) as raised:
        store(10**400)
    assert name not in str(raised.value)


@pytest.mark.parametrize(
    "value",
    ["ACGT", "", Text("ACGT"), "Ωμέγα 🧬", "with\x00nul"],
    ids=["str", "empty", "subclass", "non-ascii", "nul"],
)
def test_texts_accepted(value):
    stored = Region(0, 0, value).subsequence
    assert stored == value and type(stored) is str
    candidate = PrimerCandidate("h", "", 0, 0, "", "", 0, 0)
    candidate.right_primer_seq = value
    assert candidate.right_primer_seq == value and type(candidate.right_primer_seq) is str


@pytest.mark.parametrize(
    "value, message",
    [
        (pathlib.Path("/data/reference.fa"), "'PosixPath' object cannot be converted to 'str'"),
        (b"ACGT", "'bytes' object cannot be converted to 'str'"),
        (5, "'int' object cannot be converted to 'str'"),
        (None, "'NoneType' object cannot be converted to 'str'"),
    ],
)
def test_texts_refused(value, message):
    with pytest.raises(TypeError) as raised:
        ContigRegions(value, [], 0)
    assert str(raised.value) == f"argument 'header': {message}"
    candidate = PrimerCandidate("h", "", 0, 0, "", "", 0, 0)
    with pytest.raises(TypeError) as raised:
        candidate.header = value
    assert str(raised.value) == f"argument 'header': {message}"
    assert candidate.header == "h"


def test_text_that_is_not_utf8_encodable():
    with pytest.raises(UnicodeEncodeError):
        Region(0, 0, "lone \udc80 surrogate")
    region = Region(0, 0, "ACGT")
    with pytest.raises(UnicodeEncodeError):
        region.subsequence = "\ud800"
    assert region.subsequence == "ACGT"


@pytest.mark.parametrize(
    "make_regions",
    [
        lambda: [Region(1, 2, "A"), Region(3, 5, "CG")],
        lambda: (Region(1, 2, "A"), Region(3, 5, "CG")),
        lambda: ListOfRegions(Region(1, 2, "A"), Region(3, 5, "CG")),
    ],
    ids=["list", "tuple", "sequence"],
)
def test_region_lists_accepted(make_regions):
    expected = ["Region(start=1, end=2, len=1)", "Region(start=3, end=5, len=2)"]
    contig = ContigRegions("chr1", make_regions(), 10)
    assert [repr(r) for r in contig.regions] == expected
    contig = ContigRegions("chr1", [], 10)
    contig.regions = make_regions()
    assert [repr(r) for r in contig.regions] == expected


@pytest.mark.parametrize(
    "value, message",
    [
        ("ACGT", "Can't extract `str` to `Vec`"),
        ("", "Can't extract `str` to `Vec`"),
        (Text("AC"), "Can't extract `str` to `Vec`"),
        ({Region(1, 2, "A")}, "'set' object cannot be converted to 'Sequence'"),
        ({1: Region(1, 2, "A")}, "'dict' object cannot be converted to 'Sequence'"),
        ((r for r in [Region(1, 2, "A")]), "'generator' object cannot be converted to 'Sequence'"),
        (Region(1, 2, "A"), "'Region' object cannot be converted to 'Sequence'"),
        ([Region(1, 2, "A"), 1], "'int' object cannot be converted to 'Region'"),
        (
            [PrimerCandidate("h", "", 0, 0, "", "", 0, 0)],
            "'PrimerCandidate' object cannot be converted to 'Region'",
        ),
    ],
    ids=[
        "str",
        "empty-str",
        "str-subclass",
        "set",
        "dict",
        "generator",
        "not-a-sequence",
        "int-item",
        "other-class",
    ],
)
def test_region_lists_refused_as_a_whole(value, message):
    with pytest.raises(TypeError) as raised:
        ContigRegions("chr1", value, 10)
    assert str(raised.value) == f"argument 'regions': {message}"
    contig = ContigRegions("chr1", [Region(7, 8, "T")], 10)
    with pytest.raises(TypeError) as raised:
        contig.regions = value
    assert str(raised.value) == f"argument 'regions': {message}"
    assert [repr(r) for r in contig.regions] == ["Region(start=7, end=8, len=1)"]


def test_an_item_error_of_another_class_passes_unchanged():
    class Broken(ListOfRegions):
        def __getitem__(self, index):
            if index == 1:
                raise ValueError("item 1 is broken")
            return super().__getitem__(index)

    with pytest.raises(ValueError, match="^item 1 is broken$"):
        ContigRegions("chr1", Broken(Region(1, 2, "A"), Region(3, 4, "C")), 10)


@pytest.mark.parametrize("value", [1, "Specific_LowGlobalSim", None, Region(0, 0, "")])
def test_tag_must_be_a_tag(value):
    with pytest.raises(TypeError) as raised:
        specificity_result(tag=value)
    assert (
        str(raised.value)
        == f"argument 'tag': '{type(value).__name__}' object cannot be converted to 'PrimerSpecificityTag'"
    )


# ---- Naming the parameter


def test_only_an_exact_type_error_is_renamed_and_its_cause_is_kept():
    root = KeyError("root cause")

    class Failing:
        def __init__(self, error):
            self.error = error

        def __index__(self):
            raise self.error

    def raise_from_root():
        try:
            raise TypeError("bad index") from root
        except TypeError as error:
            return error

    with pytest.raises(TypeError) as raised:
        Region(Failing(raise_from_root()), 0, "")
    assert type(raised.value) is TypeError
    assert str(raised.value) == "argument 'start': bad index"
    assert raised.value.__cause__ is root

    with pytest.raises(TypeError) as raised:
        Region(Failing(TypeError("plain")), 0, "")
    assert str(raised.value) == "argument 'start': plain"
    assert raised.value.__cause__ is None

    class SpecialTypeError(TypeError):
        pass

    special = SpecialTypeError("kept as it is")
    with pytest.raises(SpecialTypeError) as raised:
        Region(Failing(special), 0, "")
    assert raised.value is special

    other = ValueError("not a type error")
    region = Region(1, 0, "")
    with pytest.raises(ValueError) as raised:
        region.end = Failing(other)
    assert raised.value is other
    assert region.end == 0


# ---- Attribute writes

# Every writable attribute: (make instance, attribute, a value to assign, its read back, a wrong value).
WRITABLE = [
    (lambda: Region(1, 2, "A"), "start", 40, 40, "40"),
    (lambda: Region(1, 2, "A"), "end", True, 1, 4.0),
    (lambda: Region(1, 2, "A"), "subsequence", "GGCC", "GGCC", 7),
    (lambda: ContigRegions("c", [], 3), "header", "chr9", "chr9", b"chr9"),
    (lambda: ContigRegions("c", [], 3), "regions", (Region(1, 2, "A"),), 1, [object()]),
    (lambda: ContigRegions("c", [], 3), "sequence_length", Index(12), 12, 12.5),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "header", "h2", "h2", None),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "region_sequence", "ACGT", "ACGT", ["A"]),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "start", 3, 3, "3"),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "end", 9, 9, 9.0),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "left_primer_seq", "AC", "AC", 1),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "right_primer_seq", "GT", "GT", 1),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "left_primer_offset", 2, 2, 1.5),
    (lambda: PrimerCandidate("h", "", 0, 0, "", "", 0, 0), "right_primer_offset", 8, 8, None),
    (specificity_result, "region_header", "r9", "r9", 9),
    (specificity_result, "region_start", 5, 5, "5"),
    (specificity_result, "region_end", 6, 6, 6.0),
    (specificity_result, "max_similarity", 99.5, 99.5, "99.5"),
    (specificity_result, "most_similar_target", "t9", "t9", None),
    (specificity_result, "left_primer_penalty", 2, 2.0, None),
    (specificity_result, "right_primer_penalty", -1, -1.0, [1.0]),
]


def comparable(value):
    return len(value) if isinstance(value, list) else value


@pytest.mark.parametrize(
    "make, attribute, value, read_back, wrong",
    WRITABLE,
    ids=[f"{row[1]}-{i}" for i, row in enumerate(WRITABLE)],
)
def test_attribute_writes(make, attribute, value, read_back, wrong):
    instance = make()
    before = comparable(getattr(instance, attribute))

    with pytest.raises(AttributeError) as raised:
        delattr(instance, attribute)
    assert str(raised.value) == "can't delete attribute"
    assert comparable(getattr(instance, attribute)) == before

    with pytest.raises(TypeError) as raised:
        setattr(instance, attribute, wrong)
    assert str(raised.value).startswith(f"argument '{attribute}': ")
    assert comparable(getattr(instance, attribute)) == before

    setattr(instance, attribute, value)
    assert comparable(getattr(instance, attribute)) == read_back


def test_overflow_on_write_leaves_the_record_unchanged():
    candidate = PrimerCandidate("h", "", 0, 0, "", "", 3, 0)
    with pytest.raises(OverflowError):
        candidate.left_primer_offset = -1
    assert candidate.left_primer_offset == 3
