#!/usr/bin/python3
"""End-to-end tests of Color ZIVQ on a headless Wayland desktop: KWin's
virtual backend with xdg-desktop-portal and its KDE backend, one fresh
desktop per test (see stack.py), input through zivq-fake-input.

Usage: run.py --root REPO --build BUILD_FOLDER
Exit status 0 when all passed, 1 on a failure, 77 when KWin cannot run here
(then nothing was tested)."""

import argparse
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import wayland_tests  # noqa: E402
from desktop import Failure  # noqa: E402
from harness import Session  # noqa: E402
from stack import StackUnavailable  # noqa: E402

SKIPPED = 77


def slug(name):
    return "".join(c if c.isalnum() else "-" for c in name.lower())[:48].strip("-")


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

    measurements = []
    passed, failed = 0, 0
    for name, test in wayland_tests.TESTS:
        session = Session(binary, fake_input, artifacts, f"wayland-{slug(name)}")
        try:
            session.start()
        except StackUnavailable as reason:
            session.close()
            print(f"wayland e2e: skipped, {reason}")
            return SKIPPED
        for step, seconds in session.stack.timings:
            measurements.append((f"{name}: {step} up after", f"{seconds * 1000:.0f} ms"))

        def measure(what, value, name=name):
            measurements.append((f"{name}: {what}", value))

        ok = False
        try:
            test(session, measure)
            ok = True
        except Failure as failure:
            print(f"FAIL {name}\n     {failure}", flush=True)
        except Exception:  # a fault of the harness or an unexpected state
            print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)
        finally:
            if not ok:
                for program in session.programs:
                    print(f"standard error of the program in {program.home}:\n{program.stderr_text()}")
            session.close(failed=not ok)
        if ok:
            passed += 1
            print(f"ok   {name}", flush=True)
        else:
            failed += 1
            print(f"     logs, monitors and homes kept in {artifacts / (session.name + '-logs')}")

    print("wayland e2e measurements (not checked):")
    for what, value in measurements:
        print(f"  {what}: {value}")
    if passed + failed == 0:
        print("wayland e2e: no test ran")
        failed = 1
    print(f"wayland e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
