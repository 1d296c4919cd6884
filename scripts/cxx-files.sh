#!/usr/bin/env bash
# Lists our C++ sources and headers, relative to the repository root, one a
# line: tracked files and new files not yet added, minus deleted ones.
# Generated tables (*.inc) are left out: their generators own their layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files --cached --others --exclude-standard -- \
    'src/*.cpp' 'src/*.h' 'bench/*.cpp' 'bench/*.h' 'demo/*.cpp' 'demo/*.h' \
    'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h' |
  sort -u | while IFS= read -r f; do [[ -f "$f" ]] && printf '%s\n' "$f"; done
