"""The README and DEVELOPING.md against the code they describe: the README's command examples, run on
the shipped example, print what it shows; the option defaults it states are those of `--help`; every
repository file either names exists, their contents lists lead to their headings, and the layout
names every module and native folder. A change that makes them wrong fails here, naming what to fix."""

import filecmp
import re
import shlex
import shutil

import pytest

from conftest import REPO, genome_data_dir, run_norvane
from norvane.outcome import RANKING

README = REPO / "README.md"
DEVELOPING = REPO / "DEVELOPING.md"
COMMANDS = ("regions", "check", "pcr", "design", "panel")


def readme_parts(document=README):
    """The document as (kind, text, heading) in order: kind is "prose" or "code" (a fenced block, or
    a block indented by four spaces after a blank line, with the indentation removed); heading is
    the title of the section the part lies in."""
    lines = document.read_text().splitlines()
    parts, prose, heading, i = [], [], "", 0

    def end_prose():
        if prose:
            parts.append(("prose", "\n".join(prose), heading))
            prose.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            end_prose()
            close = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            parts.append(("code", "\n".join(lines[i + 1 : close]), heading))
            i = close + 1
        elif line.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            end_prose()
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            parts.append(("code", "\n".join(block).strip("\n"), heading))
        else:
            if line.startswith("#"):
                end_prose()
                heading = line.lstrip("#").strip()
            prose.append(line)
            i += 1
    end_prose()
    return parts


# ---- The command examples


def normalised(line):
    """One line as the README may show it: whitespace runs are one space (the README aligns
    columns by hand), and times (`0.8 s`, `350 ms`) read <time>, as they differ from run to run."""
    line = re.sub(r"\b\d+(?:\.\d+)? ?m?s\b", "<time>", line)
    return " ".join(line.split())


def shown_table_matches(shown, written):
    """Compares a table the README shows with the TSV file a command wrote. The comment lines must
    be the file's, all of them; the header row names the columns shown, which must be columns of
    the file in its order (the README may cut some); then every row, the values of those columns."""
    shown_lines = [line for line in shown.splitlines() if line.strip()]
    written_lines = written.splitlines()
    shown_comments = [normalised(line) for line in shown_lines if line.startswith("#")]
    written_comments = [normalised(line) for line in written_lines if line.startswith("#")]
    assert shown_comments == written_comments, "the README's comment lines are not the file's"
    shown_rows = [re.split(r"\s{2,}", line.strip()) for line in shown_lines if not line.startswith("#")]
    written_rows = [line.split("\t") for line in written_lines if not line.startswith("#")]
    header, *rows = shown_rows
    missing = [name for name in header if name not in written_rows[0]]
    assert not missing, f"the README shows columns {missing} that the file ({written_rows[0]}) lacks"
    columns = [written_rows[0].index(name) for name in header]
    assert columns == sorted(columns), f"the README shows the columns {header} in another order than the file"
    assert rows == [[row[c] for c in columns] for row in written_rows[1:]]


def example_runs():
    """The command examples that run on the shipped example: an indented block of one `norvane ...`
    line naming examples/, with the block that follows it (what it prints or writes) and the prose
    between the two."""
    parts = readme_parts()
    runs = []
    for index, (kind, text, _) in enumerate(parts):
        if kind == "code" and text.startswith("norvane ") and "\n" not in text and "examples/" in text:
            following = parts[index + 1 :]
            shown = next(i for i, (k, _, _) in enumerate(following) if k == "code")
            between = "\n".join(t for _, t, _ in following[:shown])
            runs.append(pytest.param(shlex.split(text)[1:], between, following[shown][1], id=text.split()[1]))
    return runs


