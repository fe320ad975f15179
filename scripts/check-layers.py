#!/usr/bin/env python3
"""The layering check: which folder's code may include which.

Reads every #include "folder/..." line of the sources under the folders
below and fails when a file includes a folder its own folder may not, or
when project headers include each other in a cycle. The table is the one
place where the layers are written down; README's Layout follows it.

    scripts/check-layers.py [SOURCE_DIR]
"""
import os
import re
import sys

# Each folder and the folders its code may include (besides itself), from
# the bottom up: the system's files, the framework's services, the string
# table, the template compiler, the matching engine, documents as text
# (which the walk reads), the file walk, the index, the published components, the Qt module's call table, the
# printers, the builder dialog, the search window, the command.
LAYERS = {
    "io": [],
    "platform": ["io"],
    "resources": ["platform", "io"],
    "compiler": ["platform", "io"],
    "engine": ["compiler", "platform", "io"],
    "extract": ["platform", "io"],
    "walk": ["extract", "engine", "compiler", "platform", "io"],
    "index": ["walk", "extract", "engine", "compiler", "platform", "io"],
    "components": ["index", "walk", "extract", "engine", "compiler", "resources", "platform", "io"],
    "module": ["components", "index", "walk", "extract", "engine", "compiler", "resources", "platform", "io"],
    "print": ["components", "index", "walk", "extract", "engine", "compiler", "resources", "platform", "io"],
    "builder": ["components", "engine", "compiler", "resources", "platform", "io"],
    "gui": ["builder", "print", "module", "components", "index", "walk", "extract", "engine", "compiler", "resources",
            "platform", "io"],
    "cli": ["print", "module", "components", "index", "walk", "extract", "engine", "compiler", "resources", "platform",
            "io"],
}
# Folders whose code may include any of the above: they test or measure it.
OPEN = ["tests", "bench", "fuzz"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE = (".h", ".hpp", ".cpp", ".cc")


def Sources(root, folder):
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(directory, name), root)


def Includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def TableCycles():
    """The table must itself be a hierarchy."""
    faults, state = [], {}

    def Visit(folder, trail):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "open":
            faults.append("the layer table has a cycle: " + " -> ".join(trail + [folder]))
            return
        state[folder] = "open"
        for below in LAYERS.get(folder, []):
            Visit(below, trail + [folder])
        state[folder] = "done"

    for folder in LAYERS:
        Visit(folder, [])
    return faults


def Main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = TableCycles()
    graph = {}  # project header or source -> the project headers it includes
    for folder in list(LAYERS) + OPEN:
        for path in Sources(root, folder):
            edges = graph.setdefault(path, [])
            for number, included in Includes(root, path):
                target = included.split("/")[0]
                if target not in LAYERS and target not in OPEN:
                    continue  # a system or library header in quotes
                if os.path.exists(os.path.join(root, included)):
                    edges.append(included)
                if folder in OPEN or target == folder or target in LAYERS[folder]:
                    continue
                faults.append(f"{path}:{number}: {folder}/ may not include {included}"
                              f" ({folder}/ includes only {', '.join(LAYERS[folder]) or 'itself'})")
    # Cycles between files: a depth-first search over the include graph.
    state, stack = {}, []

    def Visit(path):
        state[path] = "open"
        stack.append(path)
        for included in graph.get(path, []):
            if state.get(included) == "open":
                cycle = stack[stack.index(included):] + [included]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif included not in state:
                Visit(included)
        stack.pop()
        state[path] = "done"

    sys.setrecursionlimit(10000)
    for path in sorted(graph):
        if path not in state:
            Visit(path)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s); the layers are in scripts/check-layers.py", file=sys.stderr)
        return 1
    print(f"check-layers: {len(graph)} files keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(Main())
