#!/usr/bin/env bash
# Benchmark, run by hand as root; nothing here passes or fails on a figure.
# Measures how long after the network that makes the portal reachable comes
# up the sign-in request of `portal-login --stay-signed-in` reaches the
# portal ("network change -> login.xml").
#
# Two network namespaces of this run's own, joined by a veth pair: one for
# the gateway, where the demo portal serves on 10.47.0.1:8090, and one for
# the client, with only its loopback and the veth end, where the program and
# its browser run under an Xvfb of that namespace (X11's abstract sockets
# are per namespace). In each round a fresh program starts while the
# client's end does not reach the gateway, finds the portal unreachable and
# waits; after DELAY seconds the network comes up, and the time from then
# until the portal prints the sign-in it received is the round's figure.
# The delays vary so that the figure is not an accident of the phase of the
# program's waits. What makes the portal reachable is one of:
#   link     the client's end, its address already set, is brought up;
#   address  the client's end is up without an address; the address (and
#            with it the route to the gateway) is added;
#   route    the client's end is up with a host address; the route to the
#            gateway's subnet is added.
# Every process is ended by its id and both namespaces are deleted at the
# end, also when the run fails or is interrupted.
#
#   usage: scripts/bench-network-up.sh
#   settings (environment):
#     ROUNDS=N          rounds, each with a fresh program start (default: one per delay)
#     DELAYS="5 17 33"  seconds from the program's start to the change, taken in turn
#     CHANGES="link"    kinds of change, taken in turn: link, address, route
#     LIMIT=120         seconds to wait for the sign-in after each change
#     REVISION=REV      measure that commit (exported with git archive) rather
#                       than the working tree, e.g. REVISION=HEAD
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

