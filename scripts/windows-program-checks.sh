#!/usr/bin/env bash
# The Windows program itself under Wine, as a user runs it: portal-login.exe
# in a folder of its own beside its config.json.
#   - bad config.json files: one time-stamped fatal line, status 1, nothing
#     on standard output, no browser started;
#   - end to end: with a test chrome.exe first on PATH that runs the Linux
#     Chromium, it signs in at the demo portal (itself the Windows build,
#     under Wine), exits 0 with nothing on standard error and leaves the
#     browser running; with the portal down it fails with the browser's
#     page load error; with no browser anywhere it names the last resort.
# Needs a display for the browser (scripts/with-display.sh) and the Wine
# environment that scripts/test-windows.sh sets up.
#   usage: scripts/windows-program-checks.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/portal-login-wine.XXXXXX)
status=0
portal_pid=

# Every browser the shim started recorded its process id in its run
# folder; each has a process group of its own.
end_everything() {
  local pid_file
  for pid_file in "$work"/*/bin/run-*/pid; do
    [ -f "$pid_file" ] && kill -9 -- "-$(cat "$pid_file")" 2>/dev/null || true
  done
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap end_everything EXIT

# A fresh install folder: the program, its config.json ("-" for none) and,
# on request, the test chrome.exe in bin\ on the Windows PATH.
install_program() {  # folder name, config content or "-", with-browser|no-browser
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$build/portal-login.exe" "$dir/"
  [ "$2" = "-" ] || printf '%b' "$2" >"$dir/config.json"
  if [ "$3" = with-browser ]; then
    mkdir -p "$dir/bin"
    cp "$build/chrome-shim/chrome.exe" "$dir/bin/"
  fi
  echo "$dir"
}

# Runs the installed program; sets out, err (carriage returns dropped) and code.
run_program() {  # folder
  local path_entry=
  [ -d "$1/bin" ] && path_entry="Z:$(tr / '\\' <<<"$1/bin")"
  code=0
  (cd "$1" && WINEPATH="$path_entry" wine portal-login.exe >"$1/out" 2>"$1/err") || code=$?
  out=$(cat "$1/out")
  err=$(tr -d '\r' <"$1/err")
}

pass() { echo "ok windows program, $1"; }
fail() {
  echo "FAILED windows program, $1: status $code, stdout '$out', stderr '$err'"
  status=1
}

# One time-stamped fatal line with exactly the expected text, status 1.
expect_fatal() {  # case name, expected text after "FATAL: " (an extended regex)
  if [ "$code" -ne 1 ] || [ -n "$out" ] || [ "$(wc -l <<<"$err")" -ne 1 ] ||
    ! grep -Eq "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} FATAL: $2\$" <<<"$err"; then
    fail "$1"
  else
    pass "$1"
  fi
}

check_config() {  # case name, config content or "-", expected text after "FATAL: "
  local dir
  dir=$(install_program "config-$RANDOM$RANDOM" "$2" no-browser)
  run_program "$dir"
  expect_fatal "$1" "$3"
}
# Wine's message table words the not-found error its own way.
check_config "config absent" - 'open [A-Z]:\\.*\\config\.json: (The system cannot find the file specified|File not found)\.'
check_config "config empty" '' 'unexpected end of JSON input'
check_config "byte-order mark" '\xef\xbb\xbf{}' "invalid character 'ï' looking for beginning of value"
check_config "number as user name" '{"username":1}' 'cannot decode number into Config\.username of type string'

# No chrome.exe on PATH and none installed in the prefix: the last resort's
# name is what fails to start.
dir=$(install_program no-browser '{"username":"u","password":"p"}' no-browser)
run_program "$dir"
expect_fatal "no browser installed" 'exec: "google-chrome": executable file not found in %PATH%'

# The portal is not there: the browser's own error for the page.
dir=$(install_program portal-down '{"username":"u","password":"p"}' with-browser)
run_program "$dir"
expect_fatal "portal down" 'page load error net::ERR_CONNECTION_REFUSED'

# The sign-in itself, with letters beyond ASCII in both credentials.
wine "$build/demo/demo-portal.exe" >"$work/portal.out" 2>"$work/portal.err" &
portal_pid=$!
for _ in $(seq 100); do grep -q serving "$work/portal.err" 2>/dev/null && break; sleep 0.1; done
dir=$(install_program sign-in '{"username": "jürgen", "password": "pässwörd ß €"}' with-browser)
run_program "$dir"
for _ in $(seq 100); do grep -q '^received' "$work/portal.out" && break; sleep 0.1; done
received=$(tr -d '\r' <"$work/portal.out")
browser_pid=$(cat "$dir"/bin/run-*/pid 2>/dev/null || true)
if [ "$code" -ne 0 ] || [ -n "$out" ] || [ -n "$err" ]; then
  fail "sign-in"
elif [ "$received" != 'received username="jürgen" password="pässwörd ß €"' ]; then
  out="portal received: $received"
  fail "sign-in"
elif [ -z "$browser_pid" ] || ! kill -0 "$browser_pid" 2>/dev/null; then
  out="the browser is not running after the program's exit"
  fail "sign-in"
else
  pass "sign-in"
fi

exit $status
