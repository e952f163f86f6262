#!/usr/bin/env bash
# End-to-end tests of the real program. Run inside the desktop session of
# scripts/desktop-session.sh (Xvfb, D-Bus session, unlocked keyring):
#   scripts/desktop-session.sh tests/e2e/run.sh /absolute/path/to/build
# The build folder is configured with default settings and has the target
# color-zivq built; the account tests configure and build BUILD-e2e beside it.
# Prints "e2e: N passed, M failed" last and exits non-zero on any failure.
# ZIVQ_E2E_ONLY=REGEX runs only the tests whose names the regular expression
# matches, e.g. ZIVQ_E2E_ONLY='unreadable|mode 000|nested arrays', and the
# earlier tests that provide what those need (it names them).
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  echo "e2e: 0 passed, 1 failed"
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exec python3 -B "$here/e2e.py" --root "$root" --build "$1"
