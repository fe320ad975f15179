#!/usr/bin/env python3
"""The examples of the manual page and the README that show their output, run.

An example is a block of '$ COMMAND' lines, each followed by what it
prints. Every block in which some command shows output is run, command by
command, in a fixture as a fresh clone has it: a copy of samples/ (the
examples name its files, or cd into it), the command first on PATH, no
locale set, no colours. What each command writes on standard output and
error together must be what the block shows, where "..." in a shown line
stands for any text. Lines that a directory walk lists may come in another
order, since a copy keeps no directory's order.

    examples_test.py VYNSEARCH SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A command runs at most this long; the examples take well under a second.
COMMAND_SECONDS = 60
# The manual page is rendered this wide, so that no example wraps.
PAGE_COLUMNS = "200"


def ReadmeLines(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
        return [line.rstrip("\n") for line in readme]


def PageLines(source):
    """The manual page as man shows it in ASCII, tabs expanded."""
    environment = dict(os.environ, LC_ALL="C", MANWIDTH=PAGE_COLUMNS)
    shown = subprocess.run(["man", "-l", os.path.join(source, "docs", "vynsearch.1")], env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    plain = subprocess.run(["col", "-bx"], input=shown, stdout=subprocess.PIPE, check=True).stdout
    return plain.decode("utf-8").splitlines()


def Blocks(lines, where):
    """The example blocks of lines: [(where, [(command, [shown lines])])].

    A block starts at a '$ ' line and holds the lines below it that are
    indented at least as far, up to a blank line; a command that ends in a
    backslash goes on on the next line."""
    blocks = []
    i = 0
    while i < len(lines):
        stripped = lines[i].lstrip(" ")
        if not stripped.startswith("$ "):
            i += 1
            continue
        indent = len(lines[i]) - len(stripped)
        start = i
        commands = []
        while i < len(lines) and lines[i].strip() and len(lines[i]) - len(lines[i].lstrip(" ")) >= indent:
            text = lines[i][indent:]
            if text.startswith("$ "):
                command = text[2:]
                while command.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    command = command[:-1] + " " + lines[i].strip()
                commands.append((command, []))
            else:
                commands[-1][1].append(text)
            i += 1
        if any(shown for _, shown in commands):
            blocks.append(("%s:%d" % (where, start + 1), commands))
    return blocks


def Matches(shown, line):
    pattern = ".*".join(re.escape(piece) for piece in shown.split("..."))
    return re.fullmatch(pattern, line) is not None


def Agrees(shown, printed):
    """printed is what shown shows, in order or, for a walk's lines, in another."""
    if len(shown) != len(printed):
        return False
    if all(Matches(want, got) for want, got in zip(shown, printed)):
        return True
    left = list(printed)
    for want in shown:
        match = next((got for got in left if Matches(want, got)), None)
        if match is None:
            return False
        left.remove(match)
    return True


def Main():
    vynsearch, source = sys.argv[1], sys.argv[2]
    blocks = Blocks(ReadmeLines(source), "README.md") + Blocks(PageLines(source), "docs/vynsearch.1")
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        fixture = os.path.join(scratch, "clone")
        shutil.copytree(os.path.join(source, "samples"), os.path.join(fixture, "samples"), symlinks=True)
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(vynsearch), os.path.join(bin_dir, "vynsearch"))
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE", "VYNSEARCH_CONFIG_PATH")}
        environment.update(PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), HOME=scratch,
                           XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                           XDG_CONFIG_HOME=os.path.join(scratch, "config"), TERM="dumb", NO_COLOR="1")
        for where, commands in blocks:
            cwd = fixture
            for command, shown in commands:
                if command.startswith("cd "):
                    cwd = os.path.join(cwd, command[3:].strip())
                    continue
                run = subprocess.run(["bash", "-c", command], cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS)
                printed = run.stdout.decode("utf-8", "replace").splitlines()
                if not Agrees(shown, printed):
                    failed += 1
                    print("%s: $ %s\n  shown:\n%s\n  printed:\n%s" % (
                        where, command, "\n".join("    " + line for line in shown),
                        "\n".join("    " + line for line in printed)), file=sys.stderr)
    print("examples: %d blocks run, %d commands differ" % (len(blocks), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(Main())
