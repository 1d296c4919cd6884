#!/usr/bin/env python3
"""Fails when an include outside the tests runs from a lower layer to a
higher one. The layers, lowest first: core, platform, browser, login; test
support and tests may include any of them. Prints each offending include."""
import pathlib
import re
import sys

LAYERS = ["core", "platform", "browser", "login"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/')


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    bad = []
    for path in sorted(root.glob("*/*")):
        layer = path.parent.name
        if layer not in LAYERS or path.suffix not in (".h", ".cpp", ".inc") or path.stem.endswith("_test"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target not in LAYERS or LAYERS.index(target) > LAYERS.index(layer):
                bad.append(f"{path.relative_to(root.parent)}:{number}: {layer} includes {target}: {line.strip()}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
