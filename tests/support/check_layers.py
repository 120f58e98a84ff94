#!/usr/bin/env python3
"""Checks that the headers each source sees follow the library order.

Follows the quoted #include lines of every source and header under the
folders below, transitively, and reports each file that reaches a header of a
library above its own:

    facade -> record -> image, udf -> drive -> platform (devices -> kernel)

The image and UDF code in particular sees no drive header but the trace log (a
leaf of standard headers), and no recorder device header: the compilation
record knows the drive only by a pointer. The session import is the one piece
of composition that reads the drive, and so may.

Usage: check_layers.py SOURCE_DIR   (exit 0: in order, 1: out of order)
"""
import os
import re
import sys

# Folder -> the header folders (or single headers) its files may reach.
KERNEL = ["platform/kernel/"]
DEVICES = KERNEL + ["platform/devices/"]
LEAF = ["engine/facade/EngineTypes.h"]
DRIVE = DEVICES + LEAF + ["engine/drive/"]
COMPOSITION = KERNEL + LEAF + ["engine/image/", "engine/udf/", "engine/drive/TraceLog.h"]
RECORD = DRIVE + COMPOSITION + ["engine/record/"]
FACADE = RECORD + ["engine/facade/"]

ALLOWED = {
    "platform/kernel/": KERNEL,
    "platform/devices/": DEVICES,
    "engine/drive/": DRIVE,
    "engine/image/": COMPOSITION,
    "engine/udf/": COMPOSITION,
    "engine/record/": RECORD,
    "engine/facade/": FACADE,
}

# Files that may reach further than their folder, and how far.
EXCEPTIONS = {
    # Reads the previous session from the disc.
    "engine/image/SessionImport.cpp": DRIVE + COMPOSITION,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(root, path, cache):
    if path not in cache:
        cache[path] = []
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return cache[path]
        here = os.path.dirname(path)
        for name in INCLUDE.findall(text):
            # Paths from the source root, as the build's include path has them;
            # else beside the including file.
            for candidate in (name, os.path.normpath(os.path.join(here, name))):
                if os.path.isfile(os.path.join(root, candidate)):
                    cache[path].append(candidate)
                    break
    return cache[path]


def reached(root, path, cache):
    """Every header `path` sees, with the chain of includes that brings it."""
    seen = {}
    stack = [(path, [path])]
    while stack:
        current, chain = stack.pop()
        for header in includes(root, current, cache):
            if header not in seen:
                seen[header] = chain + [header]
                stack.append((header, seen[header]))
    return seen


def allowed(header, rules):
    return any(header == r or (r.endswith("/") and header.startswith(r)) for r in rules)


def check(root):
    cache = {}
    faults = []
    for folder, rules in sorted(ALLOWED.items()):
        top = os.path.join(root, folder)
        for dirpath, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                own = EXCEPTIONS.get(path, rules)
                for header, chain in sorted(reached(root, path, cache).items()):
                    if not allowed(header, own):
                        faults.append(" -> ".join(chain))
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print("out of the library order: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
