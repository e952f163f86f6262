#!/usr/bin/env bash
# Start-up time and memory of Color ZIVQ side by side with a bare GTK +
# WebKitGTK window (bench/startup/bare_webview.cpp), started alternately under
# Xvfb with a private D-Bus session and keyring. Builds what it needs (Release)
# in build-release (or $ZIVQ_BENCH_BUILD). Not run by CI.
# Usage: bench/startup-memory.sh [--pairs N] [--settle S] [--interval-ms N] [--out FILE]
# Writes artifacts/startup-memory.md (and .json) unless --out says otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZIVQ_BENCH_BUILD:-$root/build-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIVQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target color-zivq bare-webview launch-probe >/dev/null
# Displays from :150 up, clear of the test displays.
export ZIVQ_DISPLAY_FROM=${ZIVQ_DISPLAY_FROM:-150}
exec "$root/scripts/desktop-session.sh" python3 -B "$root/bench/startup/startup_memory.py" \
  --probe "$build/bench/startup/launch-probe" \
  --a "bare=$build/bench/startup/bare-webview" \
  --b "program=$build/src/color-zivq" \
  --out "$root/artifacts/startup-memory.md" "$@"