read -r -a delays <<<"${DELAYS:-5 17 33}"
read -r -a changes <<<"${CHANGES:-link}"
rounds=${ROUNDS:-${#delays[@]}}
limit=${LIMIT:-120}
revision=${REVISION:-}

fail() {
  echo "$0: $*" >&2
  exit 1
}
for value in "$rounds" "$limit" "${delays[@]}"; do
  [[ "$value" =~ ^[0-9]+$ ]] || fail "ROUNDS, LIMIT and DELAYS take whole numbers, not '$value'"
done
((rounds > 0 && ${#delays[@]} > 0 && ${#changes[@]} > 0)) || fail "nothing to measure"
for change in "${changes[@]}"; do
  [[ "$change" == link || "$change" == address || "$change" == route ]] ||
    fail "CHANGES takes link, address or route, not '$change'"
done
(($(id -u) == 0)) || fail "needs root, for its network namespaces"

gateway_address=10.47.0.1
client_address=10.47.0.2
prefix=10.47.0.0/24

scripts/install-deps.sh

# The build: the working tree, or the named commit's files beside it.
source_dir=$root
build=$root/build-netbench
if [[ -n "$revision" ]]; then
  commit=$(git rev-parse --verify "$revision^{commit}")
  build=$root/build-netbench-${commit:0:12}
  source_dir=$build/source
  # A commit's files never change, so they are taken once; taking them
  # again would make every run a whole build.
  if [[ ! -f "$source_dir/CMakeLists.txt" ]]; then
    rm -rf "$source_dir"
    rm -rf "$source_dir.part"
    mkdir -p "$source_dir.part"
    git archive "$commit" | tar -x -C "$source_dir.part"
    mv "$source_dir.part" "$source_dir"
  fi
  echo "measuring commit ${commit:0:12}"
fi
mkdir -p "$build"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAL_HOST="$gateway_address" \
  -DPORTAL_BUILD_TESTS=OFF -DPORTAL_BUILD_DEMO=ON >"$build/netbench-cmake.log" 2>&1 ||
  { tail -n 40 "$build/netbench-cmake.log"; exit 1; }
echo "building portal-login and demo-portal in ${build#"$root/"}"
if ! ninja -C "$build" portal-login demo-portal >"$build/netbench-build.log" 2>&1; then
  tail -n 40 "$build/netbench-build.log"
  exit 1
fi

# Everything of this run lives here; every browser names the folder on its
# command line (its profile is under TMPDIR), which is how it is found and
# ended. The name is short because the browser's socket paths below it must
# stay within the system's limit for a socket's path.
work=$(mktemp -d /tmp/plnb.XXXXXX)
gateway_ns=plnb-gateway-$$
client_ns=plnb-client-$$
gateway_veth=plnbg$$
client_veth=plnbc$$
xvfb_pid=
portal_pid=
program_pid=

# Ids of live processes (zombies aside) whose command line names the
# private folder. Read with builtins only: a grep for the folder's name
# would find its own command line.
processes_in_work() {
  local dir stat args
  for dir in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
    [[ "${args[*]}" == *"$work/"* ]] || continue
    read -r stat 2>/dev/null <"$dir/stat" || continue
    stat=${stat##*) }
    [[ "${stat:0:1}" == Z ]] || echo "${dir#/proc/}"
  done
}

end_browsers() {
  local pid alive
  for _ in $(seq 100); do
    alive=$(processes_in_work)
    [[ -z "$alive" ]] && return 0
    for pid in $alive; do kill -9 "$pid" 2>/dev/null || true; done
    sleep 0.1
  done
  echo "$0: processes still running after being killed: $(processes_in_work | tr '\n' ' ')" >&2
}

# Asks the process to end, and after two seconds makes it.
end_process() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

clean_up() {
  end_process "$program_pid"
  end_browsers
  end_process "$portal_pid"
  end_process "$xvfb_pid"
  # A namespace lives on while a process is inside it, so the processes go
  # first; deleting a namespace deletes the veth end inside it, and with it
  # the pair.
  ip netns delete "$client_ns" 2>/dev/null || true
  ip netns delete "$gateway_ns" 2>/dev/null || true
  ip link delete "$gateway_veth" 2>/dev/null || true
  ip link delete "$client_veth" 2>/dev/null || true
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Microseconds since the epoch, whatever the locale's decimal separator.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# Copies standard input to standard output, each line after the time it
# arrived (microseconds since the epoch).
stamp_lines() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"
  done
}

seconds_text() { printf '%d.%03d' $(($1 / 1000000)) $(($1 % 1000000 / 1000)); }

# The network.
ip netns add "$gateway_ns"
ip netns add "$client_ns"
ip link add "$gateway_veth" netns "$gateway_ns" type veth peer name "$client_veth" netns "$client_ns"
ip -n "$gateway_ns" link set lo up
ip -n "$client_ns" link set lo up
ip -n "$gateway_ns" address add "$gateway_address/24" dev "$gateway_veth"
ip -n "$gateway_ns" link set "$gateway_veth" up

# Puts the client's end in the state before the change: the gateway not
# reachable, all else in place.
network_down() {
  ip -n "$client_ns" link set "$client_veth" down
  ip -n "$client_ns" address flush dev "$client_veth"
  ip -n "$gateway_ns" neigh flush dev "$gateway_veth"
  case $1 in
    link) ip -n "$client_ns" address add "$client_address/24" dev "$client_veth" ;;
    address) ip -n "$client_ns" link set "$client_veth" up ;;
    route)
      ip -n "$client_ns" address add "$client_address/32" dev "$client_veth"
      ip -n "$client_ns" link set "$client_veth" up
      ;;
  esac
}

network_up() {
  case $1 in
    link) ip -n "$client_ns" link set "$client_veth" up ;;
    address) ip -n "$client_ns" address add "$client_address/24" dev "$client_veth" ;;
    route) ip -n "$client_ns" route add "$prefix" dev "$client_veth" src "$client_address" ;;
  esac
}

