"""Compares the approximate search and the aligner with independent tools on random cases.

The search must give edlib's best distance and best end positions in infix mode with the same
limit, and on the smaller cases every reported distance D(i) must equal edlib's distance of the
reversed pattern in prefix mode against the reversed text up to i; the aligner must reach parasail's
semiglobal score (gaps free at both ends of the window, gap of n bytes scoring -1 - n) with columns
that spell out the region and a part of the window.
Exits with 77 (skipped) when edlib or parasail is not installed.
"""

import random
import subprocess
import sys

try:
    import edlib
    import parasail
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

SKIPPED = 77
CASE_EQUALITIES = [(lower, lower.upper()) for lower in "acgtn"]
MATRIX = parasail.matrix_create("ACGTN", 1, -1)


def mutated(rng, text, alphabet, rate):
    out = []
    for byte in text:
        roll = rng.random()
        if roll < rate / 3:
            out.append(rng.choice(alphabet))
        elif roll < 2 * rate / 3:
            out.append(rng.choice(alphabet) + byte)
        elif roll >= rate:
            out.append(byte)
    return "".join(out)


def random_text(rng, alphabet, length):
    return "".join(rng.choice(alphabet) for _ in range(length))


def search_cases(rng):
    for length in [1, 2, 10, 31, 63, 64, 65, 100, 127, 128, 129, 150, 200, 255, 256, 257, 300]:
        for alphabet in ["ACGT", "ACGTacgtNn", "AC"]:
            for _ in range(4):
                pattern = random_text(rng, alphabet, length)
                parts = []
                for _ in range(rng.randint(0, 4)):
                    parts.append(random_text(rng, alphabet, rng.randint(0, 2 * length)))
                    parts.append(mutated(rng, pattern, alphabet, rng.choice([0.0, 0.05, 0.1, 0.3])))
                parts.append(random_text(rng, alphabet, rng.randint(1, length + 50)))
                text = "".join(parts)
                for limit in sorted({0, 1, length // 10, length // 4, length // 2, length, length + 5}):
                    yield limit, pattern, text


def align_cases(rng):
    for _ in range(600):
        alphabet = rng.choice(["ACGT", "ACGTacgtNn"])
        region = random_text(rng, alphabet, rng.choice([1, 5, 20, 80, 150, 220]))
        window = (
            random_text(rng, alphabet, rng.randint(0, 60))
            + mutated(rng, region, alphabet, rng.choice([0.0, 0.05, 0.2]))
            + random_text(rng, alphabet, rng.randint(0, 60))
        )
        if window:
            yield region, window


def ask(helper, requests):
    answer = subprocess.run([helper], input="".join(line + "\n" for line in requests), capture_output=True, text=True)
    if answer.returncode != 0:
        raise SystemExit(f"helper failed ({answer.returncode}): {answer.stderr}")
    return answer.stdout.splitlines()


def every_distance(pattern, text):
    """D(i) for every end i: the reversed pattern against a prefix of the reversed text up to i."""
    reversed_pattern = pattern[::-1]
    return [
        edlib.align(
            reversed_pattern, text[: end + 1][::-1], mode="SHW", task="distance", additionalEqualities=CASE_EQUALITIES
        )["editDistance"]
        for end in range(len(text))
    ]


def check_search(helper, cases):
    failures = 0
    answers = ask(helper, [f"search\t{limit}\t{pattern}\t{text}" for limit, pattern, text in cases])
    full_checks = 0
    for number, ((limit, pattern, text), answer) in enumerate(zip(cases, answers)):
        listed, fastest = answer.split("\t")
        occurrences = [tuple(map(int, item.split(":"))) for item in listed.split(",") if item]
        best = min((distance for _, distance in occurrences), default=-1)
        ends = [end for end, distance in occurrences if distance == best]
        expected = edlib.align(pattern, text, mode="HW", task="distance", k=limit, additionalEqualities=CASE_EQUALITIES)
        expected_ends = [end for _, end in expected["locations"]]
        expected_fastest = f"{expected_ends[0]}:{expected['editDistance']}" if expected_ends else "-"
        differs = (best, ends, fastest) != (expected["editDistance"], expected_ends, expected_fastest)
        if not differs and len(text) <= 400 and number % 3 == 0:
            full_checks += 1
            everything = [
                (end, distance) for end, distance in enumerate(every_distance(pattern, text)) if distance <= limit
            ]
            differs = occurrences != everything
        if differs:
            failures += 1
            if failures <= 5:
                print(
                    f"search differs: k={limit} pattern={pattern} text={text}\n  ours {answer}\n  edlib "
                    f"{expected['editDistance']} {expected_ends}"
                )
    print(f"{full_checks} searches checked at every end")
    return failures


def spelled_score(region, window, start, end, columns):
    """The score the columns add up to, or None when they do not spell out region and window part."""
    i, j, score, previous = 0, start, 0, None
    for kind in columns:
        if kind in "MX":
            if i >= len(region) or j >= len(window) or (kind == "M") != (region[i].upper() == window[j].upper()):
                return None
            score += 1 if kind == "M" else -1
            i, j = i + 1, j + 1
        elif kind == "T":
            score -= 1 if previous == "T" else 2
            j += 1
        else:
            score -= 1 if previous == "R" else 2
            i += 1
        previous = kind
    return score if (i, j) == (len(region), end) else None


def check_align(helper, cases):
    failures = 0
    answers = ask(helper, [f"align\t{region}\t{window}" for region, window in cases])
    for (region, window), answer in zip(cases, answers):
        score, start, end, columns = answer.split("\t")
        expected = parasail.sg_dx_trace(region.upper(), window.upper(), 2, 1, MATRIX).score
        spelled = spelled_score(region, window, int(start), int(end), columns)
        if int(score) != expected or spelled != int(score):
            failures += 1
            if failures <= 5:
                print(
                    f"alignment differs: region={region} window={window}\n  ours {answer} (columns add up to "
                    f"{spelled})\n  parasail {expected}"
                )
    return failures


def main():
    helper = sys.argv[1]
    rng = random.Random(20240611)
    searches = list(search_cases(rng))
    alignments = list(align_cases(rng))
    failures = check_search(helper, searches) + check_align(helper, alignments)
    print(f"{len(searches)} searches against edlib, {len(alignments)} alignments against parasail: {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
