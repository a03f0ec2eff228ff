#!/usr/bin/env bash
# Where the server's time goes with the feed running: the streaming server
# (bench/streaming/streaming_host) serves the fan-out benchmark's clip, first
# to nobody, then to one viewer of bench/fanout/load_client, under a profiler;
# each phase is measured on its own. The breakdown it gave is in
# docs/fanout_profile.md.
#
#   bench/fanout/profile_one_viewer.sh [strace|callgrind|perf] [udp|tcp]
#
# strace (default): the server's system calls per phase (strace -c -f), the
#   deterministic part of the picture: every wake-up and every send.
# callgrind: user-space instructions per phase; for the viewer phase also per
#   delivered packet (the packets are the calls of TrackState::copyHeader, one
#   per packet and viewer). glibc's memcpy counts each byte it copies with
#   "rep movsb" as an instruction, so copies weigh more here than in time.
# perf: cpu-clock samples of the server, kernel included (needs the rights to
#   profile the kernel), one report per phase.
# Output and profiles stay in build/bench/profile. Needs the clip that
# bench/fanout/run_fanout.sh makes. Settings: IDLE=8 and VIEW=12 (seconds
# per phase), PORT=18655.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=${1:-strace}
mode=${2:-udp}
idle=${IDLE:-8}
view=${VIEW:-12}
port=${PORT:-18655}
build=build/default
clip=build/bench/fanout_1080p30.h264
out=build/bench/profile
[ -s "$clip" ] || { echo "no $clip: run bench/fanout/run_fanout.sh once" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/callgrind.*
cmake --build --preset default -j2 --target streaming_host camera_feed load_client >/dev/null

source bench/fanout/bench_session.sh Profile

host=("$build/bench/streaming/streaming_host" "$port" "$users" "$instance")
if [ "$tool" = callgrind ]; then
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.%p" "${host[@]}" 2>"$out/valgrind.log" &
else
  "${host[@]}" &
fi
host_pid=$!
await_server "$port" 20  # valgrind starts slowly
start_feed "$clip"
sleep 4  # the pumps attach to the feed's stream and learn its key-frame interval

# Measures the server for $2 seconds as phase $1.
measure() {
  case $tool in
    strace) timeout "$2" strace -f -c -p "$host_pid" -o "$out/$1.strace" 2>/dev/null || true ;;
    perf) perf record -q -e cpu-clock -F 10000 -g -p "$host_pid" -o "$out/$1.perf" -- sleep "$2" 2>/dev/null ;;
    callgrind)
      callgrind_control -z "$host_pid" >/dev/null
      sleep "$2"
      callgrind_control -d "$1" "$host_pid" >/dev/null
      ;;
  esac
}

measure idle "$idle"
"$build/bench/fanout/load_client" --port "$port" --users "$users" --server-pid "$host_pid" --viewers 1 \
  --transport "$mode" --window $((view + 6)) --spread 0 >"$work/client" &
client_pid=$!
sleep 4  # PLAY, the cached key frame and the live stream's next key frame
measure "view_$mode" "$view"
wait "$client_pid" || true

case $tool in
  strace)
    for phase in idle "view_$mode"; do
      seconds=$([ "$phase" = idle ] && echo "$idle" || echo "$view")
      echo "$phase: system calls per second"
      # Columns: % time, seconds, usecs/call, calls, [errors,] syscall.
      awk -v s="$seconds" '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { printf "  %-18s %8.1f\n", $NF, $4 / s }' \
        "$out/$phase.strace" | sort -k2 -rn
    done
    ;;
  perf)
    for phase in idle "view_$mode"; do
      perf report -i "$out/$phase.perf" --children --sort sym --stdio -g none 2>/dev/null | awk '/%/ && n++ < 40' >"$out/$phase.txt"
      echo "$phase: $out/$phase.txt"
    done
    ;;
  callgrind)
    for dump in "$out"/callgrind.*.[12]; do
      total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
      case $(callgrind_annotate "$dump" 2>/dev/null | sed -n 's/^Trigger: dump //p') in
        idle) echo "idle: $((total / idle)) instructions per second" ;;
        *)
          # The calls of copyHeader, summed over its callers.
          packets=$(callgrind_annotate --tree=calling --threshold=100 "$dump" 2>/dev/null |
            grep -E '^ *[0-9,]+ .*\)  > .*TrackState::copyHeader' | grep -oE '\([0-9,]+x\)' | tr -d '(),x' |
            awk '{ n += $1 } END { print n + 0 }')
          [ "$packets" -gt 0 ] || { echo "one $mode viewer: $total instructions, no packet counted ($dump)"; continue; }
          echo "one $mode viewer: $total instructions for $packets packets, $((total / packets)) per packet ($dump)"
          ;;
      esac
    done
    ;;
esac
echo "client: $(cat "$work/client")"
