"""Driving the X display like a person: pointer, keys, windows, clipboard and
screenshots, through xdotool, xwininfo, xclip, xsetroot and ImageMagick."""

import re
import subprocess
import time


class Failure(Exception):
    """A check of an end-to-end test did not hold."""


def run(*command, check=True):
    """Runs a command and returns its standard output as text."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it gives a true value and returns that value;
    fails with `what` in the message when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- pointer and keys -------------------------------------------------------

def pointer_location():
    fields = dict(part.split(":") for part in run("xdotool", "getmouselocation").split())
    return int(fields["x"]), int(fields["y"])


def move_pointer(x, y):
    # Where the pointer is already, --sync would wait some 16 s for a motion
    # that never comes.
    if pointer_location() != (x, y):
        run("xdotool", "mousemove", "--sync", str(x), str(y))


def click(button=1):
    run("xdotool", "click", str(button))


def click_at(x, y):
    move_pointer(x, y)
    click(1)


def mouse_down(button=1):
    run("xdotool", "mousedown", str(button))


def start_mouse_up(button=1):
    """Starts releasing the button without waiting; returns the process.
    (xdotool click sleeps about 100 ms after the release, which would blur
    any timing taken around it.)"""
    return subprocess.Popen(["xdotool", "mouseup", str(button)])


def press(keys):
    """Presses and releases a key combination such as "alt+shift+c"."""
    run("xdotool", "key", keys)


def set_root_colour(hex_colour):
    run("xsetroot", "-solid", hex_colour)


# --- windows ----------------------------------------------------------------

def visible_windows_named(title):
    out = run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$", check=False)
    return [int(line) for line in out.split()]


def viewable_top_level_windows():
    """Ids of the root's children that are mapped and viewable."""
    tree = run("xwininfo", "-root", "-children")
    viewable = set()
    for window in re.findall(r"^\s+(0x[0-9a-fA-F]+)\s", tree, re.M):
        info = run("xwininfo", "-id", window, check=False)
        if "Map State: IsViewable" in info:
            viewable.add(int(window, 16))
    return viewable


def window_pid(window):
    """The process that owns a window, from its _NET_WM_PID, or None."""
    out = run("xprop", "-id", str(window), "_NET_WM_PID", check=False)
    match = re.search(r"=\s*(\d+)", out)
    return int(match.group(1)) if match else None


def window_geometry(window):
    """(x, y, width, height) of a window on the screen."""
    info = run("xwininfo", "-id", str(window))
    fields = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        match = re.search(rf"{key}:\s+(-?\d+)", info)
        check(match is not None, f"xwininfo shows no {key} for window {window}")
        fields[key] = int(match.group(1))
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"], fields["Height"])


# --- clipboard --------------------------------------------------------------

def clipboard_text():
    """The CLIPBOARD selection as text, or None when nobody owns it."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=10)
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8", "replace")


class ClipboardOwner:
    """Puts a known text on the clipboard through an xclip process that
    serves it until another program takes the selection over."""

    def __init__(self, text):
        self.process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.process.stdin.write(text.encode())
        self.process.stdin.close()
        wait_until(lambda: clipboard_text() == text, 10, f"the clipboard to hold {text!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)


# --- screenshots ------------------------------------------------------------

class Image:
    """An RGB screenshot, read from ImageMagick's binary PPM output."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    @classmethod
    def capture(cls, window="root"):
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout
        return cls.from_ppm(data)

    @classmethod
    def from_ppm(cls, data):
        fields = []
        position = 0
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            if data[position:position + 1] == b"#":
                position = data.index(b"\n", position)
                continue
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        check(fields[0] == b"P6" and fields[3] == b"255", f"unexpected screenshot header {fields!r}")
        width, height = int(fields[1]), int(fields[2])
        pixels = data[position + 1:position + 1 + width * height * 3]
        check(len(pixels) == width * height * 3, "the screenshot is shorter than its header says")
        return cls(width, height, pixels)

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def crop(self, x, y, width, height):
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + width, self.width), min(y + height, self.height)
        rows = [self.pixels[(row * self.width + x0) * 3:(row * self.width + x1) * 3] for row in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def count(self, colour, tolerance=2):
        """How many pixels lie within `tolerance` of `colour` on each channel."""
        found = 0
        for x, y, pixel in self.each():
            if close(pixel, colour, tolerance):
                found += 1
        return found

    def each(self):
        data = self.pixels
        for y in range(self.height):
            base = y * self.width * 3
            for x in range(self.width):
                offset = base + x * 3
                yield x, y, (data[offset], data[offset + 1], data[offset + 2])


def close(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def hex_to_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def save_screenshot(path, window="root"):
    run("import", "-window", str(window), str(path))
