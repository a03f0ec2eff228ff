#!/usr/bin/env bash
# Fan-out benchmark: the streaming server (bench/streaming/streaming_host, the
# RTSP server and stream manager as the service runs them, with its own broker
# instance and users file, no MQTT) serves channel 1 from the camera feed
# looping a 1920x1080 30 fps ~4 Mbit/s H.264 clip (baseline, a key frame with
# SPS and PPS every 30 frames), and bench/fanout/load_client plays it with N
# viewers over UDP and over interleaved TCP, and over RTSPS: SRTP interleaved
# in the TLS connection (tls) and SRTP over UDP (srtp). Per run, counted over
# a window that starts once every viewer plays the live stream (one key-frame
# interval after the last one's first key frame): the server's CPU per
# delivered RTP packet (its threads' scheduler run time over the window
# divided by the packets all viewers received), the loss (sequence gaps), and
# per viewer the time from sending PLAY to the first RTP packet and to the
# first packet of a key frame. Also the server's CPU with the feed running and
# no viewer, its private memory, and the system-call floors of this machine
# (bench/fanout/syscall_floor), and the RTSPS connection set-up: HANDSHAKES
# TLS connections one after the other, each through the handshake and an
# OPTIONS, the server's CPU per connection and the handshake's wall time. "Net
# of idle" takes the idle rate times the window off the server's CPU before
# dividing; private memory is read at the end of each window (the heap keeps
# its peak from the runs before).
#
# Not a test: the figures depend on the machine and on what else runs on it.
# Root or user; no privileged port. Settings (environment):
#   VIEWERS="1 8 32 100"  viewer counts        MODES="udp tcp"  transports
#   SECURE_MODES="tls srtp"  RTSPS transports, run after MODES at the same
#                         viewer counts ("": none)
#   WINDOW=10             seconds counted per run (and for the idle figure)
#   PORT=18654            RTSP port of the server; RTSPS_PORT=PORT+1 its RTSPS
#                         port (key and certificate made in the work directory)
#   HANDSHAKES=200        sequential RTSPS connections (0: no such run)
#   SPREAD=1              seconds the viewers' starts are spread over, at random
#                         (one key-frame interval of the clip)
#   PARALLEL=4            viewers set up at once (the server refuses more than
#                         8 unauthenticated connections from one address)
#   FLOOR_PACKETS=200000  packets per floor case
#   INSTANT_START=1       0: a PLAY waits for the next key frame (for comparison)
#   DRAIN_MS=5            the load client drains its sockets on its own clock
#                         in the window (0: it sleeps on them, and over
#                         loopback each frame's send also pays its wake-up)
#   MIXED=150             then this many UDP and as many TCP viewers at once
#                         (two load clients side by side; 0: no such run)
# Prints a markdown table; it is also kept in build/bench/fanout.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
viewers=${VIEWERS:-"1 8 32 100"}
modes=${MODES:-"udp tcp"}
secure_modes=${SECURE_MODES-"tls srtp"}
window=${WINDOW:-10}
port=${PORT:-18654}
tls_port=${RTSPS_PORT:-$((port + 1))}
handshakes=${HANDSHAKES:-200}
parallel=${PARALLEL:-4}
spread=${SPREAD:-1}
floor_packets=${FLOOR_PACKETS:-200000}
host_options=()
[ "${INSTANT_START:-1}" = 0 ] && host_options=(--no-instant-start)
build=build/default
out=build/bench
clip=$out/fanout_1080p30.h264

mkdir -p "$out"
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target streaming_host camera_feed load_client syscall_floor >/dev/null

# The clip: 10 s, remade only when missing or made with other settings.
clip_version="fanout-v1 1920x1080 30fps 10s 4M baseline keyint30 repeat-headers"
if [ ! -s "$clip" ] || [ "$(cat "$clip.version" 2>/dev/null)" != "$clip_version" ]; then
  echo "making $clip" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10" \
    -c:v libx264 -profile:v baseline -preset veryfast -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 4M \
    -x264-params "keyint=30:min-keyint=30:scenecut=0:repeat-headers=1" \
    -f h264 "$clip.tmp"
  mv "$clip.tmp" "$clip"
  echo "$clip_version" >"$clip.version"
fi

source bench/fanout/bench_session.sh Fanout

# Floors first, while the server is not yet competing for the cores.
echo "system-call floors ($floor_packets packets per case)" >&2
"$build/bench/fanout/syscall_floor" "$floor_packets" >"$work/floors"

# 100 UDP viewers hold some 300 descriptors in the client and in the server.
ulimit -n 4096 2>/dev/null || true
mkdir -m 700 "$work/tls"
"$build/bench/streaming/streaming_host" "$port" "$users" "$instance" "${host_options[@]}" \
  --rtsps-port "$tls_port" --tls-folder "$work/tls" &
host_pid=$!
await_server "$port" 5
start_feed "$clip"
sleep 3  # the pumps attach to the feed's stream and see a few frames

# Runs the load client and prints its key=value line.
load() {
  "$build/bench/fanout/load_client" --port "$port" --users "$users" --server-pid "$host_pid" \
    --window "$window" --parallel "$parallel" --spread "$spread" --drain-ms "${DRAIN_MS:-5}" "$@" || true
}
# Value of a key in a key=value line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

echo "idle, feed running (${window} s)" >&2
idle=$(load --viewers 0)
echo "$idle" >&2
idle_ms_per_s=$(field "$idle" server_cpu_ms_per_s)

