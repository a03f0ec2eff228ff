#!/usr/bin/env bash
# User-space instructions per delivered packet of the device build (32-bit
# ARM): the armhf streaming server (bench/streaming/streaming_host) runs under
# qemu-arm with the instruction counter bench/fanout/qemu_insn_count.c, the
# camera feed and the load client of the fan-out benchmark run natively (the
# broker's shared-memory layout has fixed little-endian offsets, the same for
# both). The server first serves nobody, then one UDP viewer, then one TCP
# viewer; each phase is counted over a window of its own inside its steady
# state, from the counter's samples (every 200 ms), and
#
#   instructions per packet = (instructions per second with the viewer
#                              - instructions per second idle)
#                             / packets per second the viewer received
#
# the viewer's rate from the load client's own window. The clip is the fan-out
# benchmark's (bench/fanout/run_fanout.sh makes it).
#
#   bench/fanout/armhf_insn_per_packet.sh [SOURCE_DIR]
#
# SOURCE_DIR: the checkout whose server is measured (default: this one; an
# older one in a worktree for a before/after comparison); its armhf server is
# built in SOURCE_DIR/build/armhf-bench. Settings: IDLE=20 VIEW=20 (seconds
# counted per phase), PORT=18656, MODES="udp tcp".
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD
source_dir=$(cd "${1:-.}" && pwd)
idle=${IDLE:-20}
view=${VIEW:-20}
port=${PORT:-18656}
modes=${MODES:-"udp tcp"}
build=build/default
clip=build/bench/fanout_1080p30.h264
[ -s "$clip" ] || { echo "no $clip: run bench/fanout/run_fanout.sh once" >&2; exit 1; }

# Host side: feed, load client and the counter; the server for the device.
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target camera_feed load_client >/dev/null
source bench/fanout/armhf_counting.sh
build_counter
build_armhf_server "$source_dir"

source bench/fanout/bench_session.sh Insn
counts=$work/insns
qemu-arm -plugin "file=$plugin,out=$counts" "$server" "$port" "$users" "$instance" &
host_pid=$!
await_server "$port" 30
start_feed "$clip"
sleep 6  # the pumps attach to the feed's stream and learn its key-frame interval

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

start=$(now)
sleep "$idle"
idle_rate=$(rate "$start" "$(now)")
echo "idle: $idle_rate instructions per second" >&2
echo "| source | mode | instructions/s idle | instructions/s one viewer | packets/s | instructions per packet |"
echo "|---|---|---|---|---|---|"
for mode in $modes; do
  # The client's window starts once the viewer plays the live stream; the
  # count's window lies inside it.
  "$build/bench/fanout/load_client" --port "$port" --users "$users" --server-pid "$host_pid" --viewers 1 \
    --transport "$mode" --window $((view + 6)) --spread 0 --start-timeout 20 >"$work/client" &
  client_pid=$!
  sleep 6
  start=$(now)
  sleep "$view"
  view_rate=$(rate "$start" "$(now)")
  wait "$client_pid" || true
  line=$(cat "$work/client")
  echo "$mode: $view_rate instructions per second; client: $line" >&2
  awk -v src="$(git -C "$source_dir" describe --always --dirty)" -v mode="$mode" -v i="$idle_rate" -v v="$view_rate" \
    -v p="$(field "$line" packets)" -v w="$(field "$line" window_s)" 'BEGIN {
      pps = w > 0 ? p / w : 0
      per = pps > 0 ? sprintf("%.0f", (v - i) / pps) : "-"
      printf "| %s | %s | %d | %d | %.1f | %s |\n", src, mode, i, v, pps, per
    }'
  sleep 2  # the server closes the session
done
