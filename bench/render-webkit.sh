#!/usr/bin/env bash
# Render benchmark of the real page in WebKitGTK under Xvfb: the deliveries
# users meet (clear, first view, pick, format, account, removal) of a 200-entry
# history, delivered the way the shell delivers them, timed to the first draw
# and split into phases. Builds what it needs (Release) in build-release (or
# $ZIVQ_BENCH_BUILD). Not run by CI.
# Usage: bench/render-webkit.sh [--rounds N] [--variant NAME=PATH] [--variant NAME=PATH] [--out FILE]
#   PATH: a style sheet added to the page, a folder with a page, or git:REV
#   e.g. --variant no-cv=bench/render/variants/no-content-visibility.css
#        --variant before=git:main
# Writes artifacts/render-webkit.md (and .json) unless --out says otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZIVQ_BENCH_BUILD:-$root/build-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIVQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target render-webkit-bench >/dev/null
export ZIVQ_DISPLAY_FROM=${ZIVQ_DISPLAY_FROM:-150}
exec "$root/scripts/desktop-session.sh" python3 -B "$root/bench/render/render_webkit.py" \
  --bench "$build/bench/render/render-webkit-bench" --out "$root/artifacts/render-webkit.md" "$@"
