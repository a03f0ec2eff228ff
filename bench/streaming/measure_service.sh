#!/usr/bin/env bash
# CPU and resident memory of the streaming server (bench/streaming/streaming_host:
# the RTSP server, stream manager, broker subscriptions and pumps as the
# service runs them) with the camera feed playing the sample clip:
#   idle without feed, idle with feed, 1 client, 8 clients (UDP and TCP mixed).
# CPU is the server's user+system time over 10 s, in percent of one core.
# Not a test: figures depend on the machine. Usage: measure_service.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/../.."
port=${1:-18554}
build=build/default
bash scripts/make_sample_clip.sh build/sample >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target streaming_host camera_feed >/dev/null

work=$(mktemp -d)
instance=Bench$$
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
echo "bench:$password" >"$work/users"
chmod 600 "$work/users"
url() { echo "rtsp://bench:$password@127.0.0.1:$port/channel$1"; }

pids=()
host_pid=
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "/dev/shm/MediaBroker${instance}"*
}
trap cleanup EXIT INT TERM

# utime + stime (fields 14 and 15 of /proc/PID/stat; the name has no spaces).
ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
measure() {
  local before after
  before=$(ticks)
  sleep 10
  after=$(ticks)
  awk -v a="$before" -v b="$after" -v hz="$(getconf CLK_TCK)" -v label="$1" \
      -v rss="$(awk '/^VmRSS/ {print $2}' "/proc/$host_pid/status")" \
      'BEGIN { printf "%-22s CPU %6.2f %% of a core   RSS %6d KiB\n", label, (b - a) / hz / 10 * 100, rss }'
}
clients() {  # count: ffmpeg clients over channels 1..3, odd ones over UDP
  local i transport
  for ((i = 0; i < $1; i++)); do
    transport=tcp
    ((i % 2)) && transport=udp
    ffmpeg -nostdin -loglevel quiet -rtsp_transport $transport -i "$(url $((1 + i % 3)))" \
      -t 16 -c copy -f null - &
    pids+=($!)
  done
}

"$build/bench/streaming/streaming_host" "$port" "$work/users" "$instance" &
host_pid=$!
sleep 2
measure "idle, no feed"

"$build/tools/camera_feed" --video build/sample/clip.h264 --audio build/sample/tone.pcm \
  --size 7,6,3 --fps 25 --instance "$instance" &
pids+=($!)
sleep 2
measure "idle, feed running"

clients 1
sleep 3
measure "1 client"
wait "${pids[@]:1}" 2>/dev/null || true
pids=("${pids[0]}")

clients 8
sleep 3
measure "8 clients"
