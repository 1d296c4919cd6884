#!/usr/bin/env bash
# Builds the Windows program and its tests with MinGW-w64 and runs the tests
# under Wine, in a Wine prefix inside the build directory, then the Windows
# program itself (scripts/windows-program-checks.sh) and its watcher's icon
# (scripts/windows-icon-checks.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PORTAL_WINDOWS_BUILD_DIR:-$root/build-win}
jobs=$(nproc)

export WINEPREFIX=$build/wineprefix
# The unit tests are console programs; only the browser of the end-to-end
# checks gets a display, its own.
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
# Windows of their own (the notification area's icon, its menu) work without
# a display through Wine's null graphics driver.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1

ninja -C "$build" -j"$jobs" portal-login portal-loginw portal_tests chrome-shim command-line-recorder logon-starter \
  icon-menu-chooser demo-portal

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E 'Browser[A-Za-z]*\.' || status=$?

# The Windows program as a user runs it, bad config files and the sign-in
# end to end with the Linux Chromium; the browser needs a display.
scripts/with-display.sh scripts/windows-program-checks.sh "$build" || status=$?
# The watcher's icon: its menu's start at every logon and Quit.
scripts/with-display.sh scripts/windows-icon-checks.sh "$build" || status=$?

# Our prefix's server only; it would otherwise linger for a few seconds.
wineserver --kill || true
exit $status
