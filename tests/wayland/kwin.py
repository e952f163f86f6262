"""Driving the KWin desktop of a Stack like a person, and looking at it:
pointer and keys through zivq-fake-input, windows through a KWin script,
screenshots through org.kde.KWin.ScreenShot2, the clipboard through wl-paste
and wl-copy, D-Bus traffic through dbus-monitor."""

import configparser
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

from gi.repository import Gio, GLib

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from desktop import Failure, Image, check, wait_until  # noqa: E402

COLOUR_SCHEMES = Path("/usr/share/color-schemes")
# QImage formats KWin hands out: 4 RGB32, 5 ARGB32, 6 ARGB32 premultiplied
# (bytes B, G, R, A in memory); 16-18 the RGBX/RGBA 8888 ones (R, G, B, A).
BGRA_FORMATS = {4, 5, 6}
RGBA_FORMATS = {16, 17, 18}
REPORT_INTERFACE = "app.zivq.Test.KWinScript"
REPORT_PATH = "/app/zivq/Test/KWinScript"
REPORT_XML = f"""<node><interface name="{REPORT_INTERFACE}">
<method name="Report"><arg type="s" direction="in"/></method></interface></node>"""


class Desktop:
    """The desktop of `stack`; `fake_input` is the zivq-fake-input binary."""

    def __init__(self, stack, fake_input):
        self.stack = stack
        self.fake_input = str(fake_input)
        self.reports = []
        self.script_count = 0
        self.registration = None

    # --- pointer and keys -------------------------------------------------

    def inject(self, *commands):
        """Runs zivq-fake-input with `commands` (see tests/wayland/fake_input.c);
        returns once KWin has handled them."""
        check(Path(self.fake_input).is_file(), f"{self.fake_input} does not exist; build the target zivq-fake-input")
        done = subprocess.run([self.fake_input, *map(str, commands)], env=self.stack.environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        if done.returncode != 0:
            raise Failure(f"zivq-fake-input {' '.join(map(str, commands))} failed: {done.stderr.strip()}")

    def move_pointer(self, x, y):
        self.inject("move", x, y)

    def click(self, button="left"):
        self.inject("click", button)

    def click_at(self, x, y, button="left"):
        self.inject("move", x, y, "click", button)

    def press(self, keys):
        """Presses and releases a combination such as "alt+shift+c"."""
        self.inject("key", keys)

    # --- windows ----------------------------------------------------------

    def run_script(self, body, timeout=10):
        """Runs JavaScript in KWin's scripting engine; `body` calls
        report(value) once, and the value comes back here (through JSON)."""
        if self.registration is None:
            node = Gio.DBusNodeInfo.new_for_xml(REPORT_XML)
            self.registration = self.stack.bus.register_object(REPORT_PATH, node.interfaces[0], self._on_report)
        self.script_count += 1
        name = f"zivq-test-{os.getpid()}-{self.script_count}"
        source = (f"function report(value) {{ callDBus({json.dumps(self.stack.bus.get_unique_name())}, "
                  f"{json.dumps(REPORT_PATH)}, {json.dumps(REPORT_INTERFACE)}, \"Report\", "
                  f"JSON.stringify(value)); }}\n{body}\n")
        with tempfile.NamedTemporaryFile("w", suffix=".js", dir=self.stack.root, delete=False) as script:
            script.write(source)
        del self.reports[:]
        try:
            number = self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                GLib.Variant("(ss)", (script.name, name)), "(i)")[0]
            check(number >= 0, f"KWin did not load the script {script.name}")
            self._call("org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run", None, None)
            deadline = time.monotonic() + timeout
            context = GLib.MainContext.default()
            while not self.reports:
                check(time.monotonic() < deadline, f"KWin's script did not report within {timeout} s")
                context.iteration(False)
                time.sleep(0.002)
        finally:
            self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                       GLib.Variant("(s)", (name,)), "(b)")
            os.unlink(script.name)
        return json.loads(self.reports[0])

    def _on_report(self, connection, sender, path, interface, method, parameters, invocation):
        self.reports.append(parameters.unpack()[0])
        invocation.return_value(None)

    def _call(self, name, path, interface, method, parameters, reply_type):
        reply = self.stack.bus.call_sync(name, path, interface, method, parameters,
                                         GLib.VariantType(reply_type) if reply_type else None,
                                         Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def windows(self):
        """The windows KWin manages: dicts with caption, pid, resource_class,
        x, y, width, height (frame geometry), active, and client: the box
        (x, y, width, height) of a Wayland window's own surface within the
        frame, without the title bar KWin draws for it and without the
        shadows a client draws around itself."""
        return self.run_script("""
            var found = [];
            var clients = workspace.clientList();
            for (var i = 0; i < clients.length; ++i) {
                var c = clients[i], g = c.frameGeometry, b = c.bufferGeometry;
                var left = Math.max(g.x, b.x), top = Math.max(g.y, b.y);
                var right = Math.min(g.x + g.width, b.x + b.width), bottom = Math.min(g.y + g.height, b.y + b.height);
                found.push({caption: c.caption, pid: c.pid, resource_class: String(c.resourceClass),
                            x: g.x, y: g.y, width: g.width, height: g.height, active: c.active,
                            client: {x: Math.round(left), y: Math.round(top), width: Math.round(right - left),
                                     height: Math.round(bottom - top)}});
            }
            report(found);
        """)

    def move_window(self, pid, x, y):
        """Moves the window of process `pid` so that its frame starts at x, y."""
        moved = self.run_script(f"""
            var clients = workspace.clientList(), moved = false;
            for (var i = 0; i < clients.length; ++i) {{
                var c = clients[i];
                if (c.pid === {int(pid)}) {{
                    var g = c.frameGeometry;
                    c.frameGeometry = {{x: {int(x)}, y: {int(y)}, width: g.width, height: g.height}};
                    moved = true;
                }}
            }}
            report(moved);
        """)
        check(moved, f"KWin shows no window of process {pid} to move")

    def remove_decoration(self, pid):
        """Takes the title bar and borders KWin draws off the windows of
        process `pid`, as a window's menu does with "No titlebar and frame"."""
        self.run_script(f"""
            var clients = workspace.clientList();
            for (var i = 0; i < clients.length; ++i) {{
                if (clients[i].pid === {int(pid)}) {{
                    clients[i].noBorder = true;
                }}
            }}
            report(null);
        """)

    def activate_window(self, pid):
        """Gives the window of process `pid` the keyboard focus, as a click on
        its title bar would."""
        activated = self.run_script(f"""
            var clients = workspace.clientList(), found = false;
            for (var i = 0; i < clients.length; ++i) {{
                if (clients[i].pid === {int(pid)}) {{
                    workspace.activeClient = clients[i];
                    found = workspace.activeClient === clients[i];
                }}
            }}
            report(found);
        """)
        check(activated, f"KWin did not activate a window of process {pid}")

    def active_pid(self):
        """The process whose window has the keyboard focus, or None."""
        return next((window["pid"] for window in self.windows() if window["active"]), None)

    def wait_for_window(self, pid, timeout=30, what=None):
        def shown():
            return next((window for window in self.windows() if window["pid"] == pid), None)

        return wait_until(shown, timeout, what or f"a window of process {pid}", interval=0.05)

    # --- global shortcuts -------------------------------------------------

    def shortcut_settings(self):
        """The desktop's global shortcut settings as KDE keeps them
        (kglobalshortcutsrc): {component: {action: [key combinations]}}."""
        path = self.stack.home / ".config" / "kglobalshortcutsrc"
        settings, component = {}, None
        for line in (path.read_text() if path.exists() else "").splitlines():
            if line.startswith("[") and line.endswith("]"):
                component = settings.setdefault(line[1:-1], {})
            elif component is not None and "=" in line and not line.startswith("_k_"):
                action, value = line.split("=", 1)
                # active keys (tab-separated, written as \t), default keys, name
                active = value.split(",")[0]
                component[action] = [keys for keys in active.split("\\t") if keys and keys != "none"]
        return settings

    def actions_on(self, keys):
        """(component, action) of every action the settings give `keys`,
        e.g. "Alt+Shift+C"."""
        return [(component, action) for component, actions in self.shortcut_settings().items()
                for action, bound in actions.items() if keys in bound]

    def remove_shortcut_keys(self, component, action):
        """Takes every key combination away from an action, as a person does
        in the desktop's shortcut settings (which go through kglobalaccel)."""
        self._call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
                   GLib.Variant("(asai)", ([component, action, "", ""], [])), None)

    # --- appearance -------------------------------------------------------

    def choose_colour_scheme(self, name):
        """Applies the installed colour scheme `name` ("BreezeDark",
        "BreezeLight") as Plasma's settings do: its colour groups copied into
        kdeglobals, then the signals that tell KDE programs (the KDE portal
        backend among them) to read it again. The backend takes dark or light
        from [Colors:Window] BackgroundNormal, through plasma-integration."""
        source = COLOUR_SCHEMES / f"{name}.colors"
        check(source.is_file(), f"{source} is missing (kde-style-breeze has it; scripts/install-deps.sh test installs it)")
        scheme = read_kconfig(source)
        path = self.stack.home / ".config" / "kdeglobals"
        settings = read_kconfig(path)
        changed = {}
        for group in scheme.sections():
            if group == "General":  # the scheme's own name and sort order
                continue
            if not settings.has_section(group):
                settings.add_section(group)
            settings[group].update(scheme[group])
            changed[group] = list(scheme[group])
        if not settings.has_section("General"):
            settings.add_section("General")
        settings["General"]["ColorScheme"] = name
        changed.setdefault("General", []).append("ColorScheme")
        with open(path, "w") as file:
            settings.write(file, space_around_delimiters=False)
        keys = {group: [key.encode() for key in names] for group, names in changed.items()}
        self.stack.bus.emit_signal(None, "/kdeglobals", "org.kde.kconfig.notify", "ConfigChanged",
                                   GLib.Variant("(a{saay})", (keys,)))
        # 0, 0: the palette changed.
        self.stack.bus.emit_signal(None, "/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange",
                                   GLib.Variant("(ii)", (0, 0)))
        self.stack.bus.flush_sync(None)

    def portal_colour_scheme(self):
        """What the Settings portal answers for org.freedesktop.appearance
        color-scheme: 0 no preference, 1 dark, 2 light."""
        value = self._call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           GLib.Variant("(ss)", ("org.freedesktop.appearance", "color-scheme")), "(v)")[0]
        while isinstance(value, GLib.Variant):
            value = value.unpack()
        return value

    # --- screenshots ------------------------------------------------------

    def screenshot(self):
        """The whole workspace as an Image (RGB), without the pointer."""
        read_end, write_end = os.pipe()
        try:
            descriptors = Gio.UnixFDList.new()
            index = descriptors.append(write_end)
            os.close(write_end)
            write_end = None
            reply, _ = self.stack.bus.call_with_unix_fd_list_sync(
                "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, index)), GLib.VariantType("(a{sv})"),
                Gio.DBusCallFlags.NONE, 10000, descriptors, None)
            # Our copy of the write end must go, or the read below never ends.
            del descriptors
            results = reply.unpack()[0]
            chunks = []
            while True:
                chunk = os.read(read_end, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        return raw_to_image(results, b"".join(chunks))

    def save_screenshot(self, path):
        image = self.screenshot()
        save_png(image, path)
        return image

    # --- clipboard --------------------------------------------------------

    def clipboard_text(self, mime_type=None):
        """The clipboard as text, or None when it holds nothing; asked for
        `mime_type` where given, else for the text type wl-paste prefers."""
        done = subprocess.run(["wl-paste", "--no-newline", *(["--type", mime_type] if mime_type else [])],
                              env=self.stack.environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=10)
        if done.returncode != 0:
            return None
        return done.stdout.decode("utf-8", "replace")

    def clipboard_types(self):
        """The types the clipboard's owner offers."""
        done = subprocess.run(["wl-paste", "--list-types"], env=self.stack.environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        return done.stdout.decode("utf-8", "replace").split() if done.returncode == 0 else []


class ClipboardOwner:
    """Puts a known text on the clipboard through a wl-copy process that
    serves it until another client takes the clipboard over."""

    def __init__(self, desktop, text):
        self.process = subprocess.Popen(["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", text],
                                        env=desktop.stack.environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: desktop.clipboard_text() == text, 10, f"the clipboard to hold {text!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)


class BusMonitor:
    """dbus-monitor on the stack's bus, written to `path`; `text()` is what
    it has seen so far."""

    def __init__(self, stack, path, rules=()):
        self.path = Path(path)
        self.output = open(self.path, "wb")
        self.process = subprocess.Popen(["dbus-monitor", "--session", *rules], env=stack.environment(),
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        # dbus-monitor names itself once it listens.
        wait_until(lambda: "NameAcquired" in self.text() or "NameLost" in self.text() or self.process.poll() is not None,
                   10, "dbus-monitor to listen")
        check(self.process.poll() is None, f"dbus-monitor ended: {self.text()}")

    def text(self):
        return self.path.read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.output.close()


def read_kconfig(path):
    """A KDE configuration file as a ConfigParser, keys as they are written;
    empty when there is no such file."""
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path)
    return parser


def raw_to_image(results, data):
    check(results.get("type") == "raw", f"KWin's screenshot is of type {results.get('type')!r}, not raw")
    width, height, stride, form = (results[key] for key in ("width", "height", "stride", "format"))
    check(len(data) >= stride * height, f"KWin's screenshot has {len(data)} bytes, {stride * height} expected")
    if stride != width * 4:
        data = b"".join(data[row * stride:row * stride + width * 4] for row in range(height))
    else:
        data = data[:stride * height]
    pixels = bytearray(width * height * 3)
    if form in BGRA_FORMATS:
        pixels[0::3], pixels[1::3], pixels[2::3] = data[2::4], data[1::4], data[0::4]
    elif form in RGBA_FORMATS:
        pixels[0::3], pixels[1::3], pixels[2::3] = data[0::4], data[1::4], data[2::4]
    else:
        raise Failure(f"KWin's screenshot has the unexpected image format {form}")
    return Image(width, height, bytes(pixels))


def save_png(image, path):
    """Writes an Image as an 8-bit RGB PNG."""
    row_bytes = image.width * 3
    rows = b"".join(b"\0" + image.pixels[y * row_bytes:(y + 1) * row_bytes] for y in range(image.height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                           + chunk(b"IEND", b""))
