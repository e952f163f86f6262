#!/usr/bin/env python3
"""End-to-end tests of Color ZIVQ: the real program on the display that
scripts/desktop-session.sh provides, driven with the keyboard and the mouse.

Usage: e2e.py --root REPO --build BUILD_FOLDER

With ZIVQ_E2E_ONLY set to a regular expression, only the tests whose names
it matches (anywhere in the name) run, together with the earlier tests that
provide what they need (ctx.require); none matching is a failure.

The pick tests run the program of BUILD_FOLDER. The account tests run a
second build, BUILD_FOLDER-e2e, whose service addresses point at the
zivq-stand-ins program on loopback ports."""

import argparse
import inspect
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path

import desktop
import desktop_app_tests
import install_tests
import memory_tests
import pick_tests
import picking
import portal_pick_tests
import sign_in_tests
import state_file_tests
from desktop import Failure
from program import Program

PREFERRED_PORTS = (47901, 47902)


class Context:
    """What the tests share: paths, the programs they started, the
    stand-in services and the measurements for the report."""

    def __init__(self, root, build, artifacts, scratch):
        self.root = root
        self.build = build
        self.binary = build / "src" / "color-zivq"
        self.artifacts = artifacts
        self.scratch = scratch
        self.scratch_folders = [scratch]
        self.readme_build = None
        self.sign_in_binary = None
        self.stand_ins = None
        self.pick_program = None
        self.window_program = None
        self.account_program = None
        self.measurements = []
        self.programs = []
        self.owners = []

    def new_home(self, name):
        home = self.scratch / "homes" / name
        home.mkdir(parents=True)
        return home

    def scratch_elsewhere(self):
        """A further scratch folder below /tmp that anyone may pass into, for a
        test whose files another user must reach where the scratch folder lies
        out of that user's reach; removed or kept with the scratch folder."""
        folder = Path(tempfile.mkdtemp(prefix="zivq-e2e-", dir="/tmp"))
        folder.chmod(0o711)
        self.scratch_folders.append(folder)
        return folder

    def keep(self, program):
        self.programs.append(program)
        return program

    def keep_owner(self, owner):
        self.owners.append(owner)
        return owner

    def require(self, name):
        value = getattr(self, name)
        if value is None:
            raise Failure(f"not run: an earlier test did not provide {name.replace('_', ' ')}")
        if isinstance(value, Program) and value.process.poll() is not None:
            raise Failure(f"not run: the program an earlier test started has ended (status {value.process.returncode})")
        return value

    def measure(self, name, value):
        self.measurements.append((name, value))

    def record_memory(self, program):
        rows = program.memory()
        for name, pid, pss, rss in rows:
            self.measure(f"memory of {name} (pid {pid})", f"PSS {pss / 1024:.1f} MiB, RSS {rss / 1024:.1f} MiB")
        total = sum(pss for _, _, pss, _ in rows)
        self.measure("memory after start-up, PSS of all processes", f"{total / 1024:.1f} MiB")

    def recover(self):
        """Cancels a loupe that a failed test may have left open with the
        pointer and keyboard grabbed, so that later tests can still drive
        the display. Away from the window, neither key nor click does more.
        Ends the programs that only the failed test used: one that still runs
        would hold the program's bus name and turn later starts away."""
        desktop.move_pointer(*picking.TARGET)
        desktop.press("Escape")
        desktop.click(3)
        for owner in self.owners:
            owner.stop()
        for program in self.programs:
            if program not in (self.pick_program, self.account_program):
                program.stop()

    def close(self):
        for program in self.programs:
            program.stop()
        for owner in self.owners:
            owner.stop()
        if self.stand_ins is not None:
            self.stand_ins.stop()
        sign_in_tests.clear_stored_token()


def two_free_ports():
    with socket.socket() as first, socket.socket() as second:
        first.bind(("127.0.0.1", 0))
        second.bind(("127.0.0.1", 0))
        return first.getsockname()[1], second.getsockname()[1]


def choose_ports(folder):
    """The stand-ins' ports: those the e2e build already has, when free (no
    rebuild), else the preferred ones, else any free ones."""
    cache = folder / "CMakeCache.txt"
    if cache.exists():
        text = cache.read_text()
        found = [re.search(rf"^{name}:STRING=http://127\.0\.0\.1:(\d+)$", text, re.M)
                 for name in ("ZIVQ_SIGN_IN_BASE", "ZIVQ_API_BASE")]
        if all(found):
            ports = tuple(int(match.group(1)) for match in found)
            if all(map(sign_in_tests.port_free, ports)):
                return ports
    if all(map(sign_in_tests.port_free, PREFERRED_PORTS)):
        return PREFERRED_PORTS
    return two_free_ports()


