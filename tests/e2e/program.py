"""One start of the real program in a home folder of its own, with its
standard error captured, and what the tests read back from it."""

import json
import os
import re
import subprocess
import time
from pathlib import Path

import desktop
from desktop import Failure, check, wait_until

TITLE = "Color ZIVQ"
BUNDLE_ID = "app.zivq.colorzivq"
# The accent colour of the page's filled buttons, in its light and dark scheme.
ACCENTS = [(0x5B, 0x4B, 0xFF), (0x82, 0x75, 0xFF)]
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def state_file(home):
    return Path(home) / ".local" / "share" / BUNDLE_ID / "state.json"


def read_state(home):
    """The state file as parsed JSON, or None while it does not exist."""
    path = state_file(home)
    if not path.is_file():
        return None
    return json.loads(path.read_text())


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
    """The program started once with HOME set to `home`."""

    def __init__(self, binary, home, environment=None):
        self.binary = str(binary)
        self.home = Path(home)
        self.home.mkdir(parents=True, exist_ok=True)
        self.stderr_path = self.home / "stderr.txt"
        self.extra_environment = environment or {}
        self.process = None
        self.window = None
        self.started_at = None
        self.mapped_after = None

    def start(self):
        check(Path(self.binary).is_file(), f"{self.binary} does not exist")
        environment = dict(os.environ)
        environment["HOME"] = str(self.home)
        # The data, config and cache folders follow HOME.
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            environment.pop(name, None)
        environment.update(self.extra_environment)
        self.started_at = time.monotonic()
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen([self.binary], env=environment, cwd=self.home,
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
        """Waits until the page has drawn its pick button into the window."""

        def drawn():
            self.fail_if_ended("while waiting for the page")
            image = self.window_image()
            return any(image.count(accent) > 1000 for accent in ACCENTS)

        wait_until(drawn, timeout, "the page to draw its pick button", interval=0.2)

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def pointer_over_window(self):
        x, y, width, height = self.geometry()
        # The middle of the history list: no control sits there while it is empty.
        desktop.move_pointer(x + width // 2, y + height // 2)

    def quit_with_ctrl_q(self, timeout=15):
        """Sends Ctrl+Q to the window and returns the exit status."""
        self.fail_if_ended("before Ctrl+Q")
        self.pointer_over_window()
        desktop.press("ctrl+q")
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after Ctrl+Q") from None

    def stop(self):
        """Ends the process if it still runs (after a failed test)."""
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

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


def footer_controls(image):
    """Bounding boxes (x0, y0, x1, y1) of the groups of drawn pixels in the
    page's footer, left to right. The footer is found from the bottom-left
    corner upwards: the rows of the footer's own background colour."""
    panel = image.pixel(2, image.height - 2)
    top = image.height - 2
    while top > 0 and desktop.close(image.pixel(2, top - 1), panel, 3):
        top -= 1
    footer = image.crop(0, top, image.width, image.height - top)
    columns = {}
    for x, y, pixel in footer.each():
        if not desktop.close(pixel, panel, 24):
            low, high = columns.get(x, (y, y))
            columns[x] = (min(low, y), max(high, y))
    groups = []
    for x in sorted(columns):
        low, high = columns[x]
        # Words of one control sit a few pixels apart; controls at least 12.
        if groups and x - groups[-1][2] <= 8:
            group = groups[-1]
            groups[-1] = [group[0], min(group[1], low), x, max(group[3], high)]
        else:
            groups.append([x, low, x, high])
    return [(x0, y0 + top, x1, y1 + top) for x0, y0, x1, y1 in groups]


def rightmost_footer_control(program):
    """The screen position of the middle of the footer's rightmost control:
    "Sign in" while signed out, "Sign out" while signed in."""
    x, y, width, height = program.geometry()
    image = program.window_image()
    groups = footer_controls(image)
    check(groups, "the page's footer shows nothing")
    x0, y0, x1, y1 = groups[-1]
    return x + (x0 + x1) // 2, y + (y0 + y1) // 2, image.crop(x0, y0, x1 - x0 + 1, y1 - y0 + 1)
