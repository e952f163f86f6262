"""One start of the real program in a home folder of its own, with its
standard error captured, and what the tests read back from it."""

import difflib
import json
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import desktop
from desktop import Failure, check, hex_to_rgb, wait_until

TITLE = "Color ZIVQ"
BUNDLE_ID = "app.zivq.colorzivq"
# The accent colour of the page's filled buttons, in its light and dark scheme.
ACCENTS = [(0x5B, 0x4B, 0xFF), (0x82, 0x75, 0xFF)]
STYLE_SHEETS = Path(__file__).resolve().parent.parent.parent / "page" / "assets"
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def state_file(home):
    return Path(home) / ".local" / "share" / BUNDLE_ID / "state.json"


def read_state(home):
    """The state file as parsed JSON, or None while it does not exist or
    is not JSON, or nests too deep for Python's reader (the tests check the
    file's exact text separately)."""
    path = state_file(home)
    if not path.is_file():
        return None
    try:
        return json.loads(path.read_text())
    except (ValueError, RecursionError):
        return None


def entry_layout(entry):
    """The lines one history entry takes in the state file (indented as an
    element of "history")."""
    color = entry["color"]
    return [
        "    {",
        f'      "id": {entry["id"]},',
        '      "color": {',
        f'        "r": {color["r"]},',
        f'        "g": {color["g"]},',
        f'        "b": {color["b"]}',
        "      },",
        f'      "picked_at": {entry["picked_at"]},',
        f'      "uid": {json.dumps(entry["uid"])},',
        f'      "synced": {"true" if entry["synced"] else "false"}',
        "    }",
    ]


def state_layout(state):
    """The exact text the program writes for `state`: two-space indentation,
    keys in their fixed order, no newline at the end."""
    lines = ["{", f'  "format": {json.dumps(state["format"])},']
    if state["history"]:
        lines.append('  "history": [')
        for index, entry in enumerate(state["history"]):
            body = entry_layout(entry)
            if index + 1 < len(state["history"]):
                body[-1] += ","
            lines.extend(body)
        lines.append("  ],")
    else:
        lines.append('  "history": [],')
    lines.append(f'  "next_id": {state["next_id"]}')
    lines.append("}")
    return "\n".join(lines)


def write_state(home, state):
    path = state_file(home)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(state_layout(state))


