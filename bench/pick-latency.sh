#!/usr/bin/env bash
# Pick latency of the real program under Xvfb with the X11 loupe: button
# release -> code on the clipboard, quiet and under a load it makes, side by
# side with the same program whose fsync is made a no-op (libeatmydata: for
# comparison only; it shows what the state file's flush costs a pick).
# Builds the program (Release) in build-release (or $ZIVQ_BENCH_BUILD) and
# installs stress-ng and eatmydata when missing. Not run by CI.
# Usage: bench/pick-latency.sh [--picks N] [--block N] [--load NAME=CPU:IO]... [--out FILE] [--with-upload]
#   or, to compare other programs: bench/pick-latency.sh --a LABEL=PROGRAM [--b LABEL=PROGRAM] ...
# --with-upload picks signed in, with an upload beside every pick: the program
# is built against the stand-in services (zivq-stand-ins, also built) on the
# loopback ports 47931 and 47932, in build-release-upload; programs given with
# --a/--b must be built with the same settings (the cmake line below). Run it
# in a network namespace of its own, as the ports are fixed:
#   unshare -n sh -c 'ip link set lo up && bench/pick-latency.sh --with-upload'
# Writes artifacts/pick-latency.md (and .json) unless --out says otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZIVQ_BENCH_BUILD:-$root/build-release}
settings=(-DCMAKE_BUILD_TYPE=Release -DZIVQ_BENCHMARKS=ON)
targets=(color-zivq)
arguments=()
for argument in "$@"; do
  if [ "$argument" = "--with-upload" ]; then
    build=${ZIVQ_BENCH_BUILD:-$root/build-release-upload}
    settings+=(-DZIVQ_TESTS=ON -DZIVQ_SIGN_IN_BASE=http://127.0.0.1:47931 -DZIVQ_API_BASE=http://127.0.0.1:47932
               -DZIVQ_CLIENT_ID=zivqtestclient000000000001 -DZIVQ_DASHBOARD_URL=http://127.0.0.1:47932/)
    targets+=(zivq-stand-ins)
    arguments+=(--with-upload "$build/tests/support/zivq-stand-ins" --sign-in-port 47931 --api-port 47932
                --client-id zivqtestclient000000000001)
  else
    arguments+=("$argument")
  fi
done
"$root/scripts/install-deps.sh" bench >/dev/null
cmake -S "$root" -B "$build" "${settings[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
subjects=(--a "program=$build/src/color-zivq" --b "no-fsync=$build/src/color-zivq"
          --b-env "LD_PRELOAD=libeatmydata.so")
case " $* " in *" --a "*) subjects=() ;; esac
export ZIVQ_DISPLAY_FROM=${ZIVQ_DISPLAY_FROM:-150}
exec "$root/scripts/desktop-session.sh" python3 -B "$root/bench/pick/pick_latency.py" \
  "${subjects[@]}" --out "$root/artifacts/pick-latency.md" "${arguments[@]}"
