#!/usr/bin/env bash
# Benchmarks, run by hand; nothing here passes or fails on a figure. Builds
# a Release tree for a portal on 127.0.0.1 with the benchmarks, then prints
# the medians of RUNS runs (default 5) of:
#   - portal-login from its start until the demo portal has both
#     credentials, beside the browser's own floor (the same browser and
#     switches opening the portal page until its load beacon arrives), and
#     the program's own CPU time, voluntary context switches, peak memory
#     and most threads at once, on the demo login page and on the same page
#     with 20000 table rows after the login form and before it;
#   - each phase of a sign-in, timed inside the library;
#   - the micro benchmarks against a fake browser that answers at once,
#     with the program's own share of the CPU time beside the whole
#     process's;
#   - the program staying signed in: its CPU time per hour and its memory
#     while it watches (WATCH_SECONDS=N for each watch's length, default 60);
#   - as root, RUNS rounds of scripts/bench-network-up.sh: how long after a
#     late network comes up the sign-in reaches the portal.
# Runs under a virtual display unless DISPLAY is set, with a private
# temporary folder that every browser started here names on its command
# line; at the end any such process still alive is ended by its id.
#   usage: scripts/bench.sh          (RUNS=N scripts/bench.sh for another count)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
build=build-bench

scripts/install-deps.sh

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAL_HOST=127.0.0.1 \
  -DPORTAL_BUILD_TESTS=ON -DPORTAL_BUILD_BENCH=ON >/dev/null
echo "building the benchmarks in $build"
if ! ninja -C "$build" portal-login bench_micro bench_phases bench_login bench_watch >"$build/bench-build.log" 2>&1; then
  tail -n 40 "$build/bench-build.log"
  exit 1
fi

# Every browser started here names this folder on its command line: the
# drivers start each in a browser environment of its own (with the wrapper
# that adds the sandbox switch for root) inside this temporary folder. The
# name is short because the browser's socket paths below it must stay
# within the system's limit for a socket's path.
work=$(mktemp -d /tmp/plb.XXXXXX)
export TMPDIR="$work"

# Ids of live processes (zombies aside) whose command line names the
# private folder.
processes_in_work() {
  local pid
  for pid in $(grep -l -s -F "$work/" /proc/[0-9]*/cmdline | cut -d/ -f3); do
    [[ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" == Z ]] || echo "$pid"
  done
}

end_browsers() {
  local pid
  for _ in $(seq 100); do
    local alive
    alive=$(processes_in_work)
    [[ -z "$alive" ]] && break
    for pid in $alive; do kill -9 "$pid" 2>/dev/null || true; done
    sleep 0.1
  done
  rm -rf "$work"
}
trap end_browsers EXIT

echo
scripts/with-display.sh "$build/bench/bench_login" --runs "$runs"
echo "  targets: plain page own CPU time <= 30 ms, own peak RSS <= 12 MB, at most 5 threads at once;"
echo "           20000 rows own CPU time <= 150 ms, own peak RSS <= 15 MB;"
echo "           rows before the form: voluntary context switches a quarter of those before the one-loop engine"
echo
scripts/with-display.sh "$build/bench/bench_phases" --runs "$runs"
echo
"$build/bench/bench_micro" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
echo "  targets: BM_LoginConversation own_cpu_ms (the process's CPU time without the fake browser's thread)"
echo "           <= 5 ms beyond its 5 ms polls (polls = searches beyond the four needed);"
echo "           BM_ApplySetChildNodes/10000 <= 10 ms"
echo
scripts/with-display.sh "$build/bench/bench_watch" --seconds "${WATCH_SECONDS:-60}"
echo
if (($(id -u) == 0)); then
  ROUNDS="$runs" scripts/bench-network-up.sh
else
  echo "network change -> login.xml: not measured (scripts/bench-network-up.sh needs root for its network namespaces)"
fi
