"""Driving the GNOME Shell desktop of a GnomeStack like a person, and looking
at it: pointer and keys through a Mutter RemoteDesktop session, the clipboard
through that session's SelectionRead (which moves no focus), windows through
org.gnome.Shell.Eval (the test extension turns it on), screenshots through
gnome-screenshot."""

import json
import os
import subprocess
import sys
from pathlib import Path

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from desktop import Failure, Image, check, wait_until  # noqa: E402

REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
BUTTONS = {"left": 0x110, "right": 0x111}
# X keysyms of the keys the tests press.
KEYSYMS = {"shift": 0xFFE1, "escape": 0xFF1B, "control": 0xFFE3, "q": 0x71}
TEXT = "text/plain;charset=utf-8"


class GnomeDesktop:
    def __init__(self, stack):
        self.stack = stack
        self.session = None

    def _call(self, name, path, interface, method, parameters=None, reply_type=None, timeout=10000):
        reply = self.stack.bus.call_sync(name, path, interface, method, parameters,
                                         GLib.VariantType(reply_type) if reply_type else None,
                                         Gio.DBusCallFlags.NONE, timeout, None)
        return reply.unpack() if reply is not None else None

    # --- the shell's own view ---------------------------------------------

    def evaluate(self, script):
        """Runs JavaScript in the shell; returns its value (through JSON)."""
        ok, value = self._call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                               GLib.Variant("(s)", (script,)), "(bs)")
        check(ok, f"GNOME Shell did not run the script: {value or 'unsafe mode is off'}")
        return json.loads(value) if value else None

    def windows(self):
        """The windows the shell shows: dicts with title, pid, x, y, width,
        height (the frame, without shadows) and focus."""
        return self.evaluate("""global.get_window_actors().map(actor => {
            const w = actor.meta_window, r = w.get_frame_rect();
            return {title: w.get_title(), pid: w.get_pid(), x: r.x, y: r.y, width: r.width, height: r.height,
                    focus: w.has_focus()};
        })""")

    def window_of(self, pid, title=None):
        return next((window for window in self.windows()
                     if window["pid"] == pid and (title is None or window["title"] == title)), None)

    def wait_for_window(self, pid, title=None, timeout=30, what=None):
        return wait_until(lambda: self.window_of(pid, title), timeout, what or f"a window of process {pid}",
                          interval=0.05)

    def move_window(self, pid, x, y):
        """Moves the window of process `pid` so that its frame starts at x, y;
        a window just shown may be placed after a first move, which is then
        made again."""
        script = f"""global.get_window_actors().filter(a => a.meta_window.get_pid() === {int(pid)}).map(a => {{
            const w = a.meta_window, r = w.get_frame_rect();
            if (r.x !== {int(x)} || r.y !== {int(y)}) w.move_frame(true, {int(x)}, {int(y)});
            return r.x === {int(x)} && r.y === {int(y)};
        }})"""
        wait_until(lambda: all(self.evaluate(script) or [False]), 10, f"the window of process {pid} to move to {x}, {y}",
                   interval=0.1)

    # --- pointer and keys -------------------------------------------------

    def start_input(self):
        """Opens the RemoteDesktop session that carries pointer, keys and
        clipboard reads; the pointer starts in the bottom-left corner (the
        top-left one opens the overview). Until the virtual keyboard has
        typed, the seat has no keyboard, and a copy fails: Shift is pressed
        once, and Escape leaves the overview the shell starts in."""
        path = self._call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                          "CreateSession", None, "(o)")[0]
        self.session = path
        self._session("EnableClipboard", GLib.Variant("(a{sv})", ({},)))
        self._session("Start")
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-10 * self.stack.width,
                                                                          10 * self.stack.height)))
        self.press("shift")
        wait_until(lambda: not self.evaluate("Main.layoutManager._startingUp"), 20, "GNOME Shell to finish starting")
        self.press("escape")
        wait_until(lambda: not self.evaluate("Main.overview.visible || Main.overview.animationInProgress"), 10,
                   "the overview to close")

    def _session(self, method, parameters=None, reply_type=None):
        return self._call(REMOTE_DESKTOP, self.session, SESSION, method, parameters, reply_type)

    def stop_input(self):
        if self.session is not None:
            try:
                self._session("Stop")
            except GLib.Error:
                pass
            self.session = None

    def pointer_position(self):
        return tuple(self.evaluate("global.get_pointer().slice(0, 2)"))

    def move_pointer(self, x, y):
        """Moves the pointer to x, y on the screen, in relative steps as the
        session takes them, until the shell puts it there."""
        for _ in range(5):
            here = self.pointer_position()
            if here == (x, y):
                return
            self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (x - here[0], y - here[1])))
            # The shell moves the pointer a moment later.
            try:
                wait_until(lambda: self.pointer_position() != here, 2, "the pointer to move", interval=0.01)
            except Failure:
                continue
        raise Failure(f"the pointer is at {self.pointer_position()}, not at {x}, {y}")

    def click_at(self, x, y, button="left"):
        self.move_pointer(x, y)
        for pressed in (True, False):
            self._session("NotifyPointerButton", GLib.Variant("(ib)", (BUTTONS[button], pressed)))

    def press(self, *keys):
        """Presses the keys down in order and lets them go in reverse:
        press("control", "q") is Ctrl+Q."""
        for key in keys:
            self._session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (KEYSYMS[key], True)))
        for key in reversed(keys):
            self._session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (KEYSYMS[key], False)))

    # --- clipboard --------------------------------------------------------

    def clipboard_text(self):
        """The clipboard's text, or None when it holds none."""
        try:
            reply, descriptors = self.stack.bus.call_with_unix_fd_list_sync(
                REMOTE_DESKTOP, self.session, SESSION, "SelectionRead", GLib.Variant("(s)", (TEXT,)),
                GLib.VariantType("(h)"), Gio.DBusCallFlags.NONE, 10000, None, None)
        except GLib.Error:
            return None
        descriptor = descriptors.get(reply.unpack()[0])
        chunks = []
        with os.fdopen(descriptor, "rb") as stream:
            while chunk := stream.read(1 << 16):
                chunks.append(chunk)
        return b"".join(chunks).decode("utf-8", "replace")

    # --- screenshots ------------------------------------------------------

    def screenshot(self):
        """The whole screen as an Image (RGB), without the pointer."""
        path = self.stack.root / "screenshot.png"
        done = subprocess.run(["gnome-screenshot", "-f", str(path)], env=self.stack.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=30)
        check(done.returncode == 0 and path.exists(), f"gnome-screenshot failed: {done.stdout.decode().strip()}")
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
        path.unlink()
        width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
        channels, data = pixbuf.get_n_channels(), pixbuf.get_pixels()
        packed = b"".join(data[y * stride:y * stride + width * channels] for y in range(height))
        pixels = bytearray(width * height * 3)
        for channel in range(3):
            pixels[channel::3] = packed[channel::channels]
        return Image(width, height, bytes(pixels))
