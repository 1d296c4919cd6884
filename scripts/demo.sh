#!/usr/bin/env bash
# Shows portal-login at work on this machine: builds it for a portal on
# 127.0.0.1, starts the bundled demo portal there, writes a demo config.json
# beside the program, runs it, and prints what the portal received.
# Without a display it uses a virtual one and, at the end, ends the browser
# and the portal it started; with a display the browser window stays open.
# A compiler warning does not stop it (the test command's optimised builds
# fail on one instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

cmake -S "$root" -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAL_HOST=127.0.0.1 \
  -DPORTAL_BUILD_TESTS=OFF -DPORTAL_BUILD_DEMO=ON -DPORTAL_WERROR=OFF >/dev/null
ninja -C build-demo portal-login demo-portal

work=$(mktemp -d /tmp/portal-login-demo.XXXXXX)
cp build-demo/portal-login "$work/"
printf '{"username": "demo-user", "password": "s3cret pässword!"}\n' >"$work/config.json"
chmod 600 "$work/config.json"
# The browser profile goes here, so every process of this demo can be found.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
if [ "$(id -u)" -eq 0 ]; then
  # Chromium will not run as root without its sandbox switch; the program
  # itself never passes it, so a wrapper named like the browser adds it.
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n' >"$work/bin/chromium"
  chmod +x "$work/bin/chromium"
  export PATH="$work/bin:$PATH"
fi

pids_to_end=()
own_display=
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] || { own_display=":$n"; break; }
  done
  Xvfb "$own_display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids_to_end+=($!)
  export DISPLAY=$own_display
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${own_display#:}" ] && break; sleep 0.1; done
fi

build-demo/demo/demo-portal >"$work/portal.log" 2>&1 &
pids_to_end+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null && break; sleep 0.1; done

echo "running $work/portal-login"
set +e
"$work/portal-login"
status=$?
set -e
echo "portal-login exited with status $status"

# The click starts the page's own sign-in; give it a moment to arrive.
for _ in $(seq 100); do grep -q '^received' "$work/portal.log" && break; sleep 0.1; done
echo "the demo portal received:"
grep '^received' "$work/portal.log" || echo "  (nothing)"

if [ -n "$own_display" ]; then
  for pid in $(grep -l -s -F "$work" /proc/[0-9]*/cmdline | cut -d/ -f3); do kill -9 "$pid" 2>/dev/null || true; done
  kill "${pids_to_end[@]}" 2>/dev/null || true
  rm -rf "$work"
else
  echo "the browser window stays open; the demo portal keeps running (pid ${pids_to_end[-1]})"
fi
exit "$status"