rows=()
for mode in $modes $secure_modes; do
  mode_port=$port
  case $mode in tls | srtp) mode_port=$tls_port ;; esac
  for n in $viewers; do
    echo "$mode, $n viewers (${window} s)" >&2
    line=$(load --port "$mode_port" --viewers "$n" --transport "$mode")
    echo "$line" >&2
    rows+=("$line")
    sleep 1  # the server closes the sessions of the run before the next one
  done
done
handshake=
if [ "$handshakes" -gt 0 ]; then
  echo "RTSPS, $handshakes connections one after the other" >&2
  handshake=$(load --port "$tls_port" --handshakes "$handshakes")
  echo "$handshake" >&2
fi
mixed=${MIXED:-150}
if [ "$mixed" -gt 0 ]; then
  echo "udp and tcp, $mixed viewers each at once (${window} s)" >&2
  load --viewers "$mixed" --transport udp >"$work/mixed_udp" &
  udp_pid=$!
  tcp_line=$(load --viewers "$mixed" --transport tcp)
  wait "$udp_pid" || true
  udp_line=$(cat "$work/mixed_udp")
  echo "$udp_line" >&2
  echo "$tcp_line" >&2
  # Both rows show the server's CPU (read by the TCP client over its window)
  # per packet of both clients.
  packets=$(($(field "$udp_line" packets) + $(field "$tcp_line" packets)))
  both=$(awk -v c="$(field "$tcp_line" server_cpu_ms)" -v p="$packets" 'BEGIN { printf "%.2f", (p > 0 ? c * 1000 / p : 0) }')
  for line in "$udp_line" "$tcp_line"; do
    rows+=("mixed:$(sed -e "s/server_us_per_pkt=[^ ]*/server_us_per_pkt=$both/" -e "s/ packets=[^ ]*/ packets=$packets/" <<<"$line")")
  done
fi

{
  echo "| mode | N | server µs/pkt | net of idle µs/pkt | loss % | PLAY→first pkt med / max ms | PLAY→key frame med / max ms | delivered Mbit/s | server private KiB | client CPU % | notes |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for line in "${rows[@]}"; do
    mixed=
    case $line in mixed:*) mixed=" (of $((2 * ${MIXED:-150})) at once)"; line=${line#mixed:} ;; esac
    awk -v line="$line" -v idle="$idle_ms_per_s" -v mixed="$mixed" 'BEGIN {
      n = split(line, kv, " ")
      for (i = 1; i <= n; i++) { eq = index(kv[i], "="); f[substr(kv[i], 1, eq - 1)] = substr(kv[i], eq + 1) }
      net = f["packets"] > 0 ? sprintf("%.2f", (f["server_cpu_ms"] - idle * f["window_s"]) * 1000 / f["packets"]) : "-"
      notes = ""
      if (f["failed"] > 0) notes = notes f["failed"] " failed; "
      if (f["stalled"] > 0) notes = notes f["stalled"] " stalled; "
      if (f["first_key_missing"] > 0) notes = notes f["first_key_missing"] " without key frame; "
      if (f["srtp_unauthenticated"] > 0) notes = notes f["srtp_unauthenticated"] " SRTP packets refused; "
      pkt = f["first_pkt_n"] > 0 ? f["first_pkt_med_ms"] " / " f["first_pkt_max_ms"] : "-"
      key = f["first_key_n"] > 0 ? f["first_key_med_ms"] " / " f["first_key_max_ms"] : "-"
      printf "| %s | %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", f["transport"], f["viewers"], mixed,
        f["server_us_per_pkt"], net, f["loss_pct"], pkt, key, f["mbit_s"], f["server_private_kib"],
        f["client_cpu_pct"], notes
    }'
  done
  echo
  if [ -n "$handshake" ]; then
    echo "RTSPS connection set-up: $(field "$handshake" handshakes) connections one after the other, each a TLS" \
      "handshake ($(field "$handshake" protocol), $(field "$handshake" cipher), key exchange" \
      "$(field "$handshake" group), ECDSA P-256 certificate) and an OPTIONS, then closed ($(field "$handshake" failed) failed): server CPU" \
      "$(field "$handshake" server_us_per_connection) µs per connection," \
      "$(awk -v c="$(field "$handshake" server_cpu_ms)" -v i="$idle_ms_per_s" -v w="$(field "$handshake" wall_s)" \
        -v n="$(field "$handshake" handshakes)" 'BEGIN { printf "%.1f", (c - i * w) * 1000 / n }') net of idle;" \
      "wall time from connect to the end of the handshake $(field "$handshake" handshake_med_ms) ms median," \
      "$(field "$handshake" handshake_max_ms) ms max (client and server on the same cores; the client used" \
      "$(field "$handshake" client_cpu_ms) ms of CPU)."
    echo
  fi
  echo "Server idle with the feed running, no viewer: $idle_ms_per_s ms of CPU per second;" \
    "private memory $(field "$idle" server_private_kib) KiB."
  echo
  echo "System-call floors (sending thread's CPU per 1400-byte packet over loopback, 32 receivers, a thread draining):"
  echo
  echo "| case | µs/pkt | wall µs/pkt |"
  echo "|---|---|---|"
  while read -r line; do
    echo "| $(field "$line" case) | $(field "$line" us_per_pkt) | $(field "$line" wall_us_per_pkt) |"
  done <"$work/floors"
  echo
  if [ "${DRAIN_MS:-5}" = 0 ]; then client="client sleeps on its sockets"; else client="client drains every ${DRAIN_MS:-5} ms"; fi
  echo "Instant start ${INSTANT_START:-1}, $client. Window ${window} s, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
} | tee "$out/fanout.md"
