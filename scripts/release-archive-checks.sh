#!/usr/bin/env bash
# Checks the archives scripts/package.sh left in dist/: their contents and
# their files' modes, the Windows README's line ends, stripped programs, the
# Linux program free of the system's C++ runtime, both programs starting
# (each reports its missing config.json: the Windows ones under Wine), and
# the systemd units: valid, with a bounded start, and the wait for the
# portal's port. The archives must have been built for 127.0.0.1.
# Runs Wine in $WINEPREFIX (default: a prefix in build-release-win).
#   usage: scripts/release-archive-checks.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export WINEPREFIX=${WINEPREFIX:-$root/build-release-win/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release-linux/CMakeCache.txt)
zip=dist/portal-login-$version-windows-x64.zip
tarball=dist/portal-login-$version-linux-x86_64.tar.gz
work=$(mktemp -d /tmp/portal-login-release.XXXXXX)
listener_pid=
status=0
finish() {
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

check() {  # description, command...
  local description=$1
  shift
  if "$@"; then echo "ok release archives, $description"; else
    echo "FAILED release archives, $description"
    status=1
  fi
}
same() { [ "$1" = "$2" ] || { echo "  got: $1" && echo "  expected: $2" && false; }; }
fatal_line() {  # file, expected text after "FATAL: " (an extended regex)
  [ "$(wc -l <"$1")" -eq 1 ] &&
    grep -Eq "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} FATAL: $2\$" "$1" ||
    { echo "  got: $(cat "$1")" && false; }
}

check "zip contents" same "$(unzip -Z1 "$zip" | sort)" \
  "$(printf '%s\n' README.txt config.json.example portal-login.exe portal-loginw.exe)"
check "tar.gz contents" same "$(tar -tzf "$tarball" | sort)" "$(printf '%s\n' portal-login/ \
  portal-login/config.json.example portal-login/portal-login portal-login/portal-login-stay-signed-in.service \
  portal-login/portal-login.desktop portal-login/portal-login.service)"

# Modes by kind, whatever the packager's umask: a config.json copied from
# the example keeps its mode and holds a password.
expected_mode() {  # member name
  case $1 in
  */ | portal-login/portal-login | *.exe) echo 755 ;;
  *config.json.example) echo 600 ;;
  *) echo 644 ;;
  esac
}
member_modes() {  # archive: "<octal mode> <name>" per member, a folder's name ending in /
  python3 -c 'import sys, tarfile, zipfile
if sys.argv[1].endswith(".zip"):
    for info in zipfile.ZipFile(sys.argv[1]).infolist():
        print("%o %s" % ((info.external_attr >> 16) & 0o7777, info.filename))
else:
    for member in tarfile.open(sys.argv[1]):
        print("%o %s" % (member.mode, member.name + ("/" if member.isdir() else "")))' "$1"
}
modes_by_kind() {  # archive
  local mode name wrong=0
  while read -r mode name; do
    [ "$mode" = "$(expected_mode "$name")" ] || { echo "  $name: $mode, expected $(expected_mode "$name")" && wrong=1; }
  done < <(member_modes "$1")
  return $wrong
}
check "zip modes" modes_by_kind "$zip"
check "tar.gz modes" modes_by_kind "$tarball"

mkdir "$work/windows"
unzip -q "$zip" -d "$work/windows"
tar -xzf "$tarball" -C "$work"
linux=$work/portal-login
windows=$work/windows

check "README.txt has Windows line ends" same "$(grep -c $'\r$' "$windows/README.txt")" \
  "$(wc -l <"$windows/README.txt")"
check "README.txt names the version and the portal" grep -q "portal-login $version .*http://127.0.0.1:8090/" \
  <(tr -d '\r\n' <"$windows/README.txt")
for exe in portal-login:console portal-loginw:gui; do
  check "${exe%%:*}.exe stripped, with subsystem, manifest and version" \
    scripts/check-windows-exe.py "$windows/${exe%%:*}.exe" "${exe#*:}" "$version" "${exe%%:*}.exe" --stripped
