#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is
# missing, then builds and tests the program natively (with real Chromium
# under a virtual display), under AddressSanitizer and UndefinedBehavior-
# Sanitizer, under ThreadSanitizer, and as a Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh

configure() {  # build-dir, extra cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DPORTAL_WERROR=ON -DPORTAL_HOST=127.0.0.1 "$@" >/dev/null
}

echo "== native build and tests (real browser included)"
configure build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs" -E Browser
# Real browsers one at a time: the end-to-end tests share the portal's port.
scripts/with-display.sh ctest --test-dir build-test --output-on-failure -R Browser

echo "== AddressSanitizer and UndefinedBehaviorSanitizer (tests without a browser)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DPORTAL_SANITIZE=address,undefined
ninja -C build-asan -j"$jobs" portal_tests
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-asan/portal_tests --gtest_filter='-*Browser*:*Program*'

echo "== ThreadSanitizer (everything that starts threads, without a browser)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DPORTAL_SANITIZE=thread
ninja -C build-tsan -j"$jobs" portal_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build-tsan/portal_tests --gtest_filter='Session*:DomTracker*:Navigation*:Query*:Input*:Context*:Sync*:-*Browser*'

if [ -x scripts/test-windows.sh ]; then
  echo "== Windows build, tests under Wine"
  scripts/test-windows.sh
fi
echo "all test stages passed"
