#!/usr/bin/env bash
# Runs a command with an X display. When DISPLAY is already set the command
# simply runs; otherwise a private Xvfb server is started on a free display
# number, the command runs against it, and that server is ended afterwards.
# Exits with the command's status.
#   usage: scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$@"
fi

ready_file=$(mktemp)
xvfb_pid=

stop_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$ready_file"
}
trap stop_xvfb EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# With -displayfd the server picks a free display number itself and writes
# it to the descriptor only once it accepts connections, so there is no race
# with other servers starting at the same moment.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready_file" 2>/dev/null &
xvfb_pid=$!

for ((waited = 0; waited < 300; waited++)); do
  display_number=$(head -n 1 "$ready_file")
  [[ -n "$display_number" ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "$0: Xvfb ended before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z "${display_number:-}" ]]; then
  echo "$0: Xvfb was not ready after 30 seconds" >&2
  exit 1
fi

status=0
DISPLAY=":$display_number" "$@" || status=$?
exit "$status"
