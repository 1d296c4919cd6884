#!/usr/bin/env python3
"""Writes the compile database the analysers read: one entry per source file
of ours, so that each translation unit is analysed once.

  usage: lint-compile-db.py ROOT BUILD_DB OUT_DB [FILE...]

BUILD_DB is the database of a native configure; OUT_DB gets its entries for
the FILEs given (paths relative to ROOT). A FILE that no target compiles
(such as a fuzz target, which needs a clang build) borrows the command of
the program's entry point, which has the same include paths and defines.
"""
import json
import os
import shlex
import sys


def main():
    root, build_db, out_db, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(build_db) as f:
        entries = json.load(f)
    by_file = {}
    for entry in entries:
        # The first target that compiles a file speaks for it: the product
        # library comes before the demo and the benchmarks that reuse files.
        by_file.setdefault(os.path.realpath(entry["file"]), entry)

    template = by_file[os.path.realpath(os.path.join(root, "src/app/main.cpp"))]
    out = []
    for name in files:
        path = os.path.realpath(os.path.join(root, name))
        if not path.endswith(".cpp"):
            continue
        entry = by_file.get(path)
        if entry is None:
            args = entry_arguments(template)
            source = args.index(template["file"])
            args[source] = path
            entry = {"directory": template["directory"], "arguments": args, "file": path}
        out.append(entry)

    with open(out_db, "w") as f:
        json.dump(out, f, indent=1)


def entry_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


if __name__ == "__main__":
    main()
