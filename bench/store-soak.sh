#!/usr/bin/env bash
# Crash-safety soak of the state file, long run: a saver that saves through
# the real save_store is killed with SIGKILL at random moments, 1,000 times
# unless told otherwise. Prints kills, completed saves, losses and leftover
# temporary files; exits non-zero on any loss or fault.
# Usage: bench/store-soak.sh [BUILD_FOLDER] [KILLS] [SEED]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
kills=${2:-1000}
cmake --build "$build" --target zivq-store-soak >/dev/null
exec "$build/tests/soak/zivq-store-soak" --kills "$kills" ${3:+--seed "$3"}
