#!/usr/bin/env bash
# The Linux tarball as a new user takes it: unpacked into the home folder,
# `~/portal-login/portal-login --setup`, each question answered by its
# prompt as it is asked (config.json, there being no credential store; the
# proposed portal, a user name, a password, every logon; a question not
# among these fails the check), signs in at the demo portal with exactly
# that password, saves config.json and its settings, writes the autostart
# entry and leaves a watcher that signs in on its own; at the next session
# the entry's command, run as written, signs in again. A second setup while
# that watcher runs (another user name and password, config.json replaced)
# leaves one watcher, signed in with the new ones, and the old ones are not
# sent again; --uninstall then ends it and removes the entry and the
# settings. The password is never shown.
# Needs a display (scripts/with-display.sh), port 8090 free, and a tarball
# built for 127.0.0.1.
#   usage: scripts/tarball-setup-check.sh TARBALL DEMO_PORTAL
set -euo pipefail
tarball=$(realpath "$1")
demo_portal=$(realpath "$2")
work=$(mktemp -d /tmp/portal-login-tarball.XXXXXX)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work/tmp
# No credential store answers here, so setup offers config.json (taken).
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/portal-login-test-bus
mkdir -p "$HOME" "$TMPDIR" "$work/bin"
portal_pid=
status=0

# Every browser and program of this check has $work in its command line
# (the browser's profile is under TMPDIR); each is ended by its process id.
end_everything() {
  local pid
  for pid in $(grep -l -s -F "$work" /proc/[0-9]*/cmdline | cut -d/ -f3); do kill -9 "$pid" 2>/dev/null || true; done
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap end_everything EXIT

# The browser as the program finds it; as root, Chromium needs its sandbox
# switch, which the program never passes. Each start records its process id.
printf '#!/bin/sh\necho $$ >>"%s/browsers"\nexec /usr/bin/chromium %s"$@"\n' "$work" \
  "$([ "$(id -u)" -eq 0 ] && echo '--no-sandbox ')" >"$work/bin/chromium"
chmod +x "$work/bin/chromium"
export PATH="$work/bin:$PATH"

pass() { echo "ok linux tarball, $1"; }
fail() {
  echo "FAILED linux tarball, $1"
  shift
  printf '  %s\n' "$@"
  status=1
}
received_count() { grep -c '^received' "$work/portal.out" || true; }
wait_for_received() {  # count
  for _ in $(seq 300); do [ "$(received_count)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}
# Ends the browsers started so far as a closed window ends them; their
# watchers then end with status 0.
close_browsers() {
  local pid
  for pid in $(cat "$work/browsers" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
}

"$demo_portal" >"$work/portal.out" 2>"$work/portal.err" &
portal_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null && break; sleep 0.1; done

tar -xzf "$tarball" -C "$HOME"
program=$HOME/portal-login/portal-login
password='pa"ss\wörd €'

# The answer to the question whose prompt is $1, in whatever order setup
# asks; none for a question this check does not know. The second setup
# finds the first one's config.json and proposes its user name.
user_name='jürgen'
answer_for() {
  case "$1" in
  'Keep the user name and password in config.json instead, in plain text? [Y/n] ') echo ;;
  'Replace it with what you type now, once it is checked? [y/N] ') [ -n "${second_setup:-}" ] && echo y ;;
  'Portal ['*']: ') echo ;; # the proposed portal: the demo's, built in
  'User name: ' | 'User name ['*']: ') echo "$user_name" ;;
  'Password: ') printf '%s\n' "$password" ;;
  'Sign in at every logon and stay signed in? [Y/n] ') echo ;;
  *) return 1 ;;
  esac
}

# Setup's output goes to $1 as it comes; a line that stops without its end
# is a question, answered once its prompt is known. A question left waiting
# 10 s is one this check does not know: the input ends there (setup is
# cancelled), and the check fails. Sets $code to setup's exit status.
run_setup() {  # output file
  local out=$1 asked='' unknown='' deadline=$((SECONDS + 120)) read_status char answer
  rm -f "$work/to-setup" "$work/from-setup"
  mkfifo "$work/to-setup" "$work/from-setup"
  "$program" --setup <"$work/to-setup" >"$work/from-setup" 2>&1 &
  local setup_pid=$!
  exec {to_setup}>"$work/to-setup" {from_setup}<"$work/from-setup"
  while ((SECONDS < deadline)); do
    read_status=0
    IFS= LC_ALL=C read -r -N 1 -t 10 -u "$from_setup" char || read_status=$?
    if ((read_status > 128)); then
      if [ -n "$asked" ] && [ -z "$unknown" ]; then
        unknown=$asked
        exec {to_setup}>&-
      fi
      continue
    fi
    ((read_status == 0)) || break
    printf '%s' "$char" >>"$out"
    if [ "$char" = $'\n' ]; then
      asked=
      continue
    fi
    asked+=$char
    if answer=$(answer_for "$asked"); then
      printf '%s\n' "$answer" >&"$to_setup"
      asked=
    fi
  done
  if [ -z "$unknown" ]; then exec {to_setup}>&-; fi
  exec {from_setup}<&-
  code=0
  wait "$setup_pid" || code=$?
  if [ -n "$unknown" ]; then
    fail "setup asks only the questions this check answers" "it asked: $unknown" "it showed:" "$(cat "$out")"
  fi
}