class Program:
    """The program started once with HOME set to `home`; `prefix` is a
    command that runs it (as another user, say), `unset` names variables of
    the test's environment that it does not get."""

    def __init__(self, binary, home, environment=None, prefix=(), unset=()):
        self.binary = str(binary)
        self.home = Path(home)
        self.home.mkdir(parents=True, exist_ok=True)
        self.stderr_path = self.home / "stderr.txt"
        self.extra_environment = environment or {}
        self.prefix = list(prefix)
        self.unset = list(unset)
        self.process = None
        self.window = None
        self.started_at = None
        self.mapped_after = None

    def start(self):
        check(Path(self.binary).is_file(), f"{self.binary} does not exist")
        environment = dict(os.environ)
        environment["HOME"] = str(self.home)
        # The data, config and cache folders follow HOME.
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", *self.unset):
            environment.pop(name, None)
        environment.update(self.extra_environment)
        self.started_at = time.monotonic()
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen(self.prefix + [self.binary], env=environment, cwd=self.home,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=stderr)
        return self

    def wait_for_window(self, timeout=30):
        """Waits until the window is mapped; keeps its id and how long it took."""

        def mapped():
            self.fail_if_ended("while waiting for its window")
            windows = desktop.visible_windows_named(TITLE)
            return windows[0] if windows else None

        self.window = wait_until(mapped, timeout, "the program's window to be mapped", interval=0.01)
        self.mapped_after = time.monotonic() - self.started_at
        return self.window

    def fail_if_ended(self, when):
        if self.process.poll() is not None:
            raise Failure(f"the program ended {when} with status {self.process.returncode}; "
                          f"standard error: {self.stderr_text()!r}")

    def geometry(self):
        return desktop.window_geometry(self.window)

    def window_image(self):
        x, y, width, height = self.geometry()
        return desktop.Image.capture("root").crop(x, y, width, height)

    def wait_for_page(self, timeout=30):
        """Waits until the page has drawn its pick button into the window;
        returns the seconds since the start (each look takes about 0.2 s)."""

        def drawn():
            self.fail_if_ended("while waiting for the page")
            image = self.window_image()
            return any(image.count(accent) > 1000 for accent in ACCENTS)

        wait_until(drawn, timeout, "the page to draw its pick button", interval=0.01)
        return time.monotonic() - self.started_at

    def wait_for_view(self, timeout=30):
        """Waits until the page shows the program's view: its footer stays
        empty until the page has the view, which the program answers only
        once setup is done. An X11 key grab's outcome is in that view; a
        desktop portal may confirm the shortcut later, in a view that follows."""

        def shown():
            self.fail_if_ended("while waiting for the page to show the view")
            return footer_controls(self.window_image())

        wait_until(shown, timeout, "the page to show the account panel of the view", interval=0.05)

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def stderr_faults(self):
        """Lines of standard error that report a failure of the program: its
        own "could not ..." lines and GLib's criticals in its own process,
        which mark misuse of GTK or GLib. (WebKit's helper processes write to
        the same standard error and may warn, e.g. about a missing
        accessibility bus; that is no fault of the program.)"""
        own_critical = f"({Path(self.binary).name}:"
        return [line for line in self.stderr_text().splitlines()
                if line.startswith("could not ") or (line.startswith(own_critical) and "-CRITICAL **" in line)]

    def pointer_over_window(self):
        x, y, width, height = self.geometry()
        # The middle of the history list: no control sits there while it is empty.
        desktop.move_pointer(x + width // 2, y + height // 2)

    def quit_with_ctrl_q(self, timeout=15):
        """Sends Ctrl+Q to the window and returns the exit status."""
        self.fail_if_ended("before Ctrl+Q")
        self.pointer_over_window()
        desktop.press("ctrl+q")
        return self.wait_for_end("Ctrl+Q", timeout)

    def end_with_signal(self, number, timeout=15):
        """Sends the signal `number` and returns the exit status."""
        self.process.send_signal(number)
        return self.wait_for_end(signal.Signals(number).name, timeout)

    def wait_for_end(self, after, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after {after}") from None

    def stop(self):
        """Ends the process if it still runs (after a failed test)."""
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def mapped_files(self):
        """The names of the files the program's own process has mapped."""
        maps = Path(f"/proc/{self.process.pid}/maps").read_text()
        return {Path(line.split()[5]).name for line in maps.splitlines() if len(line.split()) >= 6}

    # --- measurements -------------------------------------------------------

    def memory(self):
        """PSS and RSS in KiB of the program and of its WebKit processes:
        a list of (name, pid, pss, rss)."""
        rows = []
        for pid in [self.process.pid] + descendants(self.process.pid):
            name = process_name(pid)
            if pid != self.process.pid and not name.startswith(("WebKitWebProces", "WebKitNetworkPr")):
                continue
            rollup = read_rollup(pid)
            if rollup:
                rows.append((name, pid, rollup.get("Pss", 0), rollup.get("Rss", 0)))
        return rows


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def parent_of(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The name in parentheses may hold spaces; the fields after it do not.
    return int(stat[stat.rindex(")") + 2:].split()[1])


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            parent = parent_of(int(entry.name))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def read_rollup(pid):
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        match = re.match(r"^(\w+):\s+(\d+) kB", line)
        if match:
            values[match.group(1)] = int(match.group(2))
    return values


def drawn_columns(image, background, max_gap, tolerance=24):
    """Boxes (x0, y0, x1, y1) around groups of columns that hold pixels
    unlike `background` (by more than `tolerance` on a channel), left to
    right; groups less than `max_gap` + 1 columns apart are one."""
    columns = {}
    for x, y, pixel in image.each():
        if not desktop.close(pixel, background, tolerance):
            low, high = columns.get(x, (y, y))
            columns[x] = (min(low, y), max(high, y))
    groups = []
    for x in sorted(columns):
        low, high = columns[x]
        if groups and x - groups[-1][2] <= max_gap:
            group = groups[-1]
            groups[-1] = [group[0], min(group[1], low), x, max(group[3], high)]
        else:
            groups.append([x, low, x, high])
    return [tuple(group) for group in groups]


def drawn_rows(image, background):
    """(top, bottom) of each run of rows that hold pixels unlike `background`."""
    runs = []
    for y in range(image.height):
        if any(not desktop.close(image.pixel(x, y), background, 24) for x in range(image.width)):
            if runs and runs[-1][1] == y - 1:
                runs[-1][1] = y
            else:
                runs.append([y, y])
    return [tuple(run) for run in runs]


def panel_edge(image, y, step):
    """The last row from `y` in direction `step` that has the colour of row
    `y` at the left edge: panels end at a border line of another colour."""
    panel = image.pixel(2, y)
    while 0 <= y + step < image.height and desktop.close(image.pixel(2, y + step), panel, 3):
        y += step
    return y


def footer_controls(image):
    """Boxes of the groups of drawn pixels in the page's footer, left to
    right. Words of one control lie a few pixels apart, controls at least 12."""
    top = panel_edge(image, image.height - 2, -1)
    footer = image.crop(0, top, image.width, image.height - top)
    groups = drawn_columns(footer, footer.pixel(2, footer.height - 2), 8)
    return [(x0, y0 + top, x1, y1 + top) for x0, y0, x1, y1 in groups]


def header_rows(image):
    """The page's header (an image), its background colour and the runs of
    rows that hold drawn pixels: first the pick button, last the format row,
    and between them the shortcut warning when it is shown."""
    bottom = panel_edge(image, 2, 1)
    header = image.crop(0, 0, image.width, bottom + 1)
    background = header.pixel(2, 2)
    rows = drawn_rows(header, background)
    check(len(rows) >= 2, "the page's header shows no pick button and format row")
    return header, background, rows


def header_background(program):
    return header_rows(program.window_image())[1]


def header_colours():
    """The header's background in the page's light and in its dark style, as
    its style sheet gives them (--panel at the root, then in the block for
    prefers-color-scheme: dark)."""
    text = "".join(sheet.read_text() for sheet in sorted(STYLE_SHEETS.glob("*.css")))
    light, dark = (re.search(r"--panel:\s*(#[0-9a-fA-F]{3,6})", part).group(1)
                   for part in text.split("@media (prefers-color-scheme: dark)", 1))
    return tuple(hex_to_rgb(expand(colour)) for colour in (light, dark))


def expand(colour):
    """#abc as #aabbcc."""
    return "#" + "".join(c * 2 for c in colour[1:]) if len(colour) == 4 else colour


def mean_luminance(image):
    """The image's mean luma (0 black to 255 white, Rec. 601 weights)."""
    pixels = image.pixels
    count = max(len(pixels) // 3, 1)
    return (0.299 * sum(pixels[0::3]) + 0.587 * sum(pixels[1::3]) + 0.114 * sum(pixels[2::3])) / count


def shortcut_warning_shown(image):
    """Whether the page shows its warning that the keyboard shortcut does not
    work: lines of text between the pick button and the format row."""
    return len(header_rows(image)[2]) > 2


# What the warning says: true whatever keeps the shortcut from working (no
# global shortcut service, no key in the desktop's settings, a portal that has
# not answered yet, another program holding the key), naming the ways left.
WARNING_TEXT = ("The keyboard shortcut is not available right now; pick with the button above, or from the "
                "tray icon's menu where the desktop shows one.")


def shortcut_warning_text(image):
    """The shortcut warning's text as drawn, read back by OCR (tesseract)
    from the rows between the pick button and the format row, enlarged."""
    header, _, rows = header_rows(image)
    check(len(rows) > 2, "the page shows no shortcut warning")
    top, bottom = rows[1][0] - 4, rows[-2][1] + 4
    warning = header.crop(0, top, header.width, bottom - top + 1)
    ppm = b"P6 %d %d 255\n" % (warning.width, warning.height) + warning.pixels
    enlarged = subprocess.run(["convert", "ppm:-", "-resize", "400%", "png:-"], input=ppm,
                              stdout=subprocess.PIPE, check=True).stdout
    text = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "6"], input=enlarged,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return " ".join(text.decode("utf-8", "replace").split())


def check_shortcut_warning_text(image, what):
    """Checks that the warning reads WARNING_TEXT, allowing for OCR's slips
    of a letter here and there."""
    text = shortcut_warning_text(image)
    likeness = difflib.SequenceMatcher(None, text.lower(), WARNING_TEXT.lower()).ratio()
    check(likeness > 0.9, f"{what}: the warning reads {text!r} ({likeness:.2f} alike), not {WARNING_TEXT!r}")


def header_controls(image):
    """The pick button's box and the boxes of the format row ("Copy as",
    HEX, RGB, HSL), from the page's header."""
    header, background, rows = header_rows(image)
    (button_top, button_bottom), (row_top, row_bottom) = rows[0], rows[-1]
    button = drawn_columns(header.crop(0, button_top, header.width, button_bottom - button_top + 1), background, 8)
    # Only text and filled buttons count here, not the faint outlines of
    # the format buttons, which stand just 6 pixels apart.
    row = drawn_columns(header.crop(0, row_top, header.width, row_bottom - row_top + 1), background, 8, 80)
    check(len(button) == 1 and len(row) >= 4, f"unexpected header layout: {button} {row}")
    x0, _, x1, _ = button[0]
    return (x0, button_top, x1, button_bottom), [(x0, y0 + row_top, x1, y1 + row_top) for x0, y0, x1, y1 in row]


def filled_with_accent(image):
    """Whether more than half of the image has the page's accent colour, as a
    filled button has."""
    return any(image.count(accent) > image.width * image.height // 2 for accent in ACCENTS)


def crop_box(image, box):
    x0, y0, x1, y1 = box
    return image.crop(x0, y0, x1 - x0 + 1, y1 - y0 + 1)


def chosen_format(image):
    """The format whose button in the header is filled ("hex", "rgb" or
    "hsl"), or None when not exactly one is."""
    _, format_row = header_controls(image)
    filled = [name for name, box in zip(("hex", "rgb", "hsl"), format_row[-3:])
              if filled_with_accent(crop_box(image, box))]
    return filled[0] if len(filled) == 1 else None


def clear_all_link(image):
    """The box of "Clear all", the rightmost control of the first drawn row
    below the header (the history's heading row), or None when that row holds
    only the heading."""
    top = panel_edge(image, 2, 1) + 1
    below = image.crop(0, top, image.width, image.height - top)
    background = below.pixel(2, 2)
    rows = drawn_rows(below, background)
    check(rows, "the page shows nothing below its header")
    row_top, row_bottom = rows[0]
    groups = drawn_columns(below.crop(0, row_top, below.width, row_bottom - row_top + 1), background, 8)
    if len(groups) < 2:
        return None
    x0, y0, x1, y1 = groups[-1]
    return x0, y0 + row_top + top, x1, y1 + row_top + top


def middle(program, box):
    """The screen position of the middle of a box in the window's image."""
    x, y, _, _ = program.geometry()
    x0, y0, x1, y1 = box
    return x + (x0 + x1) // 2, y + (y0 + y1) // 2


def rightmost_footer_control(program):
    """The screen position of the middle of the footer's rightmost control
    ("Sign in" while signed out, "Sign out" while signed in) and its image."""
    image = program.window_image()
    groups = footer_controls(image)
    check(groups, "the page's footer shows nothing")
    return (*middle(program, groups[-1]), crop_box(image, groups[-1]))
