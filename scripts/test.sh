#!/usr/bin/env bash
# The whole test run: install what is needed, build, run every test in the
# plain build and under AddressSanitizer + UndefinedBehaviorSanitizer, then run
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/bootstrap.sh

for hook in scripts/test.d/*.sh; do
  [ -e "$hook" ] || continue
  # Set-up steps of the subsystems (test peers, brokers), in name order.
  bash "$hook" setup
done

cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
./scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

for hook in scripts/test.d/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook" extra
done
echo "all tests passed"