run_setup "$work/setup.out"
expected_received='received username="jürgen" password="pa\"ss\\wörd €"'
settings=$XDG_CONFIG_HOME/portal-login/settings.json
if [ "$code" -ne 0 ] || ! grep -q '^Signed in: the portal accepted them\.$' "$work/setup.out"; then
  fail "setup answered once signs in" "status $code; it showed:" "$(cat "$work/setup.out")"
elif grep -qF "$password" "$work/setup.out"; then
  fail "setup never shows the password" "$(cat "$work/setup.out")"
elif ! wait_for_received 2 || [ "$(grep -Fxc "$expected_received" "$work/portal.out")" -ne 2 ]; then
  fail "setup's check and then its watcher sign in with the password typed" "$(cat "$work/portal.out")"
elif [ "$(cat "$HOME/portal-login/config.json")" != '{"username": "jürgen", "password": "pa\"ss\\wörd €"}' ] ||
  [ "$(stat -c %a "$HOME/portal-login/config.json")" != 600 ]; then
  fail "setup saves config.json, readable by the user alone" "$(ls -l "$HOME/portal-login")"
elif [ "$(cat "$settings" 2>/dev/null)" != '{"portal":"http://127.0.0.1:8090/httpclient.html","credentials":"config.json"}' ]; then
  fail "setup saves its settings: the portal, and config.json" "$(cat "$settings" 2>&1)"
else
  pass "setup answered once signs in, saves config.json and its settings, and leaves a watcher that signs in"
fi

entry=$XDG_CONFIG_HOME/autostart/portal-login.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry" 2>/dev/null || true)
if [ "$exec_line" != "$program --stay-signed-in" ]; then
  fail "the autostart entry starts the program staying signed in" "Exec=$exec_line"
else
  pass "the autostart entry starts the program staying signed in"
fi

# The next session: the first one's browser closes, its watcher ends, and
# the entry's command, as written, signs in.
close_browsers
for _ in $(seq 100); do [ -z "$(grep -l -s -F "$program" /proc/[0-9]*/cmdline)" ] && break; sleep 0.1; done
read -ra command <<<"$exec_line"
"${command[@]}" >"$work/logon.out" 2>&1 &
logon_pid=$!
for _ in $(seq 300); do grep -q ' signed in$' "$work/logon.out" && break; sleep 0.1; done
close_browsers
code=0
wait "$logon_pid" || code=$?
if ! grep -q ' signed in$' "$work/logon.out" || [ "$(grep -Fxc "$expected_received" "$work/portal.out")" -ne 3 ] ||
  [ "$code" -ne 0 ]; then
  fail "the autostart entry's command signs in at the next session" "status $code; it showed:" \
    "$(cat "$work/logon.out")" "the portal received:" "$(cat "$work/portal.out")"
else
  pass "the autostart entry's command signs in at the next session"
fi

# A second setup while the entry's watcher runs: another user name and
# password, config.json replaced. The watcher that ran ends, and exactly
# one of the new settings remains.
watchers() {
  local file count=0
  for file in $(grep -l -s -F "$program" /proc/[0-9]*/cmdline); do
    tr '\0' '\n' 2>/dev/null <"$file" | grep -qx -- '--stay-signed-in' && count=$((count + 1))
  done
  echo "$count"
}
"${command[@]}" >"$work/logon2.out" 2>&1 &
for _ in $(seq 300); do grep -q ' signed in$' "$work/logon2.out" && break; sleep 0.1; done
old_count=$(grep -Fxc "$expected_received" "$work/portal.out")
second_setup=1 user_name='anna' password='neu-geheim'
run_setup "$work/setup2.out"
new_received='received username="anna" password="neu-geheim"'
for _ in $(seq 300); do [ "$(grep -Fxc "$new_received" "$work/portal.out")" -ge 2 ] && break; sleep 0.1; done
sleep 2
if [ "$code" -ne 0 ] || ! grep -q '^The program that kept you signed in before has ended\.' "$work/setup2.out"; then
  fail "a second setup ends the watcher that ran" "status $code; it showed:" "$(cat "$work/setup2.out")"
elif [ "$(grep -Fxc "$new_received" "$work/portal.out")" -ne 2 ] || [ "$(watchers)" -ne 1 ] ||
  [ "$(grep -Fxc "$expected_received" "$work/portal.out")" -ne "$old_count" ]; then
  fail "after a second setup one watcher signs in with the new ones, and the old ones are not sent again" \
    "$(watchers) watchers; the portal received:" "$(cat "$work/portal.out")"
else
  pass "a second setup hands over to one watcher of the new credentials"
fi

# --uninstall ends that watcher and leaves neither the entry nor the settings.
code=0
"$program" --uninstall >"$work/uninstall.out" 2>&1 || code=$?
for _ in $(seq 100); do [ "$(watchers)" -eq 0 ] && break; sleep 0.1; done
if [ "$code" -ne 0 ] || [ "$(watchers)" -ne 0 ] || [ -e "$entry" ] || [ -e "$settings" ] ||
  ! grep -q '^Ended the program that kept you signed in' "$work/uninstall.out"; then
  fail "--uninstall ends the watcher and removes the entry and the settings" "status $code; it showed:" \
    "$(cat "$work/uninstall.out")" "$(watchers) watchers"
else
  pass "--uninstall ends the watcher and removes the entry and the settings"
fi
exit $status
