#!/usr/bin/env bash
# Test hook of the MQTT area: the real broker the MQTT tests talk to.
#   setup  starts the simulated device's broker (scripts/sim_broker.sh start,
#          idempotent) and marks it required, so that the broker tests fail
#          instead of skipping when it is not reachable.
#   extra  nothing.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
case "${1:-}" in
  setup)
    "$repo/scripts/sim_broker.sh" start
    mkdir -p "$repo/.sim/broker"
    touch "$repo/.sim/broker/required"
    ;;
  extra) ;;
  *) echo "usage: $0 setup|extra" >&2; exit 2 ;;
esac
