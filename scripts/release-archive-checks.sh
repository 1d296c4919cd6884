#!/usr/bin/env bash
# Checks the archives scripts/package.sh left in dist/: their contents and
# their files' modes, the Windows texts' line ends, both READMEs beginning
# with the setup, setup.cmd starting the program's setup from its own folder
# under Wine, stripped programs, the Linux program free of the system's C++
# runtime, both programs starting (each reports its missing config.json: the
# Windows ones under Wine) and listing --setup, and the systemd units: valid,
# with a bounded start, and the wait for the portal's port. The archives
# must have been built for 127.0.0.1.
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
  "$(printf '%s\n' README.txt config.json.example portal-login.exe portal-loginw.exe setup.cmd)"
check "tar.gz contents" same "$(tar -tzf "$tarball" | sort)" "$(printf '%s\n' portal-login/ portal-login/README \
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

for text in README.txt setup.cmd; do
  check "$text has Windows line ends" same "$(grep -c $'\r$' "$windows/$text")" "$(wc -l <"$windows/$text")"
done
check "README.txt names the version and the portal" grep -q "portal-login $version .*http://127.0.0.1:8090/" \
  <(tr -d '\r\n' <"$windows/README.txt")
check "README names the version and the portal" grep -q "portal-login $version .*http://127.0.0.1:8090/" \
  <(tr -d '\n' <"$linux/README")

# The READMEs begin with the setup. Windows: after unblocking and extracting
# the zip, double-click setup.cmd; Task Scheduler comes only under "Other
# ways". Linux: the first two commands unpack this archive into the home
# folder and run the setup from there; the units and the desktop file come
# only under "Other ways".
line_of() {  # file, extended regex: the number of the first line that matches, else 0
  local found
  found=$(grep -m1 -nE "$2" "$1" | cut -d: -f1)
  echo "${found:-0}"
}
windows_readme_starts_with_setup() {
  local text=$work/README.txt.lf setup_step other_ways scheduler
  tr -d '\r' <"$windows/README.txt" >"$text"
  setup_step=$(line_of "$text" '^3\. Double-click setup\.cmd')
  other_ways=$(line_of "$text" '^Other ways$')
  scheduler=$(line_of "$text" 'Task Scheduler')
  ((setup_step > 0)) && [ "$(head -n "$setup_step" "$text" | grep -cE '^[0-9]+\. ')" -eq 3 ] &&
    ((other_ways > setup_step && scheduler > other_ways)) ||
    { echo "  step 3, setup.cmd: line $setup_step; numbered steps to there: $(head -n "$setup_step" "$text" |
      grep -cE '^[0-9]+\. '); \"Other ways\": line $other_ways; first \"Task Scheduler\": line $scheduler" && false; }
}
linux_readme_starts_with_setup() {
  local other_ways systemctl
  same "$(grep -E '^    +[^ ]' "$linux/README" | head -2 | sed 's/^ *//')" \
    "$(printf '%s\n' "tar -xzf ${tarball##*/} -C ~" '~/portal-login/portal-login --setup')" || return 1
  other_ways=$(line_of "$linux/README" '^Other ways$')
  systemctl=$(line_of "$linux/README" 'systemctl|cp ~/portal-login/portal-login[.-]')
  ((other_ways > 0 && systemctl > other_ways)) ||
    { echo "  \"Other ways\": line $other_ways; first unit or desktop file: line $systemctl" && false; }
}
check "README.txt begins with setup.cmd, Task Scheduler under \"Other ways\"" windows_readme_starts_with_setup
check "README begins with unpacking and --setup, the other ways after" linux_readme_starts_with_setup
check "setup.cmd runs portal-login.exe --setup from its own folder" \
  grep -qx '"%~dp0portal-login.exe" --setup'$'\r' "$windows/setup.cmd"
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
check "portal-login --help lists --setup" eval '"$linux/portal-login" --help | grep -q "^  --setup "'
check "portal-login.exe --help lists --setup under Wine" eval \
  '(cd "$windows" && wine portal-login.exe --help) | grep -q "^  --setup "'

# setup.cmd started as from Explorer, from another folder, in a folder whose
# name has a space, parentheses and "&": it runs the program's setup from its
# own folder, passes on its exit status and keeps its window open at the end
# (pause returns at the end of input here). Without the program beside it,
# it says to extract the zip first.
run_setup_cmd() {  # folder, input file, output file: setup.cmd's exit status
  local code=0
  (cd "$work" && wine "$(winepath -w "$1/setup.cmd")" <"$2" >"$3.crlf" 2>&1) || code=$?
  tr -d '\r' <"$3.crlf" >"$3"
  return $code
}
setup_run() {  # folder, input file, expected status, extended regex of an expected line
  local code=0
  run_setup_cmd "$1" "$2" "$work/setup.out" || code=$?
  [ "$code" -eq "$3" ] && grep -Eq "$4" "$work/setup.out" && grep -q '^Press any key' "$work/setup.out" ||
    { echo "  status $code, expected $3; it showed:" && sed 's/^/    /' "$work/setup.out" && false; }
}
setup_folder="$work/setup test (x86) & co"
mkdir "$setup_folder" "$work/setup.cmd alone"
cp "$windows"/* "$setup_folder/"
cp "$windows/setup.cmd" "$work/setup.cmd alone/"
printf 'n\nn\n' >"$work/no.txt"
check "setup.cmd runs the setup, which ends at the end of input, and passes on its status 1" \
  setup_run "$setup_folder" /dev/null 1 'setup cancelled$'
check "setup.cmd's setup wrote no config.json when cancelled" eval '[ ! -e "$setup_folder/config.json" ]'
cp "$windows/config.json.example" "$setup_folder/config.json"
check "setup.cmd runs the setup, which keeps the config.json it is told to keep, and passes on its status 0" \
  setup_run "$setup_folder" "$work/no.txt" 0 'setup changed nothing\.$'
check "setup.cmd without the program beside it says to extract the zip first" \
  setup_run "$work/setup.cmd alone" /dev/null 1 '^portal-login\.exe is not in this folder: .*setup\.cmd alone'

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
