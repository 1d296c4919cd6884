#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is
# missing, checks formatting and runs the static analysers, runs the demo
# as the README gives it, then builds and tests the program natively under
# AddressSanitizer and UndefinedBehaviorSanitizer (real Chromium under a
# virtual display included), under ThreadSanitizer, fuzzes every parser for a minute,
# builds and tests the Windows program under Wine, and builds (optimised,
# warnings as errors) and checks the release archives, the Linux one's
# setup run as a new user runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
stage() { echo "== $(date +%T) $*"; }
# The end-to-end tests serve the portal on its fixed port; test runs side by
# side on one machine take turns there.
port_turn() { flock /tmp/portal-e2e.lock "$@"; }

scripts/install-deps.sh
# The rest runs where nothing it sends leaves the machine: setup, for one,
# looks for the portal at the system's default gateways (scripts/isolated.sh).
if [ -z "${PORTAL_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ]; then exec scripts/isolated.sh "$0" "$@"; fi

stage "formatting and static analysis"
scripts/lint.sh

# The README's demo command, as a new user runs it: it must end with the
# demo portal having received exactly the demo's credentials.
stage "the demo"
demo_output=$(port_turn scripts/demo.sh 2>&1) || {
  echo "$demo_output"
  echo "scripts/demo.sh failed"
  exit 1
}
echo "$demo_output" | tail -n 4
received=$(echo "$demo_output" | grep '^received ' || true)
if [ "$received" != 'received username="demo-user" password="s3cret pässword!"' ]; then
  echo "the demo portal did not receive exactly the demo's credentials: ${received:-nothing}"
  exit 1
fi

configure() {  # build-dir, extra cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DPORTAL_WERROR=ON -DPORTAL_HOST=127.0.0.1 "$@" >/dev/null
}

# One build serves the unit tests and the real-browser tests alike, under
# AddressSanitizer and UndefinedBehaviorSanitizer; -O0 with line tables
# keeps the build quick on a small machine.
stage "build with AddressSanitizer and UndefinedBehaviorSanitizer"
# Leaks are checked: a session, its tab and its connection go when the
# session's cancel function returns, and every test ends what it started.
# (The program itself ends through _Exit, without tearing its session down,
# and LeakSanitizer does not look at such an exit.) Set before the build,
# whose test discovery runs the tests binary.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
configure build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DPORTAL_SANITIZE=address,undefined
ninja -C build-test -j"$jobs"

stage "tests without a browser"
# Real-browser suites are told by their name ("...Browser...Test."), not by a
# test's own name that happens to say "Browser".
browser_suites='Browser[A-Za-z]*\.'
ctest --test-dir build-test --output-on-failure -j"$jobs" -E "$browser_suites"
stage "tests with a real Chromium"
# One at a time: the end-to-end tests share the portal's port.
port_turn scripts/with-display.sh ctest --test-dir build-test --output-on-failure -R "$browser_suites"
unset ASAN_OPTIONS UBSAN_OPTIONS

stage "ThreadSanitizer (every test without a browser)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPORTAL_SANITIZE=thread
ninja -C build-tsan -j"$jobs" portal_tests
# Shuffled and repeated: an ordering or lifetime race shows up here rather
# than by chance in a later run.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt build-tsan/portal_tests --gtest_filter='-*Browser*' \
  --gtest_shuffle --gtest_repeat=3

stage "fuzzing, a minute per target"
scripts/fuzz.sh 60

stage "Windows build, tests under Wine"
port_turn scripts/test-windows.sh

# Optimised, with warnings as errors: a warning that only the optimiser
# sees fails here rather than in a user's build.
stage "release archives: build (optimised, -Werror), then check"
PORTAL_WERROR=ON scripts/package.sh 127.0.0.1
# The Windows stage's Wine prefix is set up already.
WINEPREFIX=$root/build-win/wineprefix port_turn scripts/release-archive-checks.sh
# The Linux tarball's setup, as a new user runs it, against the demo portal.
port_turn scripts/with-display.sh scripts/tarball-setup-check.sh dist/portal-login-*-linux-x86_64.tar.gz \
  build-test/demo/demo-portal
stage "all test stages passed"
