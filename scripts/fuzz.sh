#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60) over a copy of its committed seed corpus. Fails when any
# target finds a crash, a hang, a leak or a broken property; each such input
# is then run once more for a readable report, and kept under
# build-fuzz/findings/<target>/.
#   scripts/fuzz.sh            # a minute per target
#   scripts/fuzz.sh 3600       # an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=$root/build-fuzz
targets=(config_fuzz events_fuzz websocket_fuzz typing_fuzz)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPORTAL_SANITIZE=address,undefined -DPORTAL_BUILD_FUZZ=ON \
  -DPORTAL_BUILD_TESTS=OFF -DPORTAL_HOST=127.0.0.1 >/dev/null
ninja -C "$build" -j2 "${targets[@]}" | grep -v '^\[' || true
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/$target" ] || { echo "fuzz: $target was not built" >&2; exit 1; }
done

export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each target is single-threaded: run as many at once as there are cores.
parallel=$(nproc)
fuzz_one() {  # target
  local target=$1
  local findings=$build/findings/$target
  rm -rf "$findings"
  mkdir -p "$findings" "$work/$target"
  # The run adds what it learns to the copy, never to the committed seeds.
  cp "$root/fuzz/corpus/$target/"* "$work/$target/"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work/$target" >"$work/$target.log" 2>&1 || touch "$work/$target.failed"
}
echo "== fuzzing ${targets[*]}, ${seconds}s each, $parallel at a time"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  fuzz_one "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  echo "== $target"
  if [ -e "$work/$target.failed" ]; then
    failed+=("$target")
    tail -n 40 "$work/$target.log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
  for finding in "$build/findings/$target"/*; do
    [ -e "$finding" ] || continue
    echo "-- $target: $finding"
    "$build/fuzz/$target" -timeout=25 -rss_limit_mb=2048 "$finding" 2>&1 | grep -v '^INFO:' | head -n 60 || true
  done
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (inputs under $build/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
