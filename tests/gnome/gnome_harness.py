"""What a GNOME end-to-end test works with: a GnomeSession is one test's
desktop (a GnomeStack and its GnomeDesktop), the real program started on it
as GNOME starts an application, with a fresh HOME, colour swatches to pick
from, and teardown of all of it. Built on the Wayland tests' Session."""

import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "wayland"))
sys.path.insert(0, str(HERE.parent / "e2e"))
from desktop import Failure, check, wait_until  # noqa: E402
from harness import WEBKIT_ENVIRONMENT, Session  # noqa: E402
from program import ACCENTS, TITLE, Program, panel_edge  # noqa: E402
from gnome_shell import GnomeDesktop  # noqa: E402
from gnome_stack import GnomeStack  # noqa: E402


class GnomeProgram(Program):
    """The program started once on a GnomeSession's desktop with HOME (and
    the XDG folders under it) at `home`: GDK_BACKEND unset, WAYLAND_DISPLAY,
    DISPLAY and XAUTHORITY set, as a GNOME session starts it."""

    def __init__(self, session, binary, home):
        super().__init__(binary, home)
        self.session = session
        self.desktop = session.desktop

    def start(self):
        check(Path(self.binary).is_file(), f"{self.binary} does not exist")
        environment = self.session.stack.environment(self.home)
        environment.update(WEBKIT_ENVIRONMENT)
        self.started_at = time.monotonic()
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen([self.binary], env=environment, cwd=self.home,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        return self

    def frame(self):
        window = self.desktop.window_of(self.process.pid, TITLE)
        check(window is not None, "GNOME Shell shows no window of the program")
        return window

    def wait_for_window(self, timeout=30):
        """Waits until the window is shown and its page has drawn the pick
        button, by which the page's box is found."""

        def shown():
            self.fail_if_ended("while waiting for its window")
            return self.desktop.window_of(self.process.pid, TITLE) and self.page_box()

        wait_until(shown, timeout, "the program's window to show its page", interval=0.05)
        self.window = self.frame()
        self.mapped_after = time.monotonic() - self.started_at
        return self.window

    def page_box(self):
        """The page's box on the screen, or None before the page has drawn:
        the window's frame below its title bar. The page's header starts
        where the colour left of the pick button's first row ends upwards."""
        window = self.frame()
        image = self.desktop.screenshot().crop(window["x"], window["y"], window["width"], window["height"])
        button_top = next((y for y in range(image.height)
                           if any(image.pixel(x, y) in ACCENTS for x in range(image.width))), None)
        if button_top is None:
            return None
        top = panel_edge(image, button_top, -1)
        return window["x"], window["y"] + top, window["width"], window["height"] - top

    def geometry(self):
        box = self.page_box()
        check(box is not None, "the program's window shows no pick button")
        return box

    def window_image(self):
        x, y, width, height = self.geometry()
        return self.desktop.screenshot().crop(x, y, width, height)

    def quit_with_ctrl_q(self, timeout=15):
        self.fail_if_ended("before Ctrl+Q")
        x, y, width, height = self.geometry()
        self.desktop.click_at(x + width // 2, y + height - 4)
        self.desktop.press("control", "q")
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after Ctrl+Q") from None


class GnomeSession(Session):
    def __init__(self, binary, artifacts, name="gnome"):
        super().__init__(binary, None, artifacts, name)

    def new_desktop(self, folder, fake_input):
        stack = GnomeStack(folder)
        return stack, GnomeDesktop(stack)

    def start(self):
        super().start()
        self.desktop.start_input()
        return self

    def new_program(self, home, registry_filter):
        return GnomeProgram(self, self.binary, home)

    def undecorate(self, pid):
        """Nothing to take off: mutter leaves a Wayland window's decoration
        to the window."""

    def close(self, failed=False):
        self.desktop.stop_input()
        super().close(failed)
