#!/usr/bin/env bash
# End-to-end tests of the real program on a headless GNOME Shell 43 desktop
# (mutter with Xwayland, xdg-desktop-portal and its GNOME backend), which each
# test starts itself, in a mount and network namespace of its own:
#   tests/gnome/run.sh /absolute/path/to/build
# The build folder has the target color-zivq built. Needs root.
# Prints "gnome e2e: N passed, M failed" last; exits 77 after one line saying
# why when GNOME Shell cannot run on this machine.
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
if ! unshare -m -n true 2>/dev/null; then
  echo "gnome e2e: skipped, GNOME Shell cannot run here: no mount and network namespace of our own (unshare -m -n needs root)"
  exit 77
fi
# Debian's python3-gi belongs to the system's interpreter, whatever python3
# comes first on PATH.
exec unshare -m -n /usr/bin/python3 -B "$here/run.py" --root "$root" --build "$build"
