"""norvane design on the real genome sets: wall time and peak memory, per stage.

    python bench/design_bench.py [--data DIR] [--sets hpylori,saureus] [--rounds N] [--threads T] [--pairs P]
                                 [--background PATH]

Install the package first (pip install .). Each run is the real command in a child process
(`python -m norvane design REFERENCE COMPARISON -o SCRATCH --pairs P --threads T`). The stages are
told apart by the lines the command prints as it goes (read from its standard output as they come);
the child's resident memory is sampled every 2 ms from /proc for each stage's peak, and the peak of
the whole run is the kernel's own count for the child (ru_maxrss from wait4). The rounds run every set
once each; the fastest run of a set counts.

With --background (a genome file or folder, such as the generated host of bench/host_pcr_bench.py),
every set also runs with `--background PATH`, and both runs are printed side by side: the host is
read by the in-silico PCR stage alone.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

from bench_data import default_data_dir

# name, reference folder, comparison folder (inside the data folder)
SETS = {
    "hpylori": ("hpylori/reference", "hpylori/comparison"),
    "saureus": ("saureus/reference", "saureus/comparison"),
}
# A stage starts with the first line that begins with its marker; a marker seen again re-enters its
# stage (a design that needs a second batch of regions designs and verifies again).
STAGES = [
    # From the start: interpreter, imports, reference pass; with a folder of targets, re-entered for
    # the reference pass once the reference is chosen.
    ("k-mer count", "      Done. reference "),
    ("reference choice", "[targets]"),  # a folder of targets: their sketches
    ("core k-mers", "[1/3] Keeping core"),  # a folder of targets: the inclusion probe
    ("subtraction", "[2/3] Subtracting"),
    ("region scan", "[2/3] Scanning"),
    ("primer3", "[design]"),
    # The windows, the amplicons and the primers in one pass over the genomes.
    ("verification", "[verify]"),
    ("tables + report", "      Primer pairs  -->"),
]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(reference, comparison, threads, pairs, options=()):
    """Runs the command once (`reference` may be a folder of targets, `options` are more options
    of the command); returns {stage: [seconds,
    peak KiB]}, the wall time, the peak RSS in KiB and the counts read from its output (with its CPU
    seconds)."""
    with tempfile.TemporaryDirectory() as scratch:
        command = [
            sys.executable,
            "-m",
            "norvane",
            "design",
            str(reference),
            str(comparison),
            "-o",
            os.path.join(scratch, "out"),
            "--pairs",
            str(pairs),
            "--threads",
            str(threads),
            *options,
        ]
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        stages = {name: [0.0, 0] for name, _ in STAGES}
        current = {"name": STAGES[0][0], "since": start}
        done = threading.Event()

        def sample():
            while not done.is_set():
                rss = rss_kib(child.pid)
                stage = stages[current["name"]]
                stage[1] = max(stage[1], rss)
                time.sleep(0.002)

        sampler = threading.Thread(target=sample)
        sampler.start()
        lines = []
        for line in child.stdout:
            now = time.perf_counter()
            lines.append(line)
            for name, marker in STAGES:
                if line.startswith(marker):
                    stages[current["name"]][0] += now - current["since"]
                    current.update(name=name, since=now)
                    break
        _, wait_status, usage = os.wait4(child.pid, 0)  # the child's own peak, not all children's
        child.returncode = status = os.waitstatus_to_exitcode(wait_status)
        end = time.perf_counter()
        done.set()
        sampler.join()
        stages[current["name"]][0] += end - current["since"]
        if status != 0:
            sys.exit(f"{' '.join(command)} failed with status {status}")
    counts = {
        "specific": next((line.split()[0] for line in lines if "specific pair(s) of" in line), "0"),
        "regions": next((line.split("--")[1].split()[0] for line in lines if "Contig scan done" in line), "?"),
        "windows": sum(int(line.split("Checking ")[1].split()[0]) for line in lines if line.startswith("[verify]")),
    }
    counts["cpu"] = usage.ru_utime + usage.ru_stime
    return stages, end - start, usage.ru_maxrss, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(), help="the genome sets")
    parser.add_argument("--sets", default="hpylori,saureus", help="comma-separated: " + ", ".join(SETS))
    parser.add_argument("--rounds", type=int, default=3, help="runs of every set; the fastest counts")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--pairs", type=int, default=10, help="specific pairs wanted (--pairs of the command)")
    parser.add_argument("--background", type=pathlib.Path, help="also run every set with --background PATH")
    options = parser.parse_args()
    if options.data is None:
        sys.exit("no genome data: give --data or set NORVANE_DATA_DIR")

    names = options.sets.split(",")
    variants = [("", ())]
    if options.background:
        variants.append((" with the background", ("--background", str(options.background))))
    runs = {(name, label): [] for name in names for label, _ in variants}
    for _ in range(options.rounds):
        for name in names:
            reference_dir, comparison_dir = SETS[name]
            (reference,) = sorted((options.data / reference_dir).iterdir())
            for label, more in variants:
                run = one_run(reference, options.data / comparison_dir, options.threads, options.pairs, more)
                runs[(name, label)].append(run)

    load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    print(
        f"norvane design --pairs {options.pairs} --threads {options.threads}; fastest of {options.rounds} run(s); "
        f"load average after: {load}"
    )
    for name, label in runs:
        stages, total, _peak, counts = min(runs[(name, label)], key=lambda run: run[1])
        totals = sorted(run[1] for run in runs[(name, label)])
        peaks = sorted(run[2] / 1024 for run in runs[(name, label)])
        print(
            f"\n{name}{label}: {total:.2f} s (median {totals[len(totals) // 2]:.2f} s; {counts['cpu']:.2f} s of CPU), "
            "peak RSS "
            f"{peaks[0]:.0f}-{peaks[-1]:.0f} MiB; {counts['regions']} regions, "
            f"{counts['windows']} windows screened, {counts['specific']} specific pairs"
        )
        print_stages(stages)


def print_stages(stages):
    """The table of wall time and peak memory per stage of one run."""
    print(f"  {'stage':<20} {'wall s':>8} {'peak RSS MiB':>13}")
    for stage, _ in STAGES:
        seconds, kib = stages[stage]
        print(f"  {stage:<20} {seconds:>8.2f} {kib / 1024:>13.0f}")


if __name__ == "__main__":
    main()
