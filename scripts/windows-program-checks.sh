#!/usr/bin/env bash
# The Windows program itself under Wine, as a user runs it: portal-login.exe
# in a folder of its own beside its config.json.
#   - bad config.json files: one time-stamped fatal line, status 1, nothing
#     on standard output, no browser started;
#   - end to end: with a test chrome.exe first on PATH that runs the Linux
#     Chromium, it signs in at the demo portal (itself the Windows build,
#     under Wine), exits 0 with nothing on standard error and leaves the
#     browser running; with the portal down it fails with the browser's
#     page load error; with no browser anywhere it names the last resort;
#   - the windowless portal-loginw.exe: signs in the same way, and with no
#     standard handles at all its fatal line goes to portal-login.log
#     beside it, or to the user's own where it cannot write there;
#   - setup with its answers on standard input: it says first that no
#     browser is there (naming Edge), saves config.json, its settings and
#     the Run value, whose command, started as at logon, stays signed in
#     with what setup saved; --uninstall ends that watcher and removes the
#     value (and only it) and the settings;
#   - both executables' subsystem, manifest and version, from the files;
#   - the browser search past the usual places: an App Paths entry, then
#     Edge, each a stand-in that records the command line it was given.
# Needs a display for the browser and for "wine start"
# (scripts/with-display.sh) and the Wine environment that
# scripts/test-windows.sh sets up.
#   usage: scripts/windows-program-checks.sh BUILD_DIR
set -euo pipefail
build=$1
scripts=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/portal-login-wine.XXXXXX)
status=0
portal_pid=
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
edge_folder="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/Edge"

# Every browser the shim started recorded its process id in its run
# folder; each has a process group of its own.
end_everything() {
  local pid_file
  for pid_file in "$work"/*/bin/run-*/pid; do
    [ -f "$pid_file" ] && kill -9 -- "-$(cat "$pid_file")" 2>/dev/null || true
  done
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null || true
  wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
  wine reg delete "$run_key" /v portal-login /f >/dev/null 2>&1 || true
  wine reg delete "$run_key" /v other-program /f >/dev/null 2>&1 || true
  rm -rf "$work" "$edge_folder"
}
trap end_everything EXIT

# A fresh install folder: the program, its config.json ("-" for none) and,
# on request, the test chrome.exe in bin\ on the Windows PATH.
install_program() {  # folder name, config content or "-", with-browser|no-browser
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$build/portal-login.exe" "$build/portal-loginw.exe" "$dir/"
  [ "$2" = "-" ] || printf '%b' "$2" >"$dir/config.json"
  if [ "$3" = with-browser ]; then
    mkdir -p "$dir/bin"
    cp "$build/chrome-shim/chrome.exe" "$dir/bin/"
  fi
  echo "$dir"
}

