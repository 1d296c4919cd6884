#!/usr/bin/env python3
"""Fails when an include outside the tests runs against the layers' ranks.
Each folder of src/ is one layer, ranked lowest first:

    core <- platform <- browser <- credentials <- portal <- settings <- watch <- setup <- app

A file may include its own folder and any folder ranked below it, never one
ranked above (so no two folders can include each other). A folder that is
not ranked here is an error too, so that each new one gets its place. Test
support and tests may include any of them. Prints each offending include."""
import pathlib
import re
import sys

LAYERS = ["core", "platform", "browser", "credentials", "portal", "settings", "watch", "setup", "app"]
FREE = "testsupport"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    bad = []
    for folder in sorted(p.name for p in root.iterdir() if p.is_dir()):
        if folder not in LAYERS and folder != FREE:
            bad.append(f"src/{folder}: a folder without a rank; give it one in scripts/check-layers.py")
    for path in sorted(root.glob("*/*")):
        layer = path.parent.name
        if layer not in LAYERS or path.suffix not in (".h", ".cpp", ".inc") or path.stem.endswith("_test"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == FREE or target not in LAYERS or LAYERS.index(target) > LAYERS.index(layer):
                bad.append(f"{path.relative_to(root.parent)}:{number}: {layer} includes {target}: {line.strip()}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
