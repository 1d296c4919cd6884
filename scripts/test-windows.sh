#!/usr/bin/env bash
# Builds the Windows program and its tests with MinGW-w64 and runs the tests
# under Wine, in a Wine prefix inside the build directory. Works without a
# display: the tests only use Wine's console side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PORTAL_WINDOWS_BUILD_DIR:-$root/build-win}
jobs=$(nproc)

export WINEPREFIX=$build/wineprefix
# Console programs only: no display wanted, and none that might be gone.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
# No offers to install Wine's .NET and HTML engines, which would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DPORTAL_WINEPREFIX="$WINEPREFIX" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DPORTAL_WERROR=ON -DPORTAL_HOST=127.0.0.1 >/dev/null

# The first start of a fresh prefix sets it up; do it once, before the
# build's test discovery needs Wine.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setting up the Wine prefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait
fi

ninja -C "$build" -j"$jobs" portal-login portal_tests

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E 'Browser' || status=$?

# The Windows program itself on bad credentials files: one time-stamped
# fatal line, status 1, nothing on standard output, no browser started.
check_config() {  # name, config content or "-" for none, expected text after "FATAL: "
  local dir out err code
  dir=$(mktemp -d)
  cp "$build/portal-login.exe" "$dir/"
  [ "$2" = "-" ] || printf '%b' "$2" >"$dir/config.json"
  code=0
  (cd "$dir" && wine portal-login.exe >"$dir/out" 2>"$dir/err") || code=$?
  out=$(cat "$dir/out")
  err=$(tr -d '\r' <"$dir/err")
  rm -rf "$dir"
  if [ "$code" -ne 1 ] || [ -n "$out" ] ||
    ! grep -Eq "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} FATAL: $3\$" <<<"$err" ||
    [ "$(wc -l <<<"$err")" -ne 1 ]; then
    echo "FAILED windows program, $1: status $code, stdout '$out', stderr '$err'"
    status=1
  else
    echo "ok windows program, $1"
  fi
}
# Wine's message table words the not-found error its own way.
check_config "config absent" - 'open [A-Z]:\\.*\\config\.json: (The system cannot find the file specified|File not found)\.'
check_config "config empty" '' 'unexpected end of JSON input'
check_config "byte-order mark" '\xef\xbb\xbf{}' "invalid character 'ï' looking for beginning of value"
check_config "number as user name" '{"username":1}' 'cannot decode number into Config\.username of type string'

# Our prefix's server only; it would otherwise linger for a few seconds.
wineserver --kill || true
exit $status
