#!/usr/bin/env bash
# End-to-end tests of the real program on a headless Wayland desktop (KWin,
# xdg-desktop-portal and its KDE backend), which each test starts itself:
#   tests/wayland/run.sh /absolute/path/to/build
# The build folder has the targets color-zivq and zivq-fake-input built.
# Prints "wayland e2e: N passed, M failed" last; exits 77 after one line
# saying why when KWin cannot run on this machine.
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# Debian's python3-gi belongs to the system's interpreter, whatever python3
# comes first on PATH.
exec /usr/bin/python3 -B "$here/run.py" --root "$root" --build "$1"
