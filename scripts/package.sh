#!/usr/bin/env bash
# Builds the release archives into dist/, each from a Release build of its
# own with stripped programs:
#   portal-login-<version>-windows-x64.zip: setup.cmd (runs the program's
#     setup), portal-login.exe, portal-loginw.exe, config.json.example,
#     README.txt (setup.cmd and README.txt with CRLF line ends);
#   portal-login-<version>-linux-x86_64.tar.gz: portal-login/ with the
#     program (C++ runtime linked in), README, config.json.example,
#     portal-login.service and portal-login-stay-signed-in.service (systemd
#     user units: sign in once, or stay signed in) and portal-login.desktop
#     (autostart entry).
# File modes are set by kind (see set_modes), not left to the umask.
# The version is the CMake project's.
#   usage: scripts/package.sh [PORTAL_HOST]   (default: the build's default host)
# A compiler warning stops nothing here; PORTAL_WERROR=ON in the environment
# (as the test command sets it) makes it an error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# Without a host the cached one is dropped, so the default applies again.
if (($# >= 1)); then host=(-DPORTAL_HOST="$1"); else host=(-UPORTAL_HOST); fi

configure() {  # build-dir, extra cmake args...
  local dir=$1
  shift
  # One unit per source file, as in every other build: a unity build merges
  # sources in batches that shift as files come and go, and two files of a
  # batch that each have a helper of the same name in an anonymous namespace
  # then no longer compile. Both settings are given, so that a build folder
  # made when the release builds were unity builds becomes a plain one.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAL_BUILD_TESTS=OFF -DCMAKE_UNITY_BUILD=OFF \
    -DCMAKE_CXX_FLAGS= -DPORTAL_WERROR="${PORTAL_WERROR:-OFF}" "${host[@]}" "$@" >/dev/null
}
cached() {  # build-dir, cache variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
# Modes by kind, whatever the packager's umask: folders and programs 0755,
# config.json.example 0600 (a config.json copied from it keeps the mode, and
# holds a password), everything else 0644.
set_modes() {  # folder
  find "$1" -mindepth 1 -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -type f \( -name portal-login -o -name '*.exe' \) -exec chmod 0755 {} +
  find "$1" -type f -name config.json.example -exec chmod 0600 {} +
}

configure build-release-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
configure build-release-linux -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc"
ninja -C build-release-win -j"$jobs" portal-login portal-loginw
ninja -C build-release-linux -j"$jobs" portal-login

version=$(cached build-release-linux CMAKE_PROJECT_VERSION)
portal_host=$(cached build-release-linux PORTAL_HOST)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist
rm -f "dist/portal-login-$version-"*

# Windows: the files at the zip's top, to be extracted into a folder of the
# user's own.
mkdir "$stage/windows"
for exe in portal-login.exe portal-loginw.exe; do
  x86_64-w64-mingw32-strip -o "$stage/windows/$exe" "build-release-win/$exe"
done
cp config.json.example "$stage/windows/"
sed -e "s/@PORTAL_VERSION@/$version/g" -e "s/@PORTAL_HOST@/$portal_host/g" -e 's/$/\r/' \
  packaging/windows/README.txt >"$stage/windows/README.txt"
# cmd reads a batch file with LF line ends wrongly around its labels.
sed 's/$/\r/' packaging/windows/setup.cmd >"$stage/windows/setup.cmd"
set_modes "$stage/windows"
(cd "$stage/windows" && zip -q -X "$root/dist/portal-login-$version-windows-x64.zip" \
  setup.cmd portal-login.exe portal-loginw.exe config.json.example README.txt)

# Linux: one folder, portal-login/, which the unit and the autostart entry
# expect in the home folder.
mkdir -p "$stage/linux/portal-login"
strip -o "$stage/linux/portal-login/portal-login" build-release-linux/portal-login
cp config.json.example packaging/linux/portal-login.desktop packaging/linux/portal-login-stay-signed-in.service \
  "$stage/linux/portal-login/"
sed "s/@PORTAL_HOST@/$portal_host/g" packaging/linux/portal-login.service.in \
  >"$stage/linux/portal-login/portal-login.service"
sed -e "s/@PORTAL_VERSION@/$version/g" -e "s/@PORTAL_HOST@/$portal_host/g" packaging/linux/README \
  >"$stage/linux/portal-login/README"
set_modes "$stage/linux"
tar -C "$stage/linux" --owner=0 --group=0 --sort=name -czf "dist/portal-login-$version-linux-x86_64.tar.gz" portal-login

ls -l dist/portal-login-"$version"-*
