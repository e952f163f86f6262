"""Runs end-to-end tests that each get a desktop session of their own, and
reports them: "LABEL: N passed, M failed" last. Shared by the Wayland (KWin)
and GNOME runners."""

import traceback

from desktop import Failure
from stack import StackUnavailable

SKIPPED = 77


def slug(name):
    return "".join(c if c.isalnum() else "-" for c in name.lower())[:48].strip("-")


def run_suite(label, tests, new_session, artifacts):
    """Runs each (name, test) of `tests` as test(session, measure) on
    new_session(session_name), a Session not yet started. Returns the exit
    status: 0 all passed, 1 a failure or no test ran, 77 when the desktop
    cannot run here (then nothing was tested)."""
    measurements = []
    passed, failed = 0, 0
    for name, test in tests:
        session = new_session(f"{label.split()[0]}-{slug(name)}")

        def measure(what, value, name=name):
            measurements.append((f"{name}: {what}", value))

        ok = False
        try:
            try:
                session.start()
            except StackUnavailable as reason:
                print(f"{label}: skipped, {reason}")
                ok = True
                return SKIPPED
            for step, seconds in session.stack.timings:
                measure(f"{step} up after", f"{seconds * 1000:.0f} ms")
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

    print(f"{label} measurements (not checked):")
    for what, value in measurements:
        print(f"  {what}: {value}")
    print(f"{label}: {passed} passed, {failed} failed")
    if passed + failed == 0:
        print(f"{label}: no test ran")
        return 1
    return 1 if failed else 0
