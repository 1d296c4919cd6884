#!/usr/bin/env python3
"""Fails when an include outside the tests runs from a lower layer to a
higher one. The layers, lowest first: core, platform, browser, then the
program's top layer: login and a folder beside it per concern (every other
folder of src/ but testsupport), which may include one another. Test
support and tests may include any of them. Prints each offending include."""
import pathlib
import re
import sys

LAYERS = ["core", "platform", "browser"]
TOP = len(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def rank(folder: str) -> int:
    return LAYERS.index(folder) if folder in LAYERS else TOP


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    bad = []
    for path in sorted(root.glob("*/*")):
        layer = path.parent.name
        if layer == "testsupport" or path.suffix not in (".h", ".cpp", ".inc") or path.stem.endswith("_test"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == "testsupport" or rank(target) > rank(layer):
                bad.append(f"{path.relative_to(root.parent)}:{number}: {layer} includes {target}: {line.strip()}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