# Runs the installed program from a shell; sets out, err (carriage returns
# dropped) and code.
run_program() {  # folder [executable, portal-login.exe unless given [arguments...]]
  local folder=$1 exe=${2:-portal-login.exe} path_entry=
  shift $(($# < 2 ? $# : 2))
  [ -d "$folder/bin" ] && path_entry="Z:$(tr / '\\' <<<"$folder/bin")"
  code=0
  (cd "$folder" && WINEPATH="$path_entry" wine "$exe" "$@" >"$folder/out" 2>"$folder/err") || code=$?
  out=$(cat "$folder/out")
  err=$(tr -d '\r' <"$folder/err")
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

# Both executables as files: the console program and its windowless twin,
# each with the manifest and a version resource of its own.
for exe in portal-login:console portal-loginw:gui; do
  code=0 err=
  out=$("$scripts/check-windows-exe.py" "$build/${exe%%:*}.exe" "${exe#*:}" "$version" "${exe%%:*}.exe") || code=$?
  if [ "$code" -eq 0 ]; then pass "${exe%%:*}.exe subsystem, manifest and version"; else fail "${exe%%:*}.exe file"; fi
done

# The windowless program as Task Scheduler starts it: no console and no
# standard handles ("wine start /unix" with all three on /dev/null gives
# none). Its fatal line goes to portal-login.log beside it.
config_absent='open [A-Z]:\\.*\\config\.json: (The system cannot find the file specified|File not found)\.'
dir=$(install_program windowless-no-handles - no-browser)
code=0 out=
(cd "$dir" && wine start /wait /unix "$dir/portal-loginw.exe" </dev/null >/dev/null 2>&1) || code=$?
err=$(tr -d '\r' <"$dir/portal-login.log" 2>/dev/null || true)
expect_fatal "windowless, no standard handles: the line in portal-login.log" "$config_absent"

# Where the folder beside it cannot take the log (Program Files, for a
# user), the line goes to the user's own: %LOCALAPPDATA%\portal-login. Wine
# run as root writes any folder, so a folder in the log's place stands in
# for one it may not write.
own_log="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")/portal-login/portal-login.log"
rm -f "$own_log"
dir=$(install_program windowless-folder-not-writable - no-browser)
mkdir "$dir/portal-login.log"
code=0 out=
(cd "$dir" && wine start /wait /unix "$dir/portal-loginw.exe" </dev/null >/dev/null 2>&1) || code=$?
err=$(tr -d '\r' <"$own_log" 2>/dev/null || true)
expect_fatal "windowless, no standard handles, its folder not writable: the line in %LOCALAPPDATA%" "$config_absent"
rm -f "$own_log"

# From a shell it has standard error, which gets the line; no log is written.
dir=$(install_program windowless-shell - no-browser)
run_program "$dir" portal-loginw.exe
expect_fatal "windowless, run from a shell" "$config_absent"
if [ -e "$dir/portal-login.log" ]; then
  out="a log was written: $(cat "$dir/portal-login.log")"
  fail "windowless, run from a shell, no log"
fi

# The browser search past the usual places: each stand-in records the
# arguments it was started with and exits without a DevTools line.
expected_switches='--disable-background-networking
--disable-background-timer-throttling
--disable-backgrounding-occluded-windows
--disable-breakpad
--disable-client-side-phishing-detection
--disable-default-apps
--disable-dev-shm-usage
--disable-extensions
--disable-features=site-per-process,Translate,BlinkGenPropertyTrees
--disable-hang-monitor
--disable-ipc-flooding-protection
--disable-popup-blocking
--disable-prompt-on-repost
--disable-renderer-backgrounding
--disable-sync
--enable-automation
--enable-features=NetworkService,NetworkServiceInProcess
--force-color-profile=srgb
--hide-scrollbars
--metrics-recording-only
--mute-audio
--no-default-browser-check
--no-first-run
--password-store=basic
--safebrowsing-disable-auto-update
--use-mock-keychain'
# The program fails for want of a DevTools line; the stand-in got every
# switch of a real launch, then the fresh profile, the debugging port and
# the blank page, in that order.
check_stand_in() {  # case name, folder the stand-in lives in
  local recorded=$2/command-line.txt
  expect_fatal "$1" 'chrome failed to start:'
  if [ ! -f "$recorded" ]; then
    out="the stand-in in $2 was not started"
    fail "$1, the stand-in started"
  elif [ "$(head -n -3 "$recorded" | LC_ALL=C sort)" != "$expected_switches" ] ||
    ! tail -n 3 "$recorded" | head -n 1 | grep -Eqx -- '--user-data-dir=[A-Z]:\\.+' ||
    [ "$(tail -n 2 "$recorded")" != $'--remote-debugging-port=0\nabout:blank' ]; then
    out="recorded arguments: $(cat "$recorded")"
    fail "$1, the stand-in's arguments"
  else
    pass "$1, the stand-in's arguments"
  fi
}

# Chrome registered under App Paths, installed in none of the usual places.
mkdir -p "$work/registered-chrome"
cp "$build/command-line-recorder.exe" "$work/registered-chrome/chrome.exe"
wine reg add "$app_paths" /ve /d "Z:$(tr / '\\' <<<"$work/registered-chrome/chrome.exe")" /f >/dev/null 2>&1
dir=$(install_program app-paths '{"username":"u","password":"p"}' no-browser)
run_program "$dir" portal-loginw.exe
check_stand_in "Chrome from App Paths" "$work/registered-chrome"
wine reg delete "$app_paths" /f >/dev/null 2>&1

# No Chrome anywhere, Edge where Windows installs it.
mkdir -p "$edge_folder/Application"
cp "$build/command-line-recorder.exe" "$edge_folder/Application/msedge.exe"
dir=$(install_program edge '{"username":"u","password":"p"}' no-browser)
run_program "$dir"
check_stand_in "Edge when Chrome is absent" "$edge_folder/Application"
rm -rf "$edge_folder"

# Neither: the last resort's name again.
dir=$(install_program neither '{"username":"u","password":"p"}' no-browser)
run_program "$dir"
expect_fatal "neither Chrome nor Edge" 'exec: "google-chrome": executable file not found in %PATH%'

# The portal is not there: the browser's own error for the page.
dir=$(install_program portal-down '{"username":"u","password":"p"}' with-browser)
run_program "$dir"
expect_fatal "portal down" 'page load error net::ERR_CONNECTION_REFUSED'

# The sign-in itself, with letters beyond ASCII in both credentials.
wine "$build/demo/demo-portal.exe" >"$work/portal.out" 2>"$work/portal.err" &
portal_pid=$!
for _ in $(seq 100); do grep -q serving "$work/portal.err" 2>/dev/null && break; sleep 0.1; done
# Each executable signs in once; the portal prints a line per sign-in.
sign_ins=0
for exe in portal-login.exe portal-loginw.exe; do
  sign_ins=$((sign_ins + 1))
  dir=$(install_program "sign-in-$exe" '{"username": "jürgen", "password": "pässwörd ß €"}' with-browser)
  run_program "$dir" "$exe"
  for _ in $(seq 100); do [ "$(grep -c '^received' "$work/portal.out")" -ge "$sign_ins" ] && break; sleep 0.1; done
  received=$(tr -d '\r' <"$work/portal.out" | sed -n '/^received/p' | sed -n "${sign_ins}p")
  browser_pid=$(cat "$dir"/bin/run-*/pid 2>/dev/null || true)
  if [ "$code" -ne 0 ] || [ -n "$out" ] || [ -n "$err" ]; then
    fail "sign-in, $exe"
  elif [ "$received" != 'received username="jürgen" password="pässwörd ß €"' ]; then
    out="portal received: $received"
    fail "sign-in, $exe"
  elif [ -z "$browser_pid" ] || ! kill -0 "$browser_pid" 2>/dev/null; then
    out="the browser is not running after the program's exit"
    fail "sign-in, $exe"
  else
    pass "sign-in, $exe"
  fi
done

# Setup with its answers on standard input, in a folder with a space: told
# to keep the credentials in config.json, it proposes the portal that
# answers, finds no browser to check with, saves anyway when told to, and
# writes the Run value that starts the windowless program quoted.
dir=$(install_program "setup here" - no-browser)
printf '%s\n' n '' 'jürgen' 'pa"ss\wörd €' y y >"$dir/answers"
code=0
(cd "$dir" && wine portal-login.exe --setup <"$dir/answers" >"$dir/out" 2>"$dir/err") || code=$?
out=$(tr -d '\r' <"$dir/out")
err=$(tr -d '\r' <"$dir/err")
expected_config='{"username": "jürgen", "password": "pa\"ss\\wörd €"}'
run_value=$(wine reg query "$run_key" /v portal-login 2>/dev/null | tr -d '\r' | grep portal-login || true)
settings=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")/portal-login/settings.json
no_browser='No browser to check the user name and password with: setup signs in with Chrome, Chromium or Microsoft'
no_browser+=' Edge, and none is installed. Install one to have them checked; without a check, setup can still save them.'
if [ "$code" -ne 0 ] || [ "$(cat "$dir/config.json" 2>/dev/null)" != "$expected_config" ]; then
  fail "setup from standard input: config.json"
elif [ "$(head -n 1 <<<"$out")" != "$no_browser" ]; then
  fail "setup from standard input: no browser, said first"
elif [ "$(tr -d '\r' <"$settings" 2>/dev/null)" != '{"portal":"http://127.0.0.1:8090/httpclient.html","credentials":"config.json"}' ]; then
  out="settings: $(cat "$settings" 2>&1)"
  fail "setup from standard input: its settings"
elif ! grep -Eq 'REG_SZ +"[A-Z]:\\.*\\setup here\\portal-loginw\.exe" --stay-signed-in$' <<<"$run_value"; then
  out="Run value: $run_value"
  fail "setup from standard input: the Run value"
else
  pass "setup from standard input: config.json and the Run value"
fi

# The Run value's command, started as the shell starts it at logon
# (windowless, no standard handles, from the system folder): the gateway
# drops the first session at its first keep-alive, and the program signs in
# again in the same page with what setup saved. Its lines go to
# portal-login.log. --uninstall ends it as closing its window does (status
# 0), and removes the Run value and only it, and the settings, leaving
# config.json; run again, it finds nothing to remove.
kill "$portal_pid" 2>/dev/null || true
wait "$portal_pid" 2>/dev/null || true
wine "$build/demo/demo-portal.exe" --keep-alive 1 --live-answers nack,ack >"$work/stay.out" 2>"$work/stay.err" &
portal_pid=$!
for _ in $(seq 100); do grep -q serving "$work/stay.err" 2>/dev/null && break; sleep 0.1; done
mkdir -p "$dir/bin"
cp "$build/chrome-shim/chrome.exe" "$dir/bin/"
(WINEPATH="Z:$(tr / '\\' <<<"$dir/bin")" wine "$build/logon-starter.exe" portal-login </dev/null >/dev/null 2>&1) &
stay_pid=$!
signed_in_twice() { [ "$(tr -d '\r' 2>/dev/null <"$dir/portal-login.log" | grep -c ' signed in$')" -ge 2 ]; }
for _ in $(seq 600); do signed_in_twice && break; sleep 0.1; done
received=$(tr -d '\r' <"$work/stay.out" | grep -Fxc 'received username="jürgen" password="pa\"ss\\wörd €"' || true)
browser_pid=$(cat "$dir"/bin/run-*/pid 2>/dev/null || true)
wine reg add "$run_key" /v other-program /d 'C:\other.exe' /f >/dev/null 2>&1
uninstalled=()
for _ in 1 2; do
  code=0
  out=$(cd "$dir" && wine portal-login.exe --uninstall 2>&1 | tr -d '\r') || code=$?
  uninstalled+=("$code: $out")
done
# Where --uninstall left it running, its browser is asked to end, as when
# its window is closed, and so the run ends (the lines it left say so).
for _ in $(seq 300); do kill -0 "$stay_pid" 2>/dev/null || break; sleep 0.1; done
[ -n "$browser_pid" ] && kill -0 "$stay_pid" 2>/dev/null && { kill -TERM "$browser_pid" 2>/dev/null || true; }
code=0
wait "$stay_pid" || code=$?
[ -n "$browser_pid" ] && { kill -9 -- "-$browser_pid" 2>/dev/null || true; }
out=$(tr -d '\r' <"$dir/portal-login.log" 2>/dev/null | sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##')
err=$(tr -d '\r' <"$dir/portal-login.log" 2>/dev/null | grep -Evc '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' || true)
expected_lines=$'signed in\nsession dropped; signing in again\nsigned in\nasked to stop by another run of portal-login (--stop, --uninstall or a new setup); closing the browser window'
if [ "$code" -ne 0 ] || [ "$received" -ne 2 ] || [ "$out" != "$expected_lines" ] || [ "$err" -ne 0 ]; then
  out="sign-ins received: $received; log: $out"
  fail "the Run value's command at logon: stays signed in with what setup saved, lines in portal-login.log"
else
  pass "the Run value's command at logon: stays signed in with what setup saved, lines in portal-login.log"
fi
if ! grep -q '^0: Ended the program that kept you signed in' <<<"${uninstalled[0]}" ||
  ! grep -q 'Removed the entry' <<<"${uninstalled[0]}" || ! grep -q "Removed setup's settings" <<<"${uninstalled[0]}" ||
  ! grep -q '^0: There is nothing to remove' <<<"${uninstalled[1]}" ||
  wine reg query "$run_key" /v portal-login >/dev/null 2>&1 || ! wine reg query "$run_key" /v other-program >/dev/null 2>&1 ||
  [ -e "$settings" ] || [ ! -f "$dir/config.json" ]; then
  out="${uninstalled[*]}"
  fail "uninstall: ends the watcher, removes the Run value (only it) and the settings, then finds nothing to remove"
else
  pass "uninstall: ends the watcher, removes the Run value (only it) and the settings, then finds nothing to remove"
fi
wine reg delete "$run_key" /v other-program /f >/dev/null 2>&1 || true

# Setup keeping the credentials in Credential Manager (its default here):
# no config.json, nothing of the password in what it shows; a run with
# --stored-credentials signs in with exactly them; --uninstall removes them,
# and the next such run says none are kept, before any browser starts.
dir=$(install_program "setup store" - no-browser)
printf '%s\n' '' '' 'jürgen' 'pa"ss\wörd €' y n >"$dir/answers"
code=0
(cd "$dir" && wine portal-login.exe --setup <"$dir/answers" >"$dir/out" 2>"$dir/err") || code=$?
out=$(tr -d '\r' <"$dir/out")
err=$(tr -d '\r' <"$dir/err")
if [ "$code" -ne 0 ] || [ -e "$dir/config.json" ] || grep -qF 'pa"ss' <<<"$out$err" ||
  ! grep -q '^Your user name and password are kept in Windows Credential Manager' <<<"$out"; then
  fail "setup keeping the credentials in Credential Manager"
else
  pass "setup keeping the credentials in Credential Manager"
fi
mkdir -p "$dir/bin"
cp "$build/chrome-shim/chrome.exe" "$dir/bin/"
run_program "$dir" portal-login.exe --stored-credentials
for _ in $(seq 100); do [ "$(grep -c '^received' "$work/stay.out")" -ge 3 ] && break; sleep 0.1; done
received=$(tr -d '\r' <"$work/stay.out" | sed -n '/^received/p' | sed -n 3p)
for pid_file in "$dir"/bin/run-*/pid; do [ -f "$pid_file" ] && { kill -9 -- "-$(cat "$pid_file")" 2>/dev/null || true; }; done
if [ "$code" -ne 0 ] || [ -n "$err" ] || [ "$received" != 'received username="jürgen" password="pa\"ss\\wörd €"' ]; then
  out="$out; portal received: $received"
  fail "--stored-credentials signs in with what Credential Manager keeps"
else
  pass "--stored-credentials signs in with what Credential Manager keeps"
fi
code=0
out=$(cd "$dir" && wine portal-login.exe --uninstall 2>&1 | tr -d '\r') || code=$?
if [ "$code" -ne 0 ] || ! grep -q '^Removed the user name and password kept in the system' <<<"$out"; then
  fail "uninstall removes what Credential Manager keeps"
else
  pass "uninstall removes what Credential Manager keeps"
fi
rm -rf "$dir"/bin/run-*
run_program "$dir" portal-login.exe --stored-credentials
if compgen -G "$dir/bin/run-*" >/dev/null; then
  out="a browser was started"
  fail "--stored-credentials with none kept"
else
  expect_fatal "--stored-credentials with none kept" \
    'no stored credentials for http://127\.0\.0\.1:8090/httpclient\.html; run portal-login --setup'
fi

exit $status
