#!/usr/bin/python3
"""End-to-end tests of Color ZIVQ on a headless GNOME Shell 43 desktop, one
fresh desktop per test (see gnome_stack.py), input through Mutter's
RemoteDesktop. Runs as root in a mount and network namespace of its own
(run.sh starts it so).

Usage: run.py --root REPO --build BUILD_FOLDER
Exit status 0 when all passed, 1 on a failure or when no test ran, 77 when
GNOME Shell cannot run here (then nothing was tested)."""

import argparse
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "wayland"))
sys.path.insert(0, str(HERE.parent / "e2e"))

import gnome_tests  # noqa: E402
from gnome_harness import GnomeSession  # noqa: E402
from gnome_stack import end_private_machine, enter_private_machine  # noqa: E402
from stack import StackUnavailable  # noqa: E402
from suite import SKIPPED, run_suite  # noqa: E402

LABEL = "gnome e2e"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    options = parser.parse_args()
    binary = options.build.resolve() / "src" / "color-zivq"
    artifacts = options.root.resolve() / "artifacts"
    artifacts.mkdir(exist_ok=True)
    try:
        system_bus = enter_private_machine([options.root, options.build])
    except StackUnavailable as reason:
        print(f"{LABEL}: skipped, {reason}")
        return SKIPPED
    try:
        return run_suite(LABEL, gnome_tests.TESTS, lambda name: GnomeSession(binary, artifacts, name), artifacts)
    finally:
        end_private_machine(system_bus)


if __name__ == "__main__":
    sys.exit(main())
