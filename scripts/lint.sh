#!/usr/bin/env bash
# Static checks of our C++ code: the format of .clang-format, includes that
# run one way by the folders' ranks (scripts/check-layers.py), clang-tidy with
# .clang-tidy (warnings are errors), and cppcheck. Runs every check and exits
# non-zero when any of them found something.
#
# The analysers read compile databases written by configures in build-lint
# (native) and build-lint-win (MinGW-w64, for the Windows-only sources; left
# out when MinGW-w64 is not installed). Nothing is built. Clean clang-tidy
# units are cached, see scripts/run-tidy.py.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
header_filter="^$root/(src|bench|demo|fuzz)/"
mingw_cxx=x86_64-w64-mingw32-g++-posix
failed=()

windows_pattern='(_win32\.cpp|_win32_test\.cpp)$|^src/testsupport/wine/'
windows_only() { grep -E "$windows_pattern" || true; }
not_windows_only() { grep -v -E "$windows_pattern" || true; }

# Configures `build` with the given cmake arguments and writes
# build/lint/compile_commands.json for the files on stdin.
compile_database() {  # build, cmake args...
  local build=$1
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPORTAL_BUILD_TESTS=ON "$@" >/dev/null
  mkdir -p "$build/lint"
  xargs -d '\n' scripts/lint-compile-db.py "$root" "$build/compile_commands.json" "$build/lint/compile_commands.json"
}

run_cppcheck() {  # build, cppcheck args...
  local build=$1
  shift
  mkdir -p "$build/lint/cppcheck"
  cppcheck --project="$build/lint/compile_commands.json" --cppcheck-build-dir="$build/lint/cppcheck" \
    -j"$jobs" --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
    --suppressions-list=scripts/cppcheck-suppressions.txt \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' "$@"
}

echo "== clang-format"
if ! scripts/cxx-files.sh | xargs -r -d '\n' clang-format-14 --dry-run --Werror --style=file; then
  failed+=(clang-format)
fi

echo "== include layers"
scripts/check-layers.py || failed+=(include-layers)

echo "== clang-tidy, native"
scripts/cxx-files.sh | not_windows_only |
  compile_database build-lint -DPORTAL_BUILD_DEMO=ON -DPORTAL_BUILD_BENCH=ON
scripts/run-tidy.py build-lint/lint/compile_commands.json build-lint/lint/tidy-clean "$jobs" "$header_filter" ||
  failed+=(clang-tidy)

if command -v "$mingw_cxx" >/dev/null; then
  echo "== clang-tidy, Windows sources"
  scripts/cxx-files.sh | windows_only | compile_database build-lint-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  # clang finds MinGW's C headers by itself but not the GCC flavour's C++ library.
  gcc_dir=$(dirname "$("$mingw_cxx" -print-libgcc-file-name)")
  scripts/run-tidy.py build-lint-win/lint/compile_commands.json build-lint-win/lint/tidy-clean "$jobs" \
    "$header_filter" --target=x86_64-w64-mingw32 "-isystem$gcc_dir/include/c++" \
    "-isystem$gcc_dir/include/c++/x86_64-w64-mingw32" || failed+=(clang-tidy-windows)
fi

echo "== cppcheck"
run_cppcheck build-lint --library=posix,boost,googletest || failed+=(cppcheck)
if [ -f build-lint-win/lint/compile_commands.json ]; then
  run_cppcheck build-lint-win --library=windows,boost,googletest -D_WIN32 || failed+=(cppcheck-windows)
fi

if ((${#failed[@]})); then
  echo "lint: findings from ${failed[*]}"
  exit 1
fi
echo "lint: clean"
