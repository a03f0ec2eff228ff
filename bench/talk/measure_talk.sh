#!/usr/bin/env bash
# Talk-back: its latency, and its cost on the device build. The server is
# bench/streaming/streaming_host (the service's server, whose speaker
# publishes to the media broker's audio-out stream), the talker
# bench/talk/talk_client. The channels have no camera feed: the server only
# takes the talk.
#
# native: one talker clicks for TALK seconds over UDP, then over TCP, and
# reads the audio-out stream meanwhile; per transport one line
#   latency_ms min=.. median=.. max=.. clicks=N/M
# latency = the speaker's hand-over of the frame to the broker - the send of
# the packet that carried the click (a real client adds its own 20 ms of
# packetisation before the send).
#
# armhf: the armhf server runs under qemu-arm with the instruction counter
# (bench/fanout/armhf_counting.sh); instructions per second idle, then while
# one talker sends a tone over UDP, each over a window of its own inside its
# steady state, as a markdown table.
#
#   bench/talk/measure_talk.sh [native|armhf|both]
#
# Settings: TALK=10 (seconds per native run), IDLE=20 WINDOW=20 (seconds
# counted per armhf phase), PORT=18657. Run it under nice on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD
part=${1:-both}
case $part in
  native | armhf | both) ;;
  *) echo "usage: $0 [native|armhf|both]" >&2; exit 2 ;;
esac
talk=${TALK:-10}
idle=${IDLE:-20}
window=${WINDOW:-20}
port=${PORT:-18657}
build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target streaming_host talk_client >/dev/null
client=$build/bench/talk/talk_client
if [ "$part" != native ]; then
  source bench/fanout/armhf_counting.sh
  build_counter
  build_armhf_server "$here"
fi

source bench/fanout/bench_session.sh Talk
stop_server() {
  kill -TERM "$host_pid"
  wait "$host_pid" || true
  host_pid=
}

if [ "$part" != armhf ]; then
  "$build/bench/streaming/streaming_host" "$port" "$users" "$instance" &
  host_pid=$!
  await_server "$port" 10
  echo "native, channels without a camera feed, one talker clicking for ${talk} s:"
  for mode in udp tcp; do
    # The clicks go to standard error, the summary to the table.
    "$client" --port "$port" --users "$users" --instance "$instance" --transport "$mode" --seconds "$talk" --clicks \
      >"$work/clicks"
    cat "$work/clicks" >&2
    echo "$mode: $(tail -n 1 "$work/clicks")"
    sleep 1  # the server frees the speaker when the talker's connection closes
  done
  stop_server
fi

if [ "$part" != native ]; then
  counts=$work/insns
  qemu-arm -plugin "file=$plugin,out=$counts" "$server" "$port" "$users" "$instance" &
  host_pid=$!
  await_server "$port" 30
  sleep 3  # start-up done
  start=$(now)
  sleep "$idle"
  idle_rate=$(rate "$start" "$(now)")
  echo "idle: $idle_rate instructions per second" >&2
  # The window starts once the talker logged in and the jitter buffer plays.
  "$client" --port "$port" --users "$users" --instance "$instance" --transport udp --seconds $((window + 8)) &
  client_pid=$!
  sleep 5
  start=$(now)
  sleep "$window"
  talk_rate=$(rate "$start" "$(now)")
  wait "$client_pid"
  echo
  echo "armhf under qemu-arm, channels without a camera feed (idle), one talker sending PCMU over UDP:"
  echo
  echo "| mode | instructions/s idle | instructions/s one talker | difference |"
  echo "|---|---|---|---|"
  echo "| udp | $idle_rate | $talk_rate | $((talk_rate - idle_rate)) |"
  echo
  echo "difference / 50 packets per second: $(((talk_rate - idle_rate) / 50)) instructions per 20 ms packet"
  stop_server
fi
