#!/usr/bin/env python3
"""Templates of many terms over one large file: vynsearch beside rg and ugrep.

    bench/compare_terms.py [VYNSEARCH] [--before OLD_VYNSEARCH] [--runs N] [--mib N]

Makes two subjects of MIB MiB (default 256) in a scratch directory: real
text (the uncompressed and gzip'ed documents under /usr/share/doc, repeated)
and Python sources (the standard library's .py files, repeated). Each row's
commands run in turns, one after the other, round after round; the first
round's outputs are asserted equal (counts, or the file listed) before any
time is kept. Prints a Markdown table of medians and ratios; with --before,
the same vynsearch rows of another build (the term-by-term one) beside.
"""
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

PRESENT = ("error file license version system copyright software package debian option "
           "memory thread network window signal buffer format program library support").split()
ABSENT = [f"zq{n}xv" for n in range(19)]


def fill(path, sources, size):
    """Writes the files of sources, again and again, until size bytes."""
    chunks, total = [], 0
    for source in sources:
        try:
            opener = gzip.open if source.endswith(".gz") else open
            with opener(source, "rb") as f:
                data = f.read()
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        if b"\0" in data[:4096]:
            continue
        chunks.append(data)
        total += len(data)
        if total >= size:
            break
    with open(path, "wb") as out:
        written = 0
        while written < size:
            for data in chunks:
                out.write(data)
                written += len(data)
                if written >= size:
                    break
        out.truncate(size)


def tree_files(root, keep):
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if keep(name):
                yield os.path.join(directory, name)


def run(command):
    started = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - started, done.stdout.strip()


def measure(commands, runs):
    """Median wall time of each command, in turns; their outputs must agree."""
    outputs = [run(command)[1] for command in commands]
    if len(set(outputs)) != 1:
        for command, output in zip(commands, outputs):
            print(f"compare_terms: {' '.join(command)[:120]} gave {output[:80]!r}", file=sys.stderr)
        sys.exit(1)
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, command in enumerate(commands):
            times[i].append(run(command)[0])
    return [statistics.median(t) * 1000 for t in times], outputs[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vyn", nargs="?", default="build-bench/cli/vynsearch")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=256)
    args = parser.parse_args()
    for tool in ("rg", "ugrep"):
        if shutil.which(tool) is None:
            sys.exit(f"compare_terms: {tool} is missing (scripts/deps.sh --bench)")
    work = tempfile.mkdtemp()
    try:
        text = os.path.join(work, "text.txt")
        python = os.path.join(work, "sources.py")
        size = args.mib << 20
        fill(text, tree_files("/usr/share/doc", lambda n: True), size)
        fill(python, tree_files(sysconfig.get_paths()["stdlib"], lambda n: n.endswith(".py")), size)

        def template(terms):
            return " OR ".join(terms)

        def rows():
            # (what, subject, vynsearch arguments, rg arguments, ugrep arguments)
            for case, flag in (("-s", "-s"), ("-i", "-i")):
                yield (f"20-term OR, `{case} -c`", text, ["grep", flag, "-c", template(PRESENT)],
                       [flag, "-c", "-F"] + [f"-e{t}" for t in PRESENT], [flag, "-c", "-F"] + [f"-e{t}" for t in PRESENT])
            for case, flag in (("-s", "-s"), ("-i", "-i")):
                terms = ABSENT + ["socket"]
                yield (f"19 absent terms and `socket`, `{case} -c`, Python sources", python,
                       ["grep", flag, "-c", template(terms)],
                       [flag, "-c", "-F"] + [f"-e{t}" for t in terms], [flag, "-c", "-F"] + [f"-e{t}" for t in terms])
                yield (f"19 absent terms and `socket`, `{case} -l`, Python sources", python,
                       ["grep", flag, "-l", template(terms)],
                       [flag, "-l", "-F"] + [f"-e{t}" for t in terms], [flag, "-l", "-F"] + [f"-e{t}" for t in terms])
            for count in (1, 2, 5, 10, 20):
                terms = (ABSENT + ["zq19xv"])[:count]
                yield (f"{count} absent terms, `-s -l`, real text", text, ["grep", "-s", "-l", template(terms)],
                       ["-s", "-l", "-F"] + [f"-e{t}" for t in terms], ["-s", "-l", "-F"] + [f"-e{t}" for t in terms])
            yield ("20 absent terms, `-i -l`, real text", text, ["grep", "-i", "-l", template(ABSENT + ["zq19xv"])],
                   ["-i", "-l", "-F"] + [f"-e{t}" for t in ABSENT + ["zq19xv"]],
                   ["-i", "-l", "-F"] + [f"-e{t}" for t in ABSENT + ["zq19xv"]])
            yield ("20-term AND, `-s -l`, real text", text, ["grep", "-s", "-l", " AND ".join(PRESENT[:19] + ["zq19xv"])],
                   None, None)

        load = open("/proc/loadavg").read().split()[:3]
        print(f"Machine: {os.cpu_count()} processors, load average {' '.join(load)} at the start; "
              f"subjects of {args.mib} MiB, {args.runs} rounds.")
        print()
        before = " | before | × before" if args.before else ""
        print(f"| What | vynsearch | rg | × rg | ugrep | × ugrep{before} |")
        print("|---|---|---|---|---|---|" + ("---|---|" if args.before else ""))
        for what, subject, vyn, rg, ugrep in rows():
            commands = [[args.vyn] + vyn + [subject]]
            if args.before:
                commands.append([args.before] + vyn + [subject])
            if rg is not None:
                commands += [["rg", "--no-config"] + rg + [subject], ["ugrep"] + ugrep + [subject]]
            times, _ = measure(commands, args.runs)
            mine = times[0]
            peers = times[2:] if args.before else times[1:]
            cells = [f"{mine:.0f} ms"]
            if peers:
                cells += [f"{peers[0]:.0f} ms", f"{mine / peers[0]:.2f}", f"{peers[1]:.0f} ms", f"{mine / peers[1]:.2f}"]
            else:
                cells += ["", "", "", ""]
            if args.before:
                cells += [f"{times[1]:.0f} ms", f"{mine / times[1]:.2f}"]
            print(f"| {what} | " + " | ".join(cells) + " |", flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
