"""Pick latency of the real program: from the release of the mouse button in
the X11 loupe to the code on the clipboard, inside a desktop session
(scripts/desktop-session.sh: Xvfb, D-Bus session, unlocked keyring), quiet and
under a load this script makes (stress-ng: busy CPU workers and disk writers
on the file system of the program's home).

Each pick: the screen is filled with a new colour, Alt+Shift+C (XTest) opens
the loupe, the pointer moves onto the screen and the button goes down; the
clock starts right before the release is sent. Two marks, both events rather
than polls: "owner", the program takes the CLIPBOARD selection (XFixes), and
"readable", the code arrives from the program in answer to a request made at
once after that (what a paste gets). The program starts with a full history
(200 entries), so every pick saves a whole state file.

With --with-upload the program is signed in: the stand-in sign-in service and
cloud API (zivq-stand-ins) run on loopback ports that the programs were built
against, a refresh token they accept is in the password store at every start,
and all 200 entries wait to be saved online. So every start uploads the whole
history and every pick starts an upload of its own, on the program's worker
threads beside the pick; the table counts the uploads the cloud API received.

Two programs A and B (or one with two environments) are compared side by side:
blocks of picks alternate between them, each block in a fresh start with a
fresh home. Prints a markdown table of median, p90 and max per program and
load, and writes it to --out (raw numbers beside it as .json).
"""

import argparse
import ctypes
import datetime
import json
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# --- Xlib through ctypes -------------------------------------------------------

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xfixes = ctypes.CDLL("libXfixes.so.3")

x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name, args in {
    "XDefaultRootWindow": [ctypes.c_void_p], "XConnectionNumber": [ctypes.c_void_p],
    "XPending": [ctypes.c_void_p], "XFlush": [ctypes.c_void_p], "XSync": [ctypes.c_void_p, ctypes.c_int],
    "XNextEvent": [ctypes.c_void_p, ctypes.c_void_p], "XInternAtom": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int],
    "XKeysymToKeycode": [ctypes.c_void_p, ctypes.c_ulong], "XStringToKeysym": [ctypes.c_char_p],
    "XSelectInput": [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long],
    "XCreateSimpleWindow": [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3
    + [ctypes.c_ulong] * 2,
    "XConvertSelection": [ctypes.c_void_p] + [ctypes.c_ulong] * 4 + [ctypes.c_ulong],
    "XGetWindowProperty": [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                           ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)],
    "XFree": [ctypes.c_void_p], "XCloseDisplay": [ctypes.c_void_p],
}.items():
    getattr(x11, name).argtypes = args
for name in ("XDefaultRootWindow", "XInternAtom", "XStringToKeysym", "XCreateSimpleWindow"):
    getattr(x11, name).restype = ctypes.c_ulong
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xfixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]

MAP_NOTIFY, DESTROY_NOTIFY, SELECTION_NOTIFY = 19, 17, 31
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SET_SELECTION_OWNER_NOTIFY_MASK = 1
# Offsets in XEvent (x86-64): type, serial, send_event, display, then the fields.
FIELDS = 32