# The client's display, inside its namespace.
ip netns exec "$client_ns" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=
for _ in $(seq 300); do
  display_number=$(head -n 1 "$work/display")
  [[ -n "$display_number" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended before it was ready"
  sleep 0.1
done
[[ -n "$display_number" ]] || fail "Xvfb was not ready after 30 seconds"

# The portal, each line it prints stamped with the time it arrived.
ip netns exec "$gateway_ns" "$build/demo/demo-portal" --listen "$gateway_address:8090" \
  > >(stamp_lines >"$work/portal.log") 2>"$work/portal.err" &
portal_pid=$!
for _ in $(seq 100); do
  grep -q 'serving' "$work/portal.err" && break
  kill -0 "$portal_pid" 2>/dev/null || fail "demo-portal ended: $(cat "$work/portal.err")"
  sleep 0.1
done
grep -q 'serving' "$work/portal.err" || fail "demo-portal did not start within 10 seconds"

# The program beside its config.json, as installed; its state, runtime and
# browser folders are this run's own, so a run of the user's own elsewhere
# neither counts as another instance nor is touched. Chromium will not run as
# root without its sandbox switch; the program itself never passes it, so a
# wrapper named like the browser, first on PATH, adds it.
mkdir -p "$work/program" "$work/bin" "$work/tmp" "$work/state" "$work/run"
chmod 700 "$work/run"
cp "$build/portal-login" "$work/program/"
printf '{"username": "bench-user", "password": "bench-password"}\n' >"$work/program/config.json"
chmod 600 "$work/program/config.json"
printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n' >"$work/bin/chromium"
chmod 755 "$work/bin/chromium"

received_after() {  # prints the time of the first sign-in line after the first $1 ones
  awk -v seen="$1" '$2 == "received" { if (++count > seen) { print $1; exit } }' "$work/portal.log"
}
signins_so_far() { awk '$2 == "received" { count++ } END { print count + 0 }' "$work/portal.log"; }

echo
echo "network change -> login.xml: portal at $gateway_address:8090, $rounds round$( ((rounds == 1)) || echo s)"
figures=()
failures=0
for ((round = 1; round <= rounds; round++)); do
  delay=${delays[(round - 1) % ${#delays[@]}]}
  change=${changes[(round - 1) % ${#changes[@]}]}
  network_down "$change"
  seen=$(signins_so_far)
  log=$work/round-$round.log
  # The browser's own folders are fresh each round, as on a machine's start.
  home=$work/round-$round
  mkdir -p "$home/config"

  started=$(now_us)
  ip netns exec "$client_ns" env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HOME="$home" \
    XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" \
    DISPLAY=":$display_number" "$work/program/portal-login" --stay-signed-in \
    </dev/null >/dev/null 2> >(stamp_lines >"$log") &
  program_pid=$!

  note=
  while (($(now_us) < started + delay * 1000000)); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! kill -0 "$program_pid" 2>/dev/null; then
    note="the program ended before the change"
  elif [[ -n "$(received_after "$seen")" ]]; then
    note="the portal had a sign-in before the change"
  elif ! grep -q 'unreachable' "$log"; then
    note="(no 'unreachable' line before the change)"
  fi

  figure=
  if [[ "$note" != "the program ended"* && "$note" != "the portal had"* ]]; then
    network_up "$change"
    up=$(now_us)
    while (($(now_us) < up + limit * 1000000)); do
      arrived=$(received_after "$seen")
      [[ -n "$arrived" ]] && { figure=$((arrived - up)); break; }
      kill -0 "$program_pid" 2>/dev/null || { note="the program ended after the change${note:+ $note}"; break; }
      sleep 0.05
    done
  fi

  if [[ -n "$figure" ]]; then
    figures+=("$figure")
    printf '  round %d: %-7s after %2d s: sign-in at the portal %s s after the change%s\n' \
      "$round" "$change" "$delay" "$(seconds_text "$figure")" "${note:+ $note}"
  else
    failures=$((failures + 1))
    [[ -n "$note" ]] || note="no sign-in within $limit s of the change"
    printf '  round %d: %-7s after %2d s: %s\n' "$round" "$change" "$delay" "$note"
  fi
  # The program says so once it has the gateway's answer, a moment after
  # the request arrived.
  if [[ -n "$figure" ]]; then
    for _ in $(seq 60); do
      grep -q 'signed in' "$log" && break
      sleep 0.05
    done
  fi
  # The program's own lines, with the seconds since its start.
  awk -v started="$started" '{ $1 = sprintf("    %+8.3f s", ($1 - started) / 1e6); print }' "$log"

  end_process "$program_pid"
  program_pid=
  end_browsers
  rm -rf "${work:?}/tmp/"*
done

echo
if ((${#figures[@]})); then
  mapfile -t sorted < <(printf '%s\n' "${figures[@]}" | sort -n)
  count=${#sorted[@]}
  if ((count % 2)); then
    median=${sorted[count / 2]}
  else
    median=$(((sorted[count / 2 - 1] + sorted[count / 2]) / 2))
  fi
  echo "network change -> login.xml: median $(seconds_text "$median") s, max $(seconds_text "${sorted[count - 1]}") s" \
    "over $count round$( ((count == 1)) || echo s)$( ((failures == 0)) || echo ", $failures without a sign-in")"
else
  echo "network change -> login.xml: no round signed in"
fi
