#!/usr/bin/python3
"""A headless Wayland desktop for one test run: a private D-Bus session, KWin's
virtual backend, the KDE portal backend and xdg-desktop-portal, with a
runtime folder, HOME and XDG folders of their own.

    with Stack(scratch) as stack:      # raises StackUnavailable when KWin cannot run
        subprocess.run([...], env=stack.environment())

Run as a program it starts a stack and runs one command inside it:
    /usr/bin/python3 tests/wayland/stack.py [--keep] -- COMMAND [ARG...]
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

try:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):  # Debian's python3-gi serves /usr/bin/python3 only
    Gio = GLib = None

KWIN = Path("/usr/bin/kwin_wayland")
KDE_BACKEND = Path("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde")
PORTAL = Path("/usr/libexec/xdg-desktop-portal")
SOCKET = "wayland-zivq"
WIDTH, HEIGHT = 1280, 800
# Every process of a stack carries this variable (set to the stack's folder),
# so that teardown finds those that daemonized or were started by D-Bus.
MARKER = "ZIVQ_WAYLAND_STACK"
START_TIMEOUT = 20
PR_SET_CHILD_SUBREAPER = 36


class StackUnavailable(Exception):
    """The stack cannot run on this machine; the message is one line."""


def become_subreaper():
    """Orphans of the stack's processes become our children, so that they are
    reaped here rather than left as zombies."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def last_line(path):
    """The last non-empty line of a log, for a one-line reason."""
    try:
        lines = [line.strip() for line in Path(path).read_text(errors="replace").splitlines() if line.strip()]
    except OSError:
        return "(no log)"
    return lines[-1] if lines else "(empty log)"