@pytest.mark.parametrize("args, between, shown", example_runs())
def test_the_command_examples_print_what_the_readme_shows(tmp_path, args, between, shown):
    """Each example runs as written in a scratch folder holding a copy of examples/ and the build/
    folder of the set-up run, so the relative paths in its output are the README's. What the README
    shows is compared with the file the prose names under the output folder
    ("`build/regions/regions.tsv` reads:"), else with the -o file the command writes, else with the
    end of its standard output ("ends with:")."""
    shutil.copytree(REPO / "examples", tmp_path / "examples")
    (tmp_path / "build").mkdir()
    result = run_norvane(*args, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stderr
    output = args[args.index("-o") + 1]
    named = [name for name in re.findall(r"`([^`\s]+)`", between) if name.startswith(output + "/")]
    if named:
        shown_table_matches(shown, (tmp_path / named[0]).read_text())
    elif (tmp_path / output).is_file():
        shown_table_matches(shown, (tmp_path / output).read_text())
    else:
        tail = [normalised(line) for line in result.stdout.splitlines()]
        expected = [normalised(line) for line in shown.splitlines()]
        assert tail[-len(expected) :] == expected
    script = re.search(r"what `bash (\S+)` runs", between)
    if script:  # the set-up script runs this very example
        text = (REPO / script.group(1)).read_text().replace("\\\n", " ")
        (line,) = [line for line in text.splitlines() if re.search(r'bin/norvane"? ', line)]
        words = shlex.split(line)
        ran = words[next(i for i, word in enumerate(words) if word.endswith("norvane")) + 1 :]
        assert [word for word in ran if word != "$@"] == args, line


def test_the_shipped_lambda_is_the_data_folders():
    """The tests take lambda from examples/ in place of the data folder's: the same files."""
    data = genome_data_dir()
    if data is None or not (data / "lambda").is_dir():
        pytest.skip("the data folder's lambda is not on this machine")
    for folder in ("reference", "comparison"):
        shipped, real = REPO / "examples" / "lambda" / folder, data / "lambda" / folder
        names = sorted(path.name for path in real.iterdir())
        assert sorted(path.name for path in shipped.iterdir()) == names
        _match, differ, errors = filecmp.cmpfiles(shipped, real, names, shallow=False)
        assert (differ, errors) == ([], []), folder


# ---- The option defaults


def stated_defaults():
    """(command, option, value) for every default the README's prose states: "`--similarity` (90)",
    "`--threads N` sets the worker threads (default 0: ...)", "`--pairs-per-region` pairs (1)",
    "`--size-tolerance`, 10 bases". A statement in the section of one command is about that
    command; elsewhere it is about every command that has the option."""
    statement = re.compile(r"`(--?[a-z][\w-]*)(?: [A-Z]+)?`,?(?: [a-z]+){0,4} \(?(?:default )?(\d[\d.,-]*)")
    stated = []
    for kind, text, heading in readme_parts():
        if kind != "prose":
            continue
        section = re.match(r"`norvane (\w+)", heading)
        for option, value in statement.findall(" ".join(text.split())):
            stated.append((section.group(1) if section else None, option, value.rstrip(",.-")))
    return stated


def help_defaults(command):
    """{option name: its default as `norvane COMMAND --help` shows it, or None}."""
    result = run_norvane(command, "--help")
    assert result.returncode == 0, result.stderr
    options = result.stdout.split("\nOptions:\n", 1)[1]
    defaults = {}
    for entry in re.split(r"\n(?=  -)", options):
        flat = " ".join(entry.split())
        names = re.match(r"(?:--?[\w-]+(?:, |\b))+", flat).group(0)
        default = re.search(r"\[default: ([^;\]]+)", flat)
        for name in re.findall(r"--?[\w-]+", names):
            defaults[name] = default.group(1) if default else None
    return defaults


def numbers(value):
    """A default as numbers: "3,000" and "3000" are one number, "57-60-63" and "1,3,3,3,3,3" lists."""
    value = re.sub(r"(?<=\d),(?=\d{3}(?!\d))", "", value)
    return [float(part) for part in re.split(r"[-,]", value)]


def test_every_default_the_readme_states_is_the_one_of_help():
    stated = stated_defaults()
    assert stated, "no option default found in the README"
    helps = {command: help_defaults(command) for command in COMMANDS}
    wrong = []
    for section, option, value in stated:
        commands = [section] if section else [c for c in COMMANDS if option in helps[c]]
        if not commands:
            wrong.append(f"{option}: the README states {value}, but no command has the option")
        for command in commands:
            shown = helps[command].get(option, "no such option")
            if shown is None or shown == "no such option" or numbers(shown) != numbers(value):
                wrong.append(f"norvane {command} {option}: the README states {value}, --help {shown}")
    assert not wrong, "\n".join(wrong)


def test_the_readme_ranks_pairs_as_the_code_does():
    """The README's ranking sentence is the one the code ranks by, and `--help` and the report say."""
    assert RANKING in " ".join(README.read_text().split())


# ---- The files it names


def repository_paths(text):
    """The words of text that name a path in the repository: they start with one of its top-level
    entries (build/ is where the examples write, not part of it)."""
    top = {path.name for path in REPO.iterdir() if not path.name.startswith(".") and path.name != "build"}
    words = (word.strip("\"'(),:;") for word in text.split())
    return [word for word in words if "/" in word and word.split("/", 1)[0] in top]


@pytest.mark.parametrize("document", [README, DEVELOPING], ids=lambda path: path.name)
def test_every_file_the_readme_names_exists(document):
    """Paths from the repository's top, in backticks or in code blocks, exist (a glob matches a
    file); a bare source file name (`kmer_set.hpp`) lies in a folder its section names, itself or
    as the folder of a file; an identifier said to live in a file ("`PcrCall`
    (`src/python/run_parameters.hpp`", "`kClasses` in `src/module.cpp`") occurs in it."""
    missing = []
    sections = {}
    for kind, text, heading in readme_parts(document):
        words = text if kind == "code" else " ".join(re.findall(r"`([^`]+)`", text))
        sections.setdefault(heading, []).append((kind, text, repository_paths(words)))
    for heading, parts in sections.items():
        paths = [path for _, _, found in parts for path in found]
        for path in paths:
            if not (any(REPO.glob(path)) if "*" in path else (REPO / path).exists()):
                missing.append(f"{path} (in {heading!r})")
        folders = {REPO / path for path in paths if (REPO / path).is_dir()}
        folders |= {(REPO / path).parent for path in paths if (REPO / path).is_file()}
        for kind, text, _ in parts:
            if kind != "prose":
                continue
            for name in re.findall(r"`([\w-]+\.(?:cpp|hpp|py|pyi|sh))`", text):
                if not any((folder / name).is_file() for folder in folders):
                    missing.append(f"{name} (in none of the folders {heading!r} names)")
            flat = " ".join(text.split())
            for name, path in re.findall(r"`([A-Za-z_]\w*)` (?:\(|of |in )`([\w./-]+/[\w./-]+)`", flat):
                if (REPO / path).is_file() and not re.search(rf"\b{name}\b", (REPO / path).read_text()):
                    missing.append(f"{name} (not in {path})")
    assert not missing, f"{document.name} names what is not there:\n" + "\n".join(missing)


def anchor(heading):
    """The link target a Markdown heading gets: lower case, punctuation but '-' and '_' dropped,
    spaces made '-'."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


@pytest.mark.parametrize("document", [README, DEVELOPING], ids=lambda path: path.name)
def test_the_contents_lists_lead_to_headings(document):
    text = document.read_text()
    anchors = {anchor(line.lstrip("#")) for line in text.splitlines() if line.startswith("#")}
    links = re.findall(r"\]\(#([^)]+)\)", text)
    assert links, f"{document.name} has no contents list"
    assert [link for link in links if link not in anchors] == []
    for target in re.findall(r"\]\(([^#)][^)]*)\)", text):  # links to files of the repository
        assert (REPO / target).exists(), target


def test_the_layout_names_every_module_and_native_folder():
    """DEVELOPING.md's layout has a row for every module of the package and every folder of src/."""
    layout = next(text for kind, text, heading in readme_parts(DEVELOPING) if heading == "Layout" and kind == "prose")
    rows = " ".join(re.findall(r"^\| `([^|]+)` \|", layout, re.M)).replace("`", "")
    modules = sorted(path.name for path in (REPO / "python" / "norvane").iterdir() if path.suffix in (".py", ".pyi"))
    folders = sorted(f"src/{path.name}/" for path in (REPO / "src").iterdir() if path.is_dir())
    named = set(re.split(r",? ", rows))
    assert [name for name in [*modules, *folders] if name not in named] == []
