#!/usr/bin/python3
"""End-to-end tests of Color ZIVQ on a headless Wayland desktop: KWin's
virtual backend with xdg-desktop-portal and its KDE backend, one fresh
desktop per test (see stack.py), input through zivq-fake-input.

Usage: run.py --root REPO --build BUILD_FOLDER
Exit status 0 when all passed, 1 on a failure, 77 when KWin cannot run here
(then nothing was tested)."""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import wayland_tests  # noqa: E402
from harness import Session  # noqa: E402
from suite import run_suite  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    options = parser.parse_args()
    build = options.build.resolve()
    binary = build / "src" / "color-zivq"
    fake_input = build / "tests" / "wayland" / "zivq-fake-input"
    artifacts = options.root.resolve() / "artifacts"
    artifacts.mkdir(exist_ok=True)
    return run_suite("wayland e2e", wayland_tests.TESTS,
                     lambda name: Session(binary, fake_input, artifacts, name), artifacts)


if __name__ == "__main__":
    sys.exit(main())