done
check "portal-login stripped" eval '! readelf -S "$linux/portal-login" | grep -q "\.symtab"'
check "portal-login needs no C++ runtime of the system" \
  eval '! readelf -d "$linux/portal-login" | grep -E "NEEDED.*(libstdc\+\+|libgcc_s)"'

# Started from a shell in their folders without config.json.
code=0
(cd "$linux" && ./portal-login >"$work/linux.out" 2>"$work/linux.err") || code=$?
check "portal-login starts and reports the missing config.json" eval '[ "$code" -eq 1 ] && [ ! -s "$work/linux.out" ] &&
  fatal_line "$work/linux.err" "open $linux/config.json: No such file or directory"'
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait
fi
for exe in portal-login.exe portal-loginw.exe; do
  code=0
  (cd "$windows" && wine "$exe" >"$work/windows.out" 2>"$work/windows.err") || code=$?
  tr -d '\r' <"$work/windows.err" >"$work/windows.line"
  check "$exe starts under Wine and reports the missing config.json" eval '[ "$code" -eq 1 ] &&
    [ ! -s "$work/windows.out" ] && fatal_line "$work/windows.line" \
    "open [A-Z]:\\\\.*\\\\config\\.json: (The system cannot find the file specified|File not found)\\."'
done

check "portal-login --version names the version" same "$("$linux/portal-login" --version)" "portal-login $version"
check "portal-login.exe --version names the version under Wine" same \
  "$(cd "$windows" && wine portal-login.exe --version | tr -d '\r')" "portal-login $version"

# Each unit: systemd reads it without complaint (%h being $HOME, the program
# is where the unit expects it). The one-shot unit gives up starting after a
# few minutes: longer than the wait for the portal's port, and not for ever
# (it would wait on a portal whose form never shows). The unit that stays
# signed in runs the program with its option, long-running, started again
# 30 seconds after a failure.
bounded_start() {  # unit
  local value microseconds
  value=$(sed -n 's/^TimeoutStartSec=//p' "$1")
  microseconds=$(systemd-analyze timespan "${value:-infinity}" 2>/dev/null | sed -n 's/^ *μs: //p')
  [[ "$microseconds" =~ ^[0-9]{1,10}$ ]] && ((microseconds > 90000000 && microseconds <= 3600000000)) ||
    { echo "  TimeoutStartSec=$value" && false; }
}
for unit in "$linux"/*.service; do
  check "systemd accepts ${unit##*/}" env HOME="$work" systemd-analyze verify --man=no "$unit"
done
check "portal-login.service gives up starting after more than 90 seconds, within an hour" \
  bounded_start "$linux/portal-login.service"
stay_unit=$linux/portal-login-stay-signed-in.service
check "portal-login-stay-signed-in.service runs the program staying signed in" same \
  "$(grep -E '^(Type|ExecStart|Restart|RestartSec|KillMode)=' "$stay_unit")" \
  "$(printf '%s\n' Type=simple 'ExecStart=%h/portal-login/portal-login --stay-signed-in' Restart=on-failure \
    RestartSec=30 KillMode=process)"

# The unit's wait for the portal: it ends once the port answers, and fails
# when it never does (here with a bound of 3 seconds instead of 90).
wait_command=$(sed -n 's/^ExecStartPre=//p' "$linux/portal-login.service")
check "the unit waits at most 90 seconds for 127.0.0.1:8090" eval '[[ "$wait_command" == "/usr/bin/timeout 90 "*"/dev/tcp/127.0.0.1/8090"* ]]'
short_wait=${wait_command/timeout 90/timeout 3}
check "the unit's wait fails when the port never answers" eval '! eval "$short_wait"'
python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8090)); s.listen(8); print("listening", flush=True); time.sleep(120)' >"$work/listener.out" &
listener_pid=$!
for _ in $(seq 100); do grep -q listening "$work/listener.out" && break; sleep 0.1; done
check "the unit's wait ends when the port answers" eval "${wait_command/timeout 90/timeout 60}"
exit $status
