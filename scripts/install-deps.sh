#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh
# Debian 12 machine. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config python3
  libboost1.81-dev libboost-json1.81-dev
  googletest libgtest-dev libbenchmark-dev libicu-dev
  unicode-data
  chromium xvfb xauth procps zip unzip systemd iproute2
  dbus gnome-keyring libsecret-1-0 libsecret-1-dev libglib2.0-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  clang-14 libclang-rt-14-dev clang-format clang-tidy cppcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
