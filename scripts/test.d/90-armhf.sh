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
# Bounded: emulation is some ten times slower than the host; a hung test is
# cut by its own timeout, the whole stage by this one.
timeout --kill-after=30 "${ARMHF_TEST_SECONDS:-900}" ctest --preset armhf -j"$jobs"
