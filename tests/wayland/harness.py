"""What a Wayland end-to-end test works with: a Session is one test's desktop
(a Stack and its Desktop), the real program started on it with a fresh HOME,
colour swatches to pick from, D-Bus monitors, and teardown of all of it.

    session = Session(binary, fake_input, artifacts).start()   # StackUnavailable: skip
    try:
        program = session.start_program("pick")
        ...
    finally:
        session.close(failed=...)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from collections import namedtuple
from pathlib import Path

from kwin import BusMonitor, ClipboardOwner, Desktop, save_png
from registry_filter import RegistryFilter
from stack import Stack

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from desktop import Failure, check, wait_until  # noqa: E402
from program import TITLE, Program  # noqa: E402

HERE = Path(__file__).resolve().parent
# The program starts as a Plasma session starts an app: WAYLAND_DISPLAY and
# DISPLAY (Xwayland) set, GDK_BACKEND unset, so GTK chooses Wayland. Without a
# GPU the web view stays blank unless compositing is off; WebKit's bubblewrap
# sandbox cannot start as root in a container.
WEBKIT_ENVIRONMENT = {
    "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
}
PROGRAM_ENVIRONMENT = {"NO_AT_BRIDGE": "1", **WEBKIT_ENVIRONMENT}
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
# A swatch window's box on the screen and the process that shows it.
Swatch = namedtuple("Swatch", "x y width height pid")
COLOR_PICKER = "org.kde.kwin.ColorPicker"


def monitored(text, kind, interface, member=None):
    """(time, member) of each message of `kind` ("method call" or "signal")
    on `interface` in dbus-monitor's output; the time is the monitor's wall
    clock in seconds."""
    pattern = re.compile(rf"^{kind} time=([0-9.]+) .*; interface={re.escape(interface)}; member=(\w+)$", re.M)
    return [(float(time), name) for time, name in pattern.findall(text) if member is None or name == member]


class WaylandProgram(Program):
    """The program started once on a Session's desktop, with HOME (and the
    XDG folders under it) set to `home`; through `registry_filter` where
    given, which hides some of the desktop's globals from it."""

    def __init__(self, session, binary, home, registry_filter=None):
        super().__init__(binary, home)
        self.session = session
        self.desktop = session.desktop
        self.registry_filter = registry_filter

    @property
    def window_pid(self):
        """The process KWin names as the owner of the program's windows: the
        program's own, or this one's when it connects through a filter."""
        return os.getpid() if self.registry_filter else self.process.pid

    def start(self):
        check(Path(self.binary).is_file(), f"{self.binary} does not exist")
        environment = self.session.stack.environment(self.home)
        environment.pop("GDK_BACKEND", None)
        environment.update(PROGRAM_ENVIRONMENT)
        if self.registry_filter:
            environment["WAYLAND_DISPLAY"] = self.registry_filter.name
        self.started_at = time.monotonic()
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen([self.binary], env=environment, cwd=self.home,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        return self

    def wait_for_window(self, timeout=30):
        def shown():
            self.fail_if_ended("while waiting for its window")
            return next((window for window in self.desktop.windows()
                         if window["pid"] == self.window_pid and window["caption"] == TITLE), None)

        self.window = wait_until(shown, timeout, "the program's window to be shown", interval=0.02)
        self.mapped_after = time.monotonic() - self.started_at
        return self.window

    def geometry(self):
        window = next((window for window in self.desktop.windows()
                       if window["pid"] == self.window_pid and window["caption"] == TITLE), None)
        check(window is not None, "KWin shows no window of the program")
        # The page fills the window below the title bar, which KWin draws
        # where a decoration is installed (Breeze, as on Plasma).
        client = window["client"]
        return client["x"], client["y"], client["width"], client["height"]

    def window_image(self):
        x, y, width, height = self.geometry()
        return self.desktop.screenshot().crop(x, y, width, height)

    def pointer_over_window(self):
        x, y, width, height = self.geometry()
        self.desktop.move_pointer(x + width // 2, y + height // 2)

    def quit_with_ctrl_q(self, timeout=15):
        """Sends Ctrl+Q to the window and returns the exit status. Keys go
        to the active window, wherever the pointer is: activate it first."""
        self.fail_if_ended("before Ctrl+Q")
        self.desktop.activate_window(self.window_pid)
        self.desktop.press("ctrl+q")
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after Ctrl+Q") from None


class PickerWatch:
    """Tells when KWin's colour picker has been asked for (the KDE portal
    backend calls org.kde.kwin.ColorPicker.pick on KWin), through a monitor
    of the bus."""

    def __init__(self, session):
        self.monitor = session.monitor("picker", [
            f"type='method_call',interface='{COLOR_PICKER}'",
            "type='signal',interface='org.freedesktop.portal.Request'",
        ])
        self.seen = 0

    def calls(self):
        """Times of KWin's picker being asked for, in the monitor's clock."""
        return [time for time, _ in monitored(self.monitor.text(), "method call", COLOR_PICKER, "pick")]

    def count(self):
        return len(self.calls())

    def responses(self):
        """The response codes of the portal's Request answers seen so far
        (0 success, 1 cancelled by the user, 2 ended otherwise)."""
        return [int(code) for code in re.findall(r"member=Response\n\s+uint32 (\d+)", self.monitor.text())]

    def wait_for_picker(self, timeout=10, what="KWin's colour picker to be asked for"):
        """Waits for one more pick call than seen before."""
        wanted = self.seen + 1
        wait_until(lambda: self.count() >= wanted, timeout, what, interval=0.01)
        self.seen = self.count()
        # The call is on its way to KWin; give it a moment to take the pointer over.
        time.sleep(0.2)

    def stop(self):
        self.monitor.stop()


class ShortcutWatch:
    """What programs ask of the portal's GlobalShortcuts and the portal's
    Activated and Deactivated signals, through a monitor of the bus. Start it
    before the program to see the program's session being made."""

    def __init__(self, session):
        self.monitor = session.monitor("shortcuts", [
            f"type='method_call',interface='{SHORTCUTS}'",
            f"type='signal',interface='{SHORTCUTS}'",
        ])

    def methods(self):
        """The GlobalShortcuts methods called so far, in order."""
        return [name for _, name in monitored(self.monitor.text(), "method call", SHORTCUTS)]

    def signals(self, member):
        """Times of the signal `member` ("Activated", "Deactivated")."""
        return [time for time, _ in monitored(self.monitor.text(), "signal", SHORTCUTS, member)]

    def stop(self):
        self.monitor.stop()


class Session:
    def __init__(self, binary, fake_input, artifacts, name="wayland"):
        self.binary = Path(binary)
        self.artifacts = Path(artifacts)
        self.name = name
        # Short: socket paths under it must stay within 108 bytes.
        self.scratch = Path(tempfile.mkdtemp(prefix="zivq-wl-"))
        self.stack, self.desktop = self.new_desktop(self.scratch / "stack", fake_input)
        self.programs = []
        self.helpers = []  # processes and owners with a stop()
        self.homes = 0

    def new_desktop(self, folder, fake_input):
        """The stack and the Desktop that drives it."""
        stack = Stack(folder)
        return stack, Desktop(stack, fake_input)

    def start(self):
        """Starts the stack; raises stack.StackUnavailable where the desktop cannot run."""
        self.stack.start()
        return self

    def new_home(self, name):
        self.homes += 1
        home = self.scratch / "homes" / f"{self.homes}-{name}"
        home.mkdir(parents=True)
        return home

    def start_program(self, name, hidden_globals=()):
        """Starts the program; the desktop's globals named in
        `hidden_globals` (interface names) are hidden from it."""
        registry_filter = None
        if hidden_globals:
            registry_filter = RegistryFilter(self.stack, f"wayland-zivq-{len(self.programs) + 1}", hidden_globals)
            self.helpers.append(registry_filter)
        program = self.new_program(self.new_home(name), registry_filter)
        self.programs.append(program)
        return program.start()

    def new_program(self, home, registry_filter):
        return WaylandProgram(self, self.binary, home, registry_filter)

    def start_swatch(self, colour, x, y, size=240, backend="wayland"):
        """A window filled with `colour` (#RRGGBB) at x, y, a Wayland window
        or, with `backend` "x11", an Xwayland one; returns it as a Swatch
        once it shows that colour there."""
        environment = self.stack.environment(self.new_home("swatch"))
        environment["GDK_BACKEND"] = backend
        process = subprocess.Popen([sys.executable, str(HERE / "swatch.py"), colour, str(size), str(size)],
                                   env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(self.scratch / "swatch.log", "ab"))
        self.helpers.append(Stopper(process))
        self.desktop.wait_for_window(process.pid, what=f"the {colour} swatch window")
        if backend == "wayland":
            self.undecorate(process.pid)
        self.desktop.move_window(process.pid, x, y)
        rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))

        def painted():
            image = self.desktop.screenshot()
            return image.pixel(x + size // 2, y + size // 2) == rgb and image.pixel(x + 2, y + 2) == rgb

        wait_until(painted, 10, f"the {colour} swatch to be drawn at {x}, {y}", interval=0.05)
        return Swatch(x, y, size, size, process.pid)

    def undecorate(self, pid):
        """KWin decorates even a GTK Wayland window that asks for no
        decoration (where Breeze is installed): takes it off."""
        self.desktop.remove_decoration(pid)

    def own_clipboard(self, text):
        owner = ClipboardOwner(self.desktop, text)
        self.helpers.append(owner)
        return owner

    def monitor(self, name, rules=()):
        monitor = BusMonitor(self.stack, self.scratch / f"monitor-{name}.log", rules)
        self.helpers.append(monitor)
        return monitor

    def picker_watch(self):
        watch = PickerWatch(self)
        self.helpers.append(watch)
        return watch

    def shortcut_watch(self):
        watch = ShortcutWatch(self)
        self.helpers.append(watch)
        return watch

    def save_screenshot(self, name):
        """Saves the workspace as artifacts/NAME.png and returns the image."""
        self.artifacts.mkdir(parents=True, exist_ok=True)
        image = self.desktop.screenshot()
        save_png(image, self.artifacts / f"{name}.png")
        return image

    def close(self, failed=False):
        """Stops everything; after a failure the logs, monitors and the
        programs' homes are kept under artifacts/NAME-logs."""
        if failed and self.stack.bus is not None:
            try:
                self.save_screenshot(f"{self.name}-at-failure")
            except Exception:  # the desktop may be what failed
                pass
        for program in self.programs:
            program.stop()
        for helper in reversed(self.helpers):
            try:
                helper.stop()
            except Exception:
                pass
        self.stack.stop(keep_folder=failed)
        if failed:
            kept = self.artifacts / f"{self.name}-logs"
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(self.scratch, kept, ignore=shutil.ignore_patterns("kwin_wayland", "runtime"),
                            ignore_dangling_symlinks=True)
        shutil.rmtree(self.scratch, ignore_errors=True)


class Stopper:
    def __init__(self, process):
        self.process = process

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
