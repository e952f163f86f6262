#!/usr/bin/env bash
# Crash-safety soak of the state file, long run: two savers that save one
# file through the real save_store are killed with SIGKILL at random moments,
# in 1,000 rounds unless told otherwise. Prints rounds, completed saves,
# losses, failed saves and leftover temporary files; exits non-zero on any
# loss or fault.
# Usage: bench/store-soak.sh [BUILD_FOLDER] [KILLS] [SEED]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
kills=${2:-1000}
cmake --build "$build" --target zivq-store-soak >/dev/null
exec "$build/tests/soak/zivq-store-soak" --kills "$kills" ${3:+--seed "$3"}
