#!/usr/bin/env bash
# Runs the service on a simulated device: installs what is needed, builds,
# brings up the device's side (readiness marker, ...) and runs the service in
# the foreground with its log on the terminal. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target rtspd supervisor
bin=build/default

pids=()
cleanup() {
  trap - INT TERM EXIT
  [ -n "${service_pid:-}" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$bin"/tools/supervisor clear || true
}
trap cleanup INT TERM EXIT

"$bin"/tools/supervisor ready
echo "simulated device is up; service on rtsp://127.0.0.1:554/channel1 (Ctrl-C stops it)"
"$bin"/service/rtspd &
service_pid=$!
wait "$service_pid" || true
