#!/usr/bin/env bash
# Runs every fuzz target: first on each file of its seed corpus, then with
# libFuzzer for a few seconds from that corpus (new inputs go to a scratch
# folder; the committed corpus is not changed). An input that breaks a
# target is kept in artifacts/ as fuzz-<target>-crash-....
# Usage: tests/fuzz/run.sh BUILD_FOLDER   (configured with -DZIVQ_FUZZ=ON, built)
# Prints "fuzz: N passed, M failed" last and exits non-zero on any failure.
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1
seconds=5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$root/artifacts"

passed=0
failed=0
for source in "$here"/*.cpp; do
  name=$(basename "$source" .cpp)
  program="$build/tests/fuzz/fuzz_$name"
  seeds="$here/corpus/$name"
  log="$scratch/$name.log"
  mkdir -p "$scratch/$name"
  if [ -x "$program" ] && compgen -G "$seeds/*" >/dev/null &&
    "$program" "$seeds"/* >"$log" 2>&1 &&
    "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$root/artifacts/fuzz-$name-" "$scratch/$name" "$seeds" >>"$log" 2>&1; then
    passed=$((passed + 1))
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "ok   $name: $(ls "$seeds" | wc -l) seeds replayed, ${executions:-?} executions in ${seconds} s"
  else
    failed=$((failed + 1))
    echo "FAIL $name (program $program, seeds $seeds)"
    [ -f "$log" ] && tail -n 40 "$log"
  fi
done
if [ $((passed + failed)) -eq 0 ]; then
  echo "fuzz: no fuzz target found in $here"
  failed=1
fi
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