class Stack:
    # The desktop's name in the one-line reason when it cannot run here.
    DESKTOP = "KWin"

    def __init__(self, scratch=None, width=WIDTH, height=HEIGHT):
        self.root = Path(scratch or tempfile.mkdtemp(prefix="zivq-wayland-"))
        self.width = width
        self.height = height
        self.runtime = self.root / "runtime"
        self.home = self.root / "home"
        self.logs = self.root / "logs"
        self.processes = {}
        self.seen = set()
        self.timings = []
        self.bus = None
        self.bus_address = f"unix:path={self.runtime / 'bus'}"
        # KWin's Xwayland, as its first child tells: {"DISPLAY": ..., "XAUTHORITY": ...}.
        self.x_environment = {}

    # --- environment ------------------------------------------------------

    def environment(self, home=None):
        """The environment of a client of this desktop: D-Bus of the stack,
        what its session exports (see session_variables; on Plasma also KWin's
        Xwayland, once it runs), HOME and XDG folders under `home` (the
        stack's own by default)."""
        home = Path(home or self.home)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                      "SESSION_MANAGER", "GNOME_KEYRING_CONTROL", "ZIVQ_IN_DBUS_SESSION")
                       and not key.startswith("XDG_")}
        environment.update({
            MARKER: str(self.root),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_STATE_HOME": str(home / ".local" / "state"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
        })
        environment.update(self.session_variables())
        environment.update(self.x_environment)
        return environment

    def session_variables(self):
        """What the desktop's session exports to its clients, KDE's own
        session variables among them, as Plasma's startup sets them."""
        return {"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland", "QT_QPA_PLATFORM": "wayland",
                "WAYLAND_DISPLAY": SOCKET, "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5"}

    # --- start ------------------------------------------------------------

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        if Gio is None:
            raise StackUnavailable("python3-gi is missing (run the Wayland tests with /usr/bin/python3)")
        self._prepare(KWIN, KDE_BACKEND, PORTAL)
        # The installed binary carries the file capability cap_sys_resource,
        # which a container may not grant; a copy carries none.
        kwin = self.root / "kwin_wayland"
        shutil.copyfile(KWIN, kwin)
        kwin.chmod(0o755)

        started = time.monotonic()
        self._spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    f"--address={self.bus_address}"])
        self._wait(lambda: (self.runtime / "bus").exists() and self._connect(), "dbus-daemon", "the D-Bus session")
        self._step("D-Bus session", started)

        step = time.monotonic()
        kwin_environment = dict(KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
        # KWin starts Xwayland and then runs its child with DISPLAY (and
        # XAUTHORITY where it made one) set: the child writes them down.
        x_file = self.root / "xwayland-environment"
        tell_x = (f'printf "DISPLAY=%s\\nXAUTHORITY=%s\\n" "$DISPLAY" "${{XAUTHORITY:-}}" > "{x_file}.new" '
                  f'&& mv "{x_file}.new" "{x_file}" && exec sleep infinity')
        self._spawn("kwin", [str(kwin), "--virtual", "--xwayland", "--width", str(self.width), "--height",
                             str(self.height), "--socket", SOCKET, "--no-lockscreen", f"sh -c '{tell_x}'"],
                    kwin_environment, unavailable=True)
        self._wait(lambda: self.has_owner("org.kde.KWin") and (self.runtime / SOCKET).exists() and x_file.exists(),
                   "kwin", "KWin with Xwayland on the bus", unavailable=True)
        self.x_environment = {key: value for key, _, value in
                              (line.partition("=") for line in x_file.read_text().splitlines()) if value}
        if "DISPLAY" not in self.x_environment:
            raise StackUnavailable("KWin's Xwayland gave no DISPLAY")
        self._step("KWin", step)

        step = time.monotonic()
        self._spawn("xdg-desktop-portal-kde", [str(KDE_BACKEND)])
        self._wait(lambda: self.has_owner("org.freedesktop.impl.portal.desktop.kde"),
                   "xdg-desktop-portal-kde", "the KDE portal backend on the bus")
        self._step("KDE portal backend", step)

        step = time.monotonic()
        self._spawn("xdg-desktop-portal", [str(PORTAL)])
        self._wait(lambda: self.has_owner("org.freedesktop.portal.Desktop"),
                   "xdg-desktop-portal", "xdg-desktop-portal on the bus")
        self._step("xdg-desktop-portal", step)
        self._step("whole stack", started)

    def _prepare(self, *programs):
        """Checks that `programs` are installed, makes the stack's folders and
        takes in its orphans."""
        for program in programs:
            if not program.is_file():
                raise StackUnavailable(f"{program} is missing (scripts/install-deps.sh test installs it)")
        become_subreaper()
        self.runtime.mkdir(mode=0o700, parents=True)
        os.chmod(self.runtime, 0o700)
        self.logs.mkdir(parents=True)
        for folder in (".config", ".local/share", ".cache", ".local/state"):
            (self.home / folder).mkdir(parents=True)

    def _spawn(self, name, command, extra=None, unavailable=False):
        environment = self.environment()
        environment.update(extra or {})
        with open(self.logs / f"{name}.log", "wb") as log:
            try:
                self.processes[name] = subprocess.Popen(command, env=environment, cwd=self.root,
                                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            except OSError as error:
                if unavailable:
                    raise StackUnavailable(f"{self.DESKTOP} cannot run here: {command[0]}: {error.strerror}") from None
                raise

    def _connect(self):
        try:
            self.bus = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        except GLib.Error:
            return False
        return True

    def _wait(self, ready, name, what, unavailable=False):
        deadline = time.monotonic() + START_TIMEOUT
        process = self.processes[name]
        while not ready():
            if process.poll() is not None or time.monotonic() > deadline:
                ended = process.poll() is not None
                reason = (f"{name} ended with status {process.returncode}" if ended
                          else f"no {what} after {START_TIMEOUT} s")
                message = f"{reason}: {last_line(self.logs / f'{name}.log')}"
                if unavailable:
                    raise StackUnavailable(f"{self.DESKTOP} cannot run here: {message}")
                raise RuntimeError(f"the {self.DESKTOP} stack did not start: {message} (logs in {self.logs})")
            time.sleep(0.01)

    def _step(self, name, since):
        self.timings.append((name, time.monotonic() - since))

    def has_owner(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                   Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    # --- teardown ---------------------------------------------------------

    def stop(self, keep_folder=False):
        """Ends every process of the stack (also those started through D-Bus
        activation) and removes its folder unless `keep_folder`."""
        if self.bus is not None:
            try:
                self.bus.close_sync(None)
            except GLib.Error:
                pass
            self.bus = None
        for name in reversed(list(self.processes)):
            process = self.processes[name]
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        self._sweep(signal.SIGTERM)
        deadline = time.monotonic() + 5
        while self._marked() and time.monotonic() < deadline:
            self._reap()
            time.sleep(0.05)
        self._sweep(signal.SIGKILL)
        time.sleep(0.05)
        self._reap()
        if not keep_folder and self.root.exists():
            shutil.rmtree(self.root, ignore_errors=True)

    def _marked(self):
        """Live processes whose environment names this stack; each is also
        remembered for _reap."""
        wanted = f"{MARKER}={self.root}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                stat = (entry / "stat").read_text()
                if stat[stat.rindex(")") + 2] != "Z" and wanted in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except (OSError, ValueError):
                continue
        self.seen.update(found)
        return found

    def _sweep(self, which):
        for pid in self._marked():
            try:
                os.kill(pid, which)
            except ProcessLookupError:
                pass

    def _reap(self):
        """Reaps those of the stack's processes that became our children as
        orphans (see become_subreaper); other children of ours stay as they are."""
        for pid in list(self.seen):
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    self.seen.discard(pid)
            except ChildProcessError:
                self.seen.discard(pid)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description="Runs a command inside a headless KWin Wayland desktop.")
    parser.add_argument("--keep", action="store_true", help="keep the stack's folder (logs) afterwards")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    stack = Stack()
    try:
        stack.start()
    except StackUnavailable as reason:
        print(f"wayland stack: unavailable: {reason}", file=sys.stderr)
        stack.stop()
        return 77
    try:
        for name, seconds in stack.timings:
            print(f"wayland stack: {name} up after {seconds * 1000:.0f} ms", file=sys.stderr)
        return subprocess.run(options.command, env=stack.environment()).returncode
    finally:
        stack.stop(keep_folder=options.keep)
        if options.keep:
            print(f"wayland stack: kept {stack.root}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