class Display:
    def __init__(self):
        self.handle = x11.XOpenDisplay(None)
        if not self.handle:
            raise SystemExit("cannot open the X display")
        self.root = x11.XDefaultRootWindow(self.handle)
        self.event = ctypes.create_string_buffer(192)
        base, error = ctypes.c_int(), ctypes.c_int()
        if not xfixes.XFixesQueryExtension(self.handle, ctypes.byref(base), ctypes.byref(error)):
            raise SystemExit("the X server has no XFIXES")
        self.selection_notify = base.value  # XFixesSetSelectionOwnerNotify is the first XFixes event
        self.clipboard = x11.XInternAtom(self.handle, b"CLIPBOARD", 0)
        self.utf8 = x11.XInternAtom(self.handle, b"UTF8_STRING", 0)
        self.property = x11.XInternAtom(self.handle, b"ZIVQ_PICK_LATENCY", 0)
        self.requestor = x11.XCreateSimpleWindow(self.handle, self.root, 0, 0, 1, 1, 0, 0, 0)
        x11.XSelectInput(self.handle, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        xfixes.XFixesSelectSelectionInput(self.handle, self.root, self.clipboard, SET_SELECTION_OWNER_NOTIFY_MASK)
        self.keycodes = {name: x11.XKeysymToKeycode(self.handle, x11.XStringToKeysym(name.encode()))
                         for name in ("Alt_L", "Shift_L", "c")}
        x11.XSync(self.handle, 0)

    def next_event(self, deadline):
        """The next event as (type, raw bytes), or None at the deadline."""
        while not x11.XPending(self.handle):
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([x11.XConnectionNumber(self.handle)], [], [], left)
        x11.XNextEvent(self.handle, self.event)
        raw = self.event.raw
        return struct.unpack_from("i", raw, 0)[0], raw

    def drain(self):
        while x11.XPending(self.handle):
            x11.XNextEvent(self.handle, self.event)

    def press_shortcut(self):
        keys = [self.keycodes["Alt_L"], self.keycodes["Shift_L"], self.keycodes["c"]]
        for code in keys:
            xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        for code in reversed(keys):
            xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        x11.XFlush(self.handle)

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.handle, -1, x, y, 0)
        x11.XSync(self.handle, 0)

    def button(self, down):
        xtst.XTestFakeButtonEvent(self.handle, 1, 1 if down else 0, 0)
        x11.XFlush(self.handle)

    def request_clipboard(self):
        x11.XConvertSelection(self.handle, self.clipboard, self.utf8, self.property, self.requestor, 0)
        x11.XFlush(self.handle)

    def read_property(self):
        kind, size = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x11.XGetWindowProperty(self.handle, self.requestor, self.property, 0, 1024, 1, 0, ctypes.byref(kind),
                               ctypes.byref(size), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if not data.value:
            return None
        text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        x11.XFree(data)
        return text


# --- one pick --------------------------------------------------------------------

TARGET = (1000, 600)


def pick_once(display, colour, timeout=10.0):
    """Picks `colour` (#RRGGBB, already on the screen); returns the owner and
    readable marks in ms after the release, or an error text."""
    display.drain()
    display.move(TARGET[0] - 10, TARGET[1] - 10)
    display.press_shortcut()
    deadline = time.monotonic() + timeout
    loupe = None
    while loupe is None:
        event = display.next_event(deadline)
        if event is None:
            return {"error": "the loupe did not open"}
        kind, raw = event
        if kind == MAP_NOTIFY:
            loupe = struct.unpack_from("L", raw, FIELDS + 8)[0]
    display.move(*TARGET)
    time.sleep(0.05)  # the loupe follows the pointer
    display.button(True)
    x11.XSync(display.handle, 0)
    time.sleep(0.03)
    display.drain()
    released = time.monotonic_ns()
    display.button(False)
    deadline = time.monotonic() + timeout
    owner_ms = readable_ms = None
    while readable_ms is None:
        event = display.next_event(deadline)
        if event is None:
            return {"error": "no code on the clipboard"}
        kind, raw = event
        if kind == display.selection_notify and owner_ms is None:
            selection = struct.unpack_from("L", raw, FIELDS + 24)[0]
            if selection == display.clipboard:
                owner_ms = (time.monotonic_ns() - released) / 1e6
                display.request_clipboard()
        elif kind == SELECTION_NOTIFY and owner_ms is not None:
            at = (time.monotonic_ns() - released) / 1e6
            text = display.read_property()
            if text != colour.upper():
                return {"error": f"the clipboard held {text!r}, expected {colour.upper()}"}
            readable_ms = at
    return {"owner_ms": owner_ms, "readable_ms": readable_ms}


# --- the program -------------------------------------------------------------------

def full_history_state():
    entries = [{"id": n, "color": {"r": n % 256, "g": (n * 7) % 256, "b": (n * 13) % 256},
                "picked_at": 1_700_000_000_000 + n * 1000,
                "uid": f"00000000-0000-4000-8000-{n:012d}", "synced": False}
               for n in range(200, 0, -1)]
    return json.dumps({"format": "hex", "history": entries, "next_id": 200}, indent=2)


def start_program(subject, scratch):
    home = Path(tempfile.mkdtemp(prefix="zivq-pick-home-", dir=scratch))
    state = home / ".local" / "share" / "app.zivq.colorzivq" / "state.json"
    state.parent.mkdir(parents=True)
    state.write_text(full_history_state())
    environment = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        environment.pop(name, None)
    environment.update(HOME=str(home))
    environment.update(subject["env"])
    process = subprocess.Popen([subject["path"]], env=environment, cwd=home, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=open(home / "stderr.txt", "wb"))
    return process, home


def wait_for_window(display, process, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is not None:
            raise SystemExit(f"the program ended with status {process.returncode} before its window showed")
        event = display.next_event(min(deadline, time.monotonic() + 0.2))
        if event is not None and event[0] == MAP_NOTIFY:
            override = struct.unpack_from("i", event[1], FIELDS + 16)[0]
            if not override:
                return
        if time.monotonic() > deadline:
            raise SystemExit("the program's window did not show")


def stop_program(process, home):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    shutil.rmtree(home, ignore_errors=True)


# --- the stand-in services (--with-upload) ------------------------------------------------

BUNDLE_ID = "app.zivq.colorzivq"
REFRESH_TOKEN = "bench-refresh-token"


class StandIns:
    """zivq-stand-ins, which accepts REFRESH_TOKEN, and its request log."""

    def __init__(self, args, scratch):
        self.log = Path(tempfile.mkdtemp(prefix="zivq-pick-stand-ins-", dir=scratch)) / "requests.jsonl"
        self.process = subprocess.Popen(
            [args.with_upload, "--sign-in-port", str(args.sign_in_port), "--api-port", str(args.api_port),
             "--client-id", args.client_id, "--log", str(self.log), "--refresh-token", REFRESH_TOKEN],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 15)
        if not ready or self.process.stdout.readline().strip() != b"ready":
            self.stop()
            raise SystemExit(f"zivq-stand-ins did not start: {self.process.stderr.read().decode(errors='replace')}")

    def uploads(self):
        """How many uploads the cloud API has received so far."""
        if not self.log.exists():
            return 0
        return sum(1 for line in self.log.read_text().splitlines()
                   if line.strip() and json.loads(line)["path"] == "/colors")

    def store_refresh_token(self):
        # The program's items carry its schema's name.
        subprocess.run(["secret-tool", "store", "--label=Color ZIVQ session", "xdg:schema", BUNDLE_ID + ".Session",
                        "service", BUNDLE_ID, "account", "session"], input=REFRESH_TOKEN.encode(), check=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        shutil.rmtree(self.log.parent, ignore_errors=True)


# --- load --------------------------------------------------------------------------

def start_load(cpu, io, scratch):
    if cpu == 0 and io == 0:
        return None
    if shutil.which("stress-ng") is None:
        raise SystemExit("stress-ng is missing: scripts/install-deps.sh bench")
    folder = tempfile.mkdtemp(prefix="zivq-pick-load-", dir=scratch)
    command = ["stress-ng", "--quiet", "--temp-path", folder]
    if cpu:
        command += ["--cpu", str(cpu), "--cpu-method", "int64"]
    if io:
        command += ["--hdd", str(io), "--hdd-bytes", "256M"]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    time.sleep(3)  # let the load settle in
    return process, folder


def stop_load(load):
    if load is None:
        return
    process, folder = load
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    shutil.rmtree(folder, ignore_errors=True)


# --- report --------------------------------------------------------------------------

def colour_for(index):
    return f"#{(index * 37) % 256:02X}{(index * 91 + 64) % 256:02X}{(index * 53 + 128) % 256:02X}"


def quantile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def parse_subject(text, envs):
    label, _, path = text.partition("=")
    if not label or not path:
        raise SystemExit(f"expected LABEL=PROGRAM, got {text!r}")
    return {"label": label, "path": path, "env": dict(item.partition("=")[::2] for item in envs or [])}


def parse_load(text):
    name, _, workers = text.partition("=")
    cpu, _, io = workers.partition(":")
    return {"name": name, "cpu": int(cpu or 0), "io": int(io or 0)}


def report(subjects, loads, results, args, started):
    lines = [
        "## Pick latency: button release → code on the clipboard",
        "",
        f"{args.picks} picks per program and load, in blocks of {args.block} that alternate between the programs "
        f"(each block a fresh start, history of 200 entries); X11 loupe under Xvfb. owner: the program takes the "
        f"CLIPBOARD selection; readable: the code arrives in answer to a request made at once after that. "
        f"Loads from stress-ng: busy CPU workers : disk writers (buffered, on the home's file system). "
        f"{started:%Y-%m-%d %H:%M}, load average before: {args.load_before}.",
        "",
    ]
    for s in subjects:
        extra = " with " + " ".join(f"`{k}={v}`" for k, v in s["env"].items()) if s["env"] else ""
        lines.append(f"- {s['label']}: `{s['path']}`{extra}")
    if args.with_upload:
        lines += ["", "Signed in (stand-in services), every start with 200 entries waiting and a stored refresh "
                  "token: each start uploads the history, each pick starts an upload."]
    lines += ["", "| load | program | load average (1 min, median of blocks) | readable median (ms) | readable p90 | readable max "
              "| owner median | owner p90 | failed | uploads received |", "|---|---|---|---|---|---|---|---|---|---|"]
    for load in loads:
        for s in subjects:
            runs = results[load["name"]][s["label"]]
            good = [r for r in runs["picks"] if "error" not in r]
            if not good:
                lines.append(f"| {load['name']} | {s['label']} | - | - | - | - | - | - | {len(runs['picks'])} | - |")
                continue
            readable = [r["readable_ms"] for r in good]
            owner = [r["owner_ms"] for r in good]
            lines.append(
                f"| {load['name']} ({load['cpu']}:{load['io']}) | {s['label']} | {statistics.median(runs['load_averages']):.1f} | "
                f"{statistics.median(readable):.1f} | {quantile(readable, 0.9):.1f} | {max(readable):.1f} | "
                f"{statistics.median(owner):.1f} | {quantile(owner, 0.9):.1f} | {len(runs['picks']) - len(good)} | "
                f"{sum(runs.get('uploads', [])) if args.with_upload else '-'} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="LABEL=PROGRAM")
    parser.add_argument("--a-env", action="append", help="NAME=VALUE for A's starts only")
    parser.add_argument("--b", help="LABEL=PROGRAM (may be the same program as A with other --b-env)")
    parser.add_argument("--b-env", action="append", help="NAME=VALUE for B's starts only")
    parser.add_argument("--picks", type=int, default=50, help="picks per program and load")
    parser.add_argument("--block", type=int, default=10, help="picks per start")
    parser.add_argument("--load", action="append", type=parse_load,
                        help="NAME=CPU:IO stress-ng CPU workers and disk writers (default quiet=0:0 and loaded=24:4)")
    parser.add_argument("--scratch", default=None, help="folder for homes and the disk load (default: TMPDIR)")
    parser.add_argument("--out", help="markdown file to write (raw results beside it as .json)")
    parser.add_argument("--with-upload", metavar="STAND_INS",
                        help="zivq-stand-ins: run it and pick signed in, with uploads (the programs must be built "
                             "against its ports)")
    parser.add_argument("--sign-in-port", type=int, default=47931, help="the stand-in sign-in service's port")
    parser.add_argument("--api-port", type=int, default=47932, help="the stand-in cloud API's port")
    parser.add_argument("--client-id", default="zivqtestclient000000000001",
                        help="the client identifier the programs were built with")
    args = parser.parse_args()
    subjects = [parse_subject(args.a, args.a_env)]
    if args.b:
        subjects.append(parse_subject(args.b, args.b_env))
        if subjects[0]["label"] == subjects[1]["label"]:
            raise SystemExit("the two labels must differ")
    loads = args.load or [parse_load("quiet=0:0"), parse_load("loaded=24:4")]
    scratch = args.scratch or tempfile.gettempdir()
    args.load_before = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    started = datetime.datetime.now()
    display = Display()
    results = {load["name"]: {s["label"]: {"picks": []} for s in subjects} for load in loads}
    stand_ins = StandIns(args, scratch) if args.with_upload else None
    try:
        measure(display, subjects, loads, results, args, scratch, stand_ins)
    finally:
        if stand_ins is not None:
            stand_ins.stop()
    text = report(subjects, loads, results, args, started)
    print(text)
    if args.out:
        out = Path(args.out)
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
        out.with_suffix(".json").write_text(json.dumps({"subjects": subjects, "loads": loads, "results": results},
                                                       indent=1))
        print(f"written to {out}", file=sys.stderr)


def measure(display, subjects, loads, results, args, scratch, stand_ins):
    """Blocks of picks, alternating between the subjects, under each load."""
    for load in loads:
        running = start_load(load["cpu"], load["io"], scratch)
        try:
            index = 0
            while any(len(results[load["name"]][s["label"]]["picks"]) < args.picks for s in subjects):
                for s in subjects:
                    picks = results[load["name"]][s["label"]]["picks"]
                    if len(picks) >= args.picks:
                        continue
                    if stand_ins is not None:
                        stand_ins.store_refresh_token()
                        uploads_before = stand_ins.uploads()
                    process, home = start_program(s, scratch)
                    try:
                        wait_for_window(display, process)
                        time.sleep(1.5)  # the page loads and the start-up upload ends
                        for _ in range(min(args.block, args.picks - len(picks))):
                            index += 1
                            colour = colour_for(index)
                            subprocess.run(["xsetroot", "-solid", colour], check=True)
                            result = pick_once(display, colour)
                            picks.append(result)
                            print(f"{load['name']} {s['label']} pick {len(picks)}: {result}", file=sys.stderr,
                                  flush=True)
                            time.sleep(0.2)
                    finally:
                        stop_program(process, home)
                    if stand_ins is not None:
                        results[load["name"]][s["label"]].setdefault("uploads", []).append(
                            stand_ins.uploads() - uploads_before)
                    results[load["name"]][s["label"]].setdefault("load_averages", []).append(
                        float(Path("/proc/loadavg").read_text().split()[0]))
        finally:
            stop_load(running)


if __name__ == "__main__":
    main()
