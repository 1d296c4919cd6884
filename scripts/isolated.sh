#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only the
# loopback, when run as root: the programs under test look for the portal at
# the system's default gateways, among other places, and there they find
# none, so nothing they send leaves the machine. As another user the command
# simply runs.
#   usage: scripts/isolated.sh COMMAND [ARG...]
set -euo pipefail
if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ] || [ -n "${PORTAL_ISOLATED:-}" ]; then
  exec "$@"
fi
exec unshare --net -- env PORTAL_ISOLATED=1 bash -c 'ip link set lo up && exec "$@"' bash "$@"
