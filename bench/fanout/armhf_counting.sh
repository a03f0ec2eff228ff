# Sourced by the scripts that count the armhf server's instructions under
# qemu-arm (bench/fanout/armhf_insn_per_packet.sh, bench/talk/measure_talk.sh),
# from the top of this checkout ($here).
#
# build_counter: the instruction counter bench/fanout/qemu_insn_count.c as a
# QEMU plugin, in $plugin.
# build_armhf_server SOURCE_DIR: the armhf streaming server of that checkout,
# built in SOURCE_DIR/build/armhf-bench, in $server.
# Then, with the counter's samples in $counts: now, and rate START END, the
# instructions per second between two `now` times (the window's ends lie
# between samples: the counts are interpolated).

build_counter() {
  plugin=$here/build/bench/qemu_insn_count.so
  mkdir -p "$(dirname "$plugin")"
  gcc -O2 -Wall -Wextra -Wshadow -Werror -shared -fPIC -o "$plugin" "$here/bench/fanout/qemu_insn_count.c" -lpthread
}

build_armhf_server() {
  local server_build=$1/build/armhf-bench
  cmake -S "$1" -B "$server_build" --toolchain "$1/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTSPD_TESTS=OFF -DRTSPD_BENCH=OFF \
    -DCMAKE_PROJECT_INCLUDE="$here/bench/fanout/armhf_streaming_host.cmake" >/dev/null
  cmake --build "$server_build" -j2 --target streaming_host >/dev/null
  server=$server_build/streaming_host
  grep -q 'Machine: *ARM' <(readelf -h "$server") || { echo "$server is not an ARM program" >&2; exit 1; }
}

now() { date +%s.%N; }
# Instructions counted up to time $1, between the two samples around it.
insns_at() {
  awk -v t="$1" '$1 != "exit" && $1 != "thread" {
      if ($1 <= t) { t0 = $1; i0 = $2 } else { print int(i0 + ($2 - i0) * (t - t0) / ($1 - t0)); found = 1; exit }
    } END { if (!found) print "none" }' "$counts"
}
# Instructions per second between times $1 and $2.
rate() {
  sleep 0.5  # the sample after the window's end
  local a b
  a=$(insns_at "$1")
  b=$(insns_at "$2")
  [ "$a" != none ] && [ "$b" != none ] || { echo "no instruction samples around the window" >&2; exit 1; }
  awk -v a="$a" -v b="$b" -v s="$1" -v e="$2" 'BEGIN { printf "%.0f", (b - a) / (e - s) }'
}
