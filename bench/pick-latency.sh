#!/usr/bin/env bash
# Pick latency of the real program under Xvfb with the X11 loupe: button
# release -> code on the clipboard, quiet and under a load it makes, side by
# side with the same program whose fsync is made a no-op (libeatmydata: for
# comparison only; it shows what the state file's flush costs a pick).
# Builds the program (Release) in build-release (or $ZIVQ_BENCH_BUILD) and
# installs stress-ng and eatmydata when missing. Not run by CI.
# Usage: bench/pick-latency.sh [--picks N] [--block N] [--load NAME=CPU:IO]... [--out FILE]
#   or, to compare other programs: bench/pick-latency.sh --a LABEL=PROGRAM [--b LABEL=PROGRAM] ...
# Writes artifacts/pick-latency.md (and .json) unless --out says otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZIVQ_BENCH_BUILD:-$root/build-release}
"$root/scripts/install-deps.sh" bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIVQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target color-zivq >/dev/null
subjects=(--a "program=$build/src/color-zivq" --b "no-fsync=$build/src/color-zivq"
          --b-env "LD_PRELOAD=libeatmydata.so")
case " $* " in *" --a "*) subjects=() ;; esac
export ZIVQ_DISPLAY_FROM=${ZIVQ_DISPLAY_FROM:-150}
exec "$root/scripts/desktop-session.sh" python3 -B "$root/bench/pick/pick_latency.py" \
  "${subjects[@]}" --out "$root/artifacts/pick-latency.md" "$@"
