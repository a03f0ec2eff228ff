#!/usr/bin/env bash
# The device target: cross build for 32-bit ARM (armhf) and its unit tests and
# service smoke test (tests/smoke) under qemu-arm. Stage "extra" only; the
# packages come from scripts/deps/armhf.txt through the bootstrap.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "${1:-}" = extra ] || exit 0

jobs=$(nproc)
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j"$jobs"
# The tests below prove nothing about the device unless they ran 32-bit ARM code.
header=$(readelf -h build/armhf/service/rtspd)
grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Machine: *ARM' <<<"$header" ||
  { echo "build/armhf is not a 32-bit ARM build" >&2; exit 1; }
# Bounded: emulation is some ten times slower than the host; a hung test is
# cut by its own timeout, the whole stage by this one.
timeout --kill-after=30 "${ARMHF_TEST_SECONDS:-900}" ctest --preset armhf -j"$jobs"
