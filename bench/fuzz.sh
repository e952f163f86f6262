#!/usr/bin/env bash
# Runs every fuzz target of tests/fuzz for 10 million executions, starting
# from its seed corpus, and prints the executions and the speed of each.
# Builds the targets first (clang, AddressSanitizer+UBSan, core only).
# Usage: bench/fuzz.sh [BUILD_FOLDER]   (default build-fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
runs=10000000

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZIVQ_DESKTOP=OFF -DZIVQ_BENCHMARKS=OFF -DZIVQ_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p artifacts
status=0
printf '%-18s %12s %10s %9s\n' target executions exec/s seconds
for source in tests/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  log="$scratch/$name.log"
  mkdir -p "$scratch/$name"
  started=$(date +%s)
  if ! "$build/tests/fuzz/fuzz_$name" -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="artifacts/fuzz-$name-" "$scratch/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    status=1
    echo "$name: stopped early; the end of its output:"
    tail -n 30 "$log"
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf '%-18s %12s %10s %9s\n' "$name" "${executions:-?}" "${speed:-?}" "$(($(date +%s) - started))"
done
exit "$status"
