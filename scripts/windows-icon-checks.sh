#!/usr/bin/env bash
# The Windows watcher's icon under Wine, as its user meets it: with a test
# chrome.exe first on PATH that runs the Linux Chromium, portal-loginw.exe
# --stay-signed-in signs in at the demo portal (itself the Windows build,
# under Wine); from its icon's menu, opened through the icon's window as
# the shell does, Start at every logon writes the Run value that starts
# this same watcher, and chosen again removes it; Quit ends the watcher
# with status 0, says so in its lines and leaves the browser running. Needs a display for the browser (scripts/with-display.sh) and
# the Wine environment that scripts/test-windows.sh sets up.
#   usage: scripts/windows-icon-checks.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/portal-login-icon.XXXXXX)
status=0
portal_pid=
watcher_pid=
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

end_everything() {
  local pid_file
  for pid_file in "$work"/bin/run-*/pid; do
    [ -f "$pid_file" ] && kill -9 -- "-$(cat "$pid_file")" 2>/dev/null || true
  done
  # A watcher that did not end: the Windows process itself, not its loader.
  [ -n "$watcher_pid" ] && { wine taskkill /f /im portal-loginw.exe >/dev/null 2>&1 || true; }
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null || true
  wine reg delete "$run_key" /v portal-login /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap end_everything EXIT

pass() { echo "ok windows icon, $1"; }
fail() {
  echo "FAILED windows icon, $1: $2"
  status=1
}

mkdir -p "$work/bin"
cp "$build/portal-login.exe" "$build/portal-loginw.exe" "$work/"
cp "$build/chrome-shim/chrome.exe" "$work/bin/"
printf '{"username":"jane","password":"pw"}' >"$work/config.json"

wine "$build/demo/demo-portal.exe" >"$work/portal.out" 2>"$work/portal.err" &
portal_pid=$!
for _ in $(seq 100); do grep -q serving "$work/portal.err" 2>/dev/null && break; sleep 0.1; done

(cd "$work" && WINEPATH="Z:$(tr / '\\' <<<"$work/bin")" \
  exec wine portal-loginw.exe --stay-signed-in --config-json </dev/null >/dev/null 2>"$work/watcher.err") &
watcher_pid=$!
lines() { tr -d '\r' 2>/dev/null <"$work/watcher.err" | sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##'; }
for _ in $(seq 600); do lines | grep -qx 'signed in' && break; sleep 0.1; done

run_value() { wine reg query "$run_key" /v portal-login 2>/dev/null | tr -d '\r' | grep portal-login || true; }
choose() { wine "$build/icon-menu-chooser.exe" "$1" >/dev/null 2>&1; }
choose s
for _ in $(seq 100); do [ -n "$(run_value)" ] && break; sleep 0.1; done
added=$(run_value)
choose s
for _ in $(seq 100); do [ -z "$(run_value)" ] && break; sleep 0.1; done
removed=$(run_value)
if ! grep -Eq 'REG_SZ +"?[A-Z]:\\.*\\portal-loginw\.exe"? --stay-signed-in --config-json$' <<<"$added" ||
  [ -n "$removed" ]; then
  fail "Start at every logon adds the watcher's Run value, and removes it chosen again" \
    "added '$added', then '$removed'"
else
  pass "Start at every logon adds the watcher's Run value, and removes it chosen again"
fi

choose q
code=
for _ in $(seq 100); do kill -0 "$watcher_pid" 2>/dev/null || break; sleep 0.1; done
if ! kill -0 "$watcher_pid" 2>/dev/null; then
  code=0
  wait "$watcher_pid" || code=$?
  watcher_pid=
fi
browser_pid=$(cat "$work"/bin/run-*/pid 2>/dev/null || true)

location='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run (value "portal-login")'
expected_lines="signed in
starts at every logon from now on: wrote $location
no longer starts at every logon: removed $location
quit from the notification area; the browser window is left as it is"
if [ "$code" != 0 ] || [ "$(lines)" != "$expected_lines" ] || [ -z "$browser_pid" ] ||
  ! kill -0 -- "-$browser_pid" 2>/dev/null; then
  fail "Quit ends the watcher with status 0 and leaves the browser running" \
    "status '$code', browser '$browser_pid', lines '$(lines)'"
else
  pass "Quit ends the watcher with status 0 and leaves the browser running"
fi
exit $status