def build_against_stand_ins(ctx):
    folder = Path(f"{ctx.build}-e2e")
    sign_in_port, api_port = choose_ports(folder)
    log = ctx.artifacts / "e2e-build.log"
    commands = [
        ["cmake", "-S", str(ctx.root), "-B", str(folder), "-DZIVQ_BENCHMARKS=OFF",
         f"-DZIVQ_SIGN_IN_BASE=http://127.0.0.1:{sign_in_port}",
         f"-DZIVQ_API_BASE=http://127.0.0.1:{api_port}",
         f"-DZIVQ_CLIENT_ID={sign_in_tests.CLIENT_ID}",
         f"-DZIVQ_DASHBOARD_URL=http://127.0.0.1:{api_port}/"],
        ["cmake", "--build", str(folder), "-j", str(os.cpu_count() or 2), "--target", "color-zivq",
         "zivq-stand-ins"],
    ]
    with open(log, "w") as output:
        for command in commands:
            if subprocess.run(command, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
                tail = "".join(log.read_text(errors="replace").splitlines(True)[-30:])
                raise Failure(f"{' '.join(command)} failed; end of {log}:\n{tail}")
    ctx.sign_in_binary = folder / "src" / "color-zivq"
    ctx.stand_ins = sign_in_tests.StandIns(folder / "tests" / "support" / "zivq-stand-ins", sign_in_port,
                                           api_port, ctx.scratch / "stand-ins.jsonl")


def check_binary(ctx):
    desktop.check(ctx.binary.is_file(), f"{ctx.binary} does not exist; build the target color-zivq first")


TESTS = (
    [("the program to test exists", check_binary)]
    + pick_tests.TESTS
    + state_file_tests.TESTS
    + portal_pick_tests.TESTS
    + memory_tests.TESTS
    + desktop_app_tests.TESTS
    + install_tests.TESTS
    + [("the program builds against the stand-in services", build_against_stand_ins)]
    + sign_in_tests.TESTS
)


def shared_names(test):
    """What a test takes from earlier tests and what it leaves for later
    ones, read from its code: the names it passes to ctx.require and the
    ctx attributes it sets."""
    code = inspect.getsource(test)
    needs = set(re.findall(r"ctx\.require\(\"(\w+)\"\)", code))
    provides = set(re.findall(r"ctx\.(\w+) = ", code))
    return needs, provides


def selected(tests, only):
    """The tests whose names match `only`, each after the earlier tests it
    goes on from: for everything it needs, the latest test before it that
    provides that and every test between which uses it too (a test may count
    on the picks an earlier one made with the same program), with what those
    need in turn."""
    names = [shared_names(test) for _, test in tests]
    chosen = {index for index, (name, _) in enumerate(tests) if re.search(only, name)}
    waiting = sorted(chosen)
    while waiting:
        index = waiting.pop()
        for need in names[index][0]:
            provider = max((earlier for earlier in range(index) if need in names[earlier][1]), default=index)
            for earlier in range(provider, index):
                if need in names[earlier][0] | names[earlier][1] and earlier not in chosen:
                    chosen.add(earlier)
                    waiting.append(earlier)
    return [tests[index] for index in sorted(chosen)]


def stop_programs_no_longer_needed(ctx, remaining):
    """Ends each program that earlier tests left for later ones once no test
    still to run needs it: a program that runs on holds the program's bus
    name, so that a later start would only raise its window."""
    needed = set().union(*(shared_names(test)[0] for _, test in remaining))
    left = set().union(*(shared_names(test)[1] for _, test in TESTS))
    for name in left - needed:
        program = getattr(ctx, name)
        if isinstance(program, Program):
            program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("e2e: no DISPLAY; run this through scripts/desktop-session.sh")
        print("e2e: 0 passed, 1 failed")
        return 1

    only = os.environ.get("ZIVQ_E2E_ONLY")
    tests = TESTS if only is None else selected(TESTS, only)
    if not tests:
        print(f"e2e: no test's name matches ZIVQ_E2E_ONLY={only!r}")
        print("e2e: 0 passed, 1 failed")
        return 1
    for name, _ in tests:
        if not re.search(only or "", name):
            print(f"e2e: also runs, as a chosen test goes on from it: {name}")

    artifacts = options.root / "artifacts"
    artifacts.mkdir(exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="zivq-e2e-"))
    ctx = Context(options.root.resolve(), options.build.resolve(), artifacts, scratch)
    passed, failed = 0, 0
    try:
        for position, (name, test) in enumerate(tests):
            try:
                test(ctx)
            except Failure as failure:
                failed += 1
                print(f"FAIL {name}\n     {failure}", flush=True)
                ctx.recover()
            except Exception:  # a fault of the harness or an unexpected state
                failed += 1
                print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)
                ctx.recover()
            else:
                passed += 1
                print(f"ok   {name}", flush=True)
            stop_programs_no_longer_needed(ctx, tests[position + 1:])
    finally:
        ctx.close()

    print("e2e measurements (not checked):")
    for name, value in ctx.measurements:
        print(f"  {name}: {value}")
    if failed:
        for program in ctx.programs:
            print(f"standard error of the program in {program.home}:\n{program.stderr_text()}")
        if ctx.stand_ins is not None and ctx.stand_ins.log_path.exists():
            shutil.copy(ctx.stand_ins.log_path, artifacts / "e2e-stand-ins.jsonl")
        print(f"kept for inspection: {' '.join(map(str, ctx.scratch_folders))}")
    else:
        for folder in ctx.scratch_folders:
            shutil.rmtree(folder, ignore_errors=True)
    if passed + failed == 0:
        print("e2e: no test ran")
        failed = 1
    print(f"e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
