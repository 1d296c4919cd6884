#!/usr/bin/env bash
# Rewrites our C++ files in place in the style of .clang-format.
# With file arguments only those are formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
if (($#)); then
  printf '%s\n' "$@"
else
  scripts/cxx-files.sh
fi | xargs -r -d '\n' "$CLANG_FORMAT" -i --style=file
