#!/usr/bin/env bash
# Publishes a users list on "users/list/rtsp" at once, as the device's account
# service does, with the simulator's "sim-account" account.
#
#   scripts/publish_users.sh [FILE|-]   default: sim/users.json
#
# tools/account_service republishes sim/users.json by itself when the file
# changes; this script is for one-off lists (e.g. from a test).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
publish=${RTSPD_BUILD_DIR:-$repo/build/default}/tools/mqtt_publish
[ $# -le 1 ] || { echo "usage: $0 [FILE|-]" >&2; exit 2; }
exec "$publish" sim-account users/list/rtsp "${1:-$repo/sim/users.json}"
