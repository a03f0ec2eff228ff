#!/usr/bin/env bash
# Runs a command in its own network namespace (loopback only) with a private
# /dev/shm when the machine allows it (root, unshare), otherwise as it is.
# Port 554 and the "SystemAvailability" segment are machine-wide: a service or a
# test running beside a simulated device must not disturb it, nor it them.
#
#   run_isolated.sh COMMAND [ARGS...]
set -euo pipefail
setup='ip link set lo up && mount -t tmpfs -o size=1m tmpfs /dev/shm'
if unshare --net --mount sh -c "$setup" 2>/dev/null; then
  exec unshare --net --mount sh -c "$setup"' && exec "$0" "$@"' "$@"
fi
exec "$@"
