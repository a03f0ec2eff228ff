#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time, seeded from its
# corpus folder (fuzz/corpus/<target>/); found crashes land in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
mkdir -p build/fuzz/crashes
shopt -s nullglob
targets=(build/fuzz/fuzzers/*)
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix=build/fuzz/crashes/"$name"- \
    "$work" "${seeds[@]}" >build/fuzz/"$name".log 2>&1 || { tail -n 40 build/fuzz/"$name".log; exit 1; }
done
echo "fuzzed ${#targets[@]} targets"
