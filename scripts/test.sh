#!/usr/bin/env bash
# The test command: installs what is needed, then runs the stages named (all
# of them by default, in this order, as CI does):
#   quick  plain build and every test of it (unit, peer, process and broker tests)
#   asan   the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan   ThreadSanitizer build and the tests labelled "threaded"
#   fuzz   each fuzz target for FUZZ_SECONDS (default 12)
#   armhf  32-bit ARM cross build, its unit tests and the smoke test under
#          qemu-arm (bounded by ARMHF_TEST_SECONDS, default 900)
#
#   scripts/test.sh [STAGE...]
#
# Runs as root or as a user: sudo then serves only to install packages and to
# let the tests run the service on port 554. The tests that need the MQTT
# broker get the simulated device's own, started here and stopped at the end
# (one of this checkout already running is reused and left running).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

all=(quick asan tsan fuzz armhf)
stages=("$@")
[ $# -gt 0 ] || stages=("${all[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all[*]} " == *" $stage "* ]] || die "unknown stage '$stage'; the stages are: ${all[*]}"
done
jobs=$(nproc)

# True when a stage named on the command line matches the pattern $1.
needs() { [[ " ${stages[*]} " =~ \ ($1)\  ]]; }

broker_started=
tested=
current=
summary=()
finish() {
  local status=$?
  if [ -n "$broker_started" ]; then ./scripts/sim_broker.sh stop >/dev/null || true; fi
  # What the tests' service and camera feeds leave in shared memory.
  if [ -n "$tested" ]; then remove_device_segments; fi
  rm -rf "${TEST_TMPDIR:-}"
  if [ -n "$current" ]; then
    echo "test.sh: stage $current failed; rerun it alone with scripts/test.sh $current" >&2
  elif [ "$status" -eq 0 ]; then
    echo "all tests passed ($(IFS=,; echo "${summary[*]}" | sed 's/,/, /g'))"
  fi
}
trap finish EXIT
trap 'echo "test.sh: interrupted" >&2; current=; exit 130' INT TERM

require_own_checkout
needs 'quick|asan|tsan|armhf' && require_port_554_right
./scripts/bootstrap.sh
if needs 'quick|asan|tsan|armhf'; then
  holder=$(port_holder 554) &&
    die "port 554 is taken by $holder, and the tests run the service there: stop it (scripts/run.sh stops with Ctrl-C) and retry"
  require_own_segments
fi

if needs 'quick|asan|tsan'; then
  bash scripts/make_sample_clip.sh build/sample
  if ! ./scripts/sim_broker.sh status 2>/dev/null; then
    ./scripts/sim_broker.sh start
    broker_started=1
  fi
  # The broker tests fail instead of skipping when the broker is not reachable.
  export RTSPD_REQUIRE_BROKER=1
fi

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

quick() {
  build default
  "${with_port_554[@]}" ctest --preset default -j"$jobs"
}

# The tests labelled "slow" (over a minute of real playing each) run in the
# plain build only.
asan() {
  build asan
  "${with_port_554[@]}" ctest --preset asan -j"$jobs" -LE slow
}

tsan() {
  build tsan
  # No test carrying the label is no failure.
  "${with_port_554[@]}" ctest --preset tsan -j"$jobs" -LE slow --no-tests=ignore
}

fuzz() {
  build fuzz
  ./scripts/fuzz.sh "${FUZZ_SECONDS:-12}"
}

armhf() {
  build armhf
  # The tests below prove nothing about the device unless they ran 32-bit ARM code.
  local header
  header=$(readelf -h build/armhf/service/rtspd)
  grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Machine: *ARM' <<<"$header" ||
    { echo "build/armhf is not a 32-bit ARM build" >&2; return 1; }
  # Bounded: emulation is some ten times slower than the host; a hung test is
  # cut by its own timeout, the whole stage by this one.
  "${with_port_554[@]}" timeout --kill-after=30 "${ARMHF_TEST_SECONDS:-900}" ctest --preset armhf -j"$jobs"
}

needs 'quick|asan|tsan|armhf' && tested=1
# The tests' files (GoogleTest's TempDir), of this run only: none collide with
# another run's or another user's, and none are left in /tmp.
TEST_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/rtspd-tests.XXXXXX")
export TEST_TMPDIR
for stage in "${stages[@]}"; do
  current=$stage
  start=$SECONDS
  echo "=== stage $stage"
  "$stage"
  took="$(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s"
  summary+=("$stage $took")
  echo "=== stage $stage passed in $took"
  current=
done
