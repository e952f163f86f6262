#!/usr/bin/env bash
# Crash-safety soak of the state file, long run: two savers that save one
# file through the real save_store are killed with SIGKILL at random moments,
# in 1,000 rounds unless told otherwise. Prints rounds, completed saves,
# losses, failed saves and leftover temporary files; exits non-zero on any
# loss or fault.
# Usage: bench/store-soak.sh [BUILD_FOLDER] [KILLS] [SEED]
# Without BUILD_FOLDER it configures and builds in build-release (or
# $ZIVQ_BENCH_BUILD), as the other benchmarks do, with the tests it needs;
# a given BUILD_FOLDER must be configured with tests (-DZIVQ_TESTS=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
kills=${2:-1000}
if [ -z "$build" ]; then
  build=${ZIVQ_BENCH_BUILD:-$root/build-release}
  "$root/scripts/install-deps.sh" test >/dev/null
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIVQ_BENCHMARKS=ON -DZIVQ_TESTS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target zivq-store-soak >/dev/null
exec "$build/tests/soak/zivq-store-soak" --kills "$kills" ${3:+--seed "$3"}
