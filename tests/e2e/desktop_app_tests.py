"""End-to-end tests of the program as a Linux desktop application: a window
that behaves as an application's, not a browser's; nothing written beyond
the state file; a clean end on SIGTERM, SIGINT and SIGHUP; the loupe from
the keyboard and at a HiDPI scale; a quiet standard error with either kind
of tray."""

import signal
import subprocess
import threading
import time
from contextlib import contextmanager
from pathlib import Path

import desktop
import picking
from desktop import Failure, check, wait_until
from pick_tests import wait_for_history
from program import (Program, check_shortcut_warning_text, header_controls, middle, shortcut_warning_shown,
                     state_file, write_state)

HERE = Path(__file__).resolve().parent
# Debian's Python, which has the GTK and GIO bindings (python3-gi).
SYSTEM_PYTHON = "/usr/bin/python3"
BLUE = "#1E90FF"
ORANGE = "#FF8000"


class Session:
    """A fresh home with the private folders a desktop session gives a
    program: a runtime folder (XDG_RUNTIME_DIR, mode 0700) and TMPDIR."""

    def __init__(self, ctx, name, runtime=True):
        self.home = ctx.new_home(name)
        self.runtime = ctx.scratch / "runtime" / name
        self.runtime.mkdir(parents=True, mode=0o700)
        self.tmp = ctx.scratch / "tmp" / name
        self.tmp.mkdir(parents=True)
        # An empty XDG_RUNTIME_DIR counts as none.
        self.environment = {"XDG_RUNTIME_DIR": str(self.runtime) if runtime else "", "TMPDIR": str(self.tmp)}

    def start(self, ctx, **environment):
        return ctx.keep(Program(ctx.binary, self.home, {**self.environment, **environment}).start())

    def leftovers(self):
        """What is left in the runtime and temporary folders."""
        return sorted(str(path) for folder in (self.runtime, self.tmp) for path in folder.rglob("*"))


@contextmanager
def running(program):
    """Ends the program on the way out if a failed check left it running, so
    that the next start is not taken for a second launch of this one."""
    try:
        yield program
    finally:
        program.stop()


class Helper:
    """A helper program whose standard output lines are collected."""

    def __init__(self, *command):
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def running(self):
        """True while the helper runs; a failure with its output once it has ended."""
        if self.process.poll() is not None:
            raise Failure(f"{' '.join(self.process.args[:2])} ended with status {self.process.returncode}: {self.lines}")
        return True

    def wait_for_line(self, holds, what, timeout=15):
        def found():
            if self.process.poll() is not None and not any(map(holds, self.lines)):
                raise Failure(f"{what}: the helper ended with status {self.process.returncode}: {self.lines}")
            return next((line for line in self.lines if holds(line)), None)

        return wait_until(found, timeout, what)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def long_history(count):
    """A state with `count` entries of distinct colours, newest first."""
    entries = [{"id": n, "color": {"r": n * 53 % 256, "g": n * 97 % 256, "b": n * 151 % 256},
                "picked_at": 1_760_000_000_000 + n, "uid": f"00000000-0000-4000-8000-{n:012d}", "synced": False}
               for n in range(count, 0, -1)]
    return {"format": "hex", "history": entries, "next_id": count}


def settled_view(program):
    """The window's picture once it holds still, with the pointer resting on
    the "Copy as" label (nothing there reacts to it) and the list's overlay
    scroll bar, which fades by itself, left out."""
    _, format_row = header_controls(program.window_image())
    desktop.move_pointer(*middle(program, format_row[0]))

    def still():
        first = program.window_image()
        time.sleep(0.5)
        second = program.window_image()
        return second.crop(0, 0, second.width - 24, second.height).pixels == \
            first.crop(0, 0, first.width - 24, first.height).pixels and second

    image = wait_until(still, 10, "the window to hold still")
    return image.crop(0, 0, image.width - 24, image.height).pixels


def pointer_over_list(program):
    x, y, width, height = program.geometry()
    desktop.move_pointer(x + width // 2, y + height // 2)


def test_window_right_click_opens_no_menu(ctx):
    session = Session(ctx, "window")
    write_state(session.home, long_history(40))
    program = session.start(ctx)
    ctx.window_program = program
    program.wait_for_window()
    program.wait_for_page()
    desktop.save_screenshot(ctx.artifacts / "e2e-window-badge.png", program.window)
    pick_button, format_row = header_controls(program.window_image())
    x, y, width, height = program.geometry()
    places = {"the history": (x + width // 2, y + height // 2), "the pick button": middle(program, pick_button),
              "the format buttons": middle(program, format_row[-1]), "the footer": (x + width // 2, y + height - 12)}
    for name, place in places.items():
        before = desktop.viewable_top_level_windows()
        desktop.move_pointer(*place)
        desktop.click(3)
        time.sleep(1.0)  # a menu would be up by now
        opened = desktop.viewable_top_level_windows() - before
        desktop.press("Escape")
        check(not opened, f"a right click on {name} mapped {len(opened)} window(s), a browser's context menu")


def test_window_keys_neither_reload_nor_zoom(ctx):
    program = ctx.require("window_program")
    pointer_over_list(program)
    desktop.run("xdotool", "click", "--repeat", "5", "5")  # scrolled down: a reload would scroll back up
    view = settled_view(program)
    header = header_controls(program.window_image())
    cases = [
        # (what, xdotool arguments, whether the list may scroll)
        ("F5", ["key", "F5"], False),
        ("Ctrl+R", ["key", "ctrl+r"], False),
        ("Ctrl+Shift+R", ["key", "ctrl+shift+r"], False),
        ("Ctrl+plus", ["key", "ctrl+plus"], False),
        ("Ctrl+equal", ["key", "ctrl+equal"], False),
        ("Ctrl+minus", ["key", "ctrl+minus"], False),
        ("Ctrl+0", ["key", "ctrl+0"], False),
        ("Ctrl+wheel up", ["keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl"], True),
        ("Ctrl+wheel down", ["keydown", "ctrl", "click", "--repeat", "3", "5", "keyup", "ctrl"], True),
    ]
    for name, arguments, may_scroll in cases:
        program.fail_if_ended(f"before {name}")
        pointer_over_list(program)
        desktop.run("xdotool", *arguments)
        now = settled_view(program)
        check(header_controls(program.window_image()) == header, f"{name} zoomed the page")
        if may_scroll:
            view = now
        else:
            check(now == view, f"{name} changed the page (a reload scrolls the list back to the top)")


def drop_on_window(program, uri):
    """Drags `uri` from a window of another program onto the middle of the
    program's window and lets go there."""
    source = Helper(SYSTEM_PYTHON, str(HERE / "drag_source.py"), uri)
    try:
        window = wait_until(lambda: source.running() and desktop.visible_windows_named("zivq drag source"), 15,
                            "the drag source's window")[0]
        time.sleep(0.3)
        sx, sy, sw, sh = desktop.window_geometry(window)
        x, y, width, height = program.geometry()
        start, end = (sx + sw // 2, sy + sh // 2), (x + width // 2, y + height // 2)
        desktop.move_pointer(*start)
        desktop.mouse_down(1)
        for step in range(1, 21):
            desktop.move_pointer(start[0] + (end[0] - start[0]) * step // 20, start[1] + (end[1] - start[1]) * step // 20)
            time.sleep(0.03)
        time.sleep(0.3)
        desktop.start_mouse_up(1).wait(timeout=10)
        source.wait_for_line(lambda line: line == "begin", "the drag to begin")
        source.wait_for_line(lambda line: line == "end", "the drag to end")
    finally:
        source.stop()


def test_window_drops_open_nothing(ctx):
    program = ctx.require("window_program")
    page_file = program.home / "page.html"
    page_file.write_text("<!doctype html><title>dropped</title><body style='background:#ff8000'>dropped</body>")
    view = settled_view(program)
    for name, uri in [("the page's own style sheet", "zivq://localhost/assets/index-CjrN7rOo.css"),
                      ("a web page file", page_file.as_uri()),
                      ("a web link", "https://zivq.example/")]:
        program.fail_if_ended(f"before dropping {name}")
        drop_on_window(program, uri)
        check(settled_view(program) == view, f"dropping {name} ({uri}) on the window changed the page")


def test_window_quits(ctx):
    program = ctx.require("window_program")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")


def files_under(folder, leave_out=()):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*")
                  if path.relative_to(folder).parts[0] not in leave_out)


def test_fresh_home_holds_only_the_state_file(ctx):
    session = Session(ctx, "files")
    with running(session.start(ctx)) as program:
        program.wait_for_window()
        program.wait_for_page()
        for colour in (BLUE, ORANGE):
            picking.pick(colour)
        wait_for_history(session.home, 2)
        status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    data = state_file(session.home).relative_to(session.home)
    expected = sorted(str(part) for part in [*reversed(data.parents), data] if str(part) != ".")
    # stderr.txt is the test's own capture of standard error.
    found = files_under(session.home, leave_out=("stderr.txt",))
    check(found == expected, f"after a session with picks the home holds {found}, not only {expected}")
    check(not session.leftovers(), f"left behind: {session.leftovers()}")


def tray_folders(folder):
    return [path for path in folder.iterdir() if path.name.startswith("zivq-tray-")]


def test_signals_end_like_quit(ctx):
    cases = [
        # (signal, whether the session has a runtime folder)
        (signal.SIGTERM, True),
        (signal.SIGINT, True),
        (signal.SIGHUP, True),
        (signal.SIGTERM, False),
    ]
    for number, has_runtime in cases:
        name = f"{number.name}, {'runtime folder' if has_runtime else 'no runtime folder'}"
        session = Session(ctx, f"{number.name.lower()}-{'runtime' if has_runtime else 'tmp'}", runtime=has_runtime)
        with running(session.start(ctx)) as program:
            program.wait_for_window()
            # The tray's icon file: in the runtime folder where there is one.
            where, elsewhere = (session.runtime, session.tmp) if has_runtime else (session.tmp, session.runtime)
            wait_until(lambda: tray_folders(where), 15, f"{name}: the tray icon's folder in {where}")
            check(not tray_folders(elsewhere), f"{name}: a tray icon folder in {elsewhere} too")
            status = program.end_with_signal(number)
        check(status == 0, f"{name}: exit status {status}")
        check(not session.leftovers(), f"{name}: left behind {session.leftovers()}")
        check(program.stderr_text() == "", f"{name}: standard error: {program.stderr_text()!r}")


def write_columns_bitmap(path, width, set_columns):
    """An X bitmap one row high whose `set_columns` are drawn in the
    foreground colour; as the root's background it repeats every `width`
    pixels from the screen's left edge."""
    data = bytearray(width // 8)
    for column in set_columns:
        data[column // 8] |= 1 << (column % 8)  # X bitmaps put the leftmost pixel in the low bit
    values = ", ".join(f"0x{byte:02x}" for byte in data)
    path.write_text(f"#define columns_width {width}\n#define columns_height 1\n"
                    f"static unsigned char columns_bits[] = {{\n   {values}}};\n")


def test_loupe_picks_with_the_keyboard(ctx):
    # Blue only in columns 1 and 20 of every 32; orange elsewhere.
    pattern = ctx.scratch / "columns.xbm"
    write_columns_bitmap(pattern, 32, [1, 20])
    row = picking.TARGET[1]
    cases = [
        # (what, pointer x before, keys, pointer x after, colour picked)
        ("Enter alone", 1024, ["Return"], 1024, ORANGE),
        ("Right, Enter", 1024, ["Right", "Return"], 1025, BLUE),
        ("Left, Space", 1026, ["Left", "space"], 1025, BLUE),
        ("Shift+Right, Enter", 1034, ["shift+Right", "Return"], 1044, BLUE),
        ("Right, Shift+Right, Shift+Left, Space", 1024, ["Right", "shift+Right", "shift+Left", "space"], 1025, BLUE),
        ("Down, Up, Right, Enter", 1024, ["Down", "Up", "Right", "Return"], 1025, BLUE),
    ]
    session = Session(ctx, "loupe-keys")
    with running(session.start(ctx)) as program:
        program.wait_for_window()
        desktop.run("xsetroot", "-bitmap", str(pattern), "-fg", BLUE, "-bg", ORANGE)
        for count, (name, start, keys, end, colour) in enumerate(cases, start=1):
            owner = ctx.keep_owner(desktop.ClipboardOwner(f"zivq-e2e: before {name}"))
            _, before = picking.open_loupe()
            desktop.move_pointer(start, row)
            for key in keys:
                desktop.press(key)
            wait_until(lambda: desktop.clipboard_text() == colour, 10, f"{name}: {colour} on the clipboard")
            picking.wait_until_loupe_closed(before)
            owner.stop()
            check(desktop.pointer_location() == (end, row),
                  f"{name}: the pointer is at {desktop.pointer_location()}, not ({end}, {row})")
            state = wait_for_history(session.home, count)
            check(state["history"][0]["color"] == dict(zip("rgb", desktop.hex_to_rgb(colour))),
                  f"{name}: the entry holds {state['history'][0]['color']}, not {colour}")
        status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def readout_measures(image):
    """Of the loupe's picture (magnified square on top, readout strip below):
    how many distinct colours the readout's text is drawn in, and how many
    rows of the readout it takes."""
    square = image.width  # the magnified part is as high as it is wide
    readout = image.crop(0, square, image.width, image.height - square)
    colours = {pixel for _, _, pixel in readout.each()}
    inked = {y for _, y, pixel in readout.each() if pixel != (0, 0, 0)}
    return len(colours), (max(inked) - min(inked) + 1) if inked else 0


def test_loupe_is_as_large_at_scale_two(ctx):
    measured = {}
    for scale in (1, 2):
        session = Session(ctx, f"loupe-scale-{scale}")
        with running(session.start(ctx, GDK_SCALE=str(scale))) as program:
            program.wait_for_window()
            desktop.set_root_colour(BLUE)
            loupe, before = picking.open_loupe()
            time.sleep(0.5)
            window = next(iter(loupe))
            _, _, width, height = desktop.window_geometry(window)
            image = desktop.Image.capture(window)
            desktop.save_screenshot(ctx.artifacts / f"e2e-loupe-scale-{scale}.png", window)
            desktop.press("Escape")
            picking.wait_until_loupe_closed(before)
        colours, text_rows = readout_measures(image)
        measured[scale] = (width, height, text_rows)
        # Text in the desktop's font is smoothed; the core X font has two colours.
        check(colours > 3, f"scale {scale}: the readout is drawn in {colours} colours, not in a smoothed font")
        check(program.stderr_text() == "", f"scale {scale}: standard error: {program.stderr_text()!r}")
    (width1, height1, text1), (width2, height2, text2) = measured[1], measured[2]
    ctx.measure("loupe at scale 1 and 2 (width, height, readout text rows)", f"{measured[1]}, {measured[2]}")
    check(width2 == 2 * width1, f"the loupe is {width2} pixels wide at scale 2 and {width1} at scale 1")
    check(abs(height2 - 2 * height1) <= 4, f"the loupe is {height2} pixels high at scale 2 and {height1} at scale 1")
    check(1.6 <= text2 / text1 <= 2.4, f"the readout's text is {text2} rows high at scale 2 and {text1} at scale 1")


def trayer_holds_the_icon(pid):
    """Whether trayer's panel has embedded a tray icon of the program with `pid`."""
    tree = desktop.run("xwininfo", "-root", "-tree").splitlines()
    panel = next((i for i, line in enumerate(tree) if '("panel" "trayer")' in line), None)
    if panel is None:
        return False
    depth = len(tree[panel]) - len(tree[panel].lstrip())
    for line in tree[panel + 1:]:
        if line.strip() and len(line) - len(line.lstrip()) <= depth:
            break
        window = line.split()[0] if line.strip().startswith("0x") else None
        if window and desktop.window_pid(int(window, 16)) == pid:
            return True
    return False


def trayer_up():
    if subprocess.run(["which", "trayer"], stdout=subprocess.DEVNULL).returncode != 0:
        raise Failure("trayer is not installed (scripts/install-deps.sh test installs it)")
    tray = Helper("trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                  "--height", "24")
    wait_until(lambda: tray.running() and '("panel" "trayer")' in desktop.run("xwininfo", "-root", "-tree"), 15,
               "trayer's panel")
    return tray


def status_notifier_host_up():
    host = Helper(SYSTEM_PYTHON, str(HERE / "status_notifier_watcher.py"))
    host.wait_for_line(lambda line: line == "ready", "the StatusNotifier host to be on the bus")
    return host


def test_quiet_standard_error_with_each_tray(ctx):
    cases = [
        # (what, the tray's start, a wait until the program's icon is in it)
        ("no tray", None,
         # Where no StatusNotifier host answers, the icon falls back to XEmbed after 0.1 s.
         lambda host, program: time.sleep(1.0)),
        ("an XEmbed tray (trayer)", trayer_up,
         lambda host, program: wait_until(lambda: trayer_holds_the_icon(program.process.pid), 20,
                                          "trayer to show the program's icon")),
        ("a StatusNotifier host", status_notifier_host_up,
         lambda host, program: host.wait_for_line(lambda line: line.startswith(f"registered {program.process.pid} "),
                                                  "the program's tray icon to register with the host", timeout=20)),
    ]
    for number, (name, tray_up, icon_shown) in enumerate(cases):
        session = Session(ctx, f"tray-{number}")
        host = tray_up() if tray_up is not None else None
        try:
            with running(session.start(ctx)) as program:
                program.wait_for_window()
                program.wait_for_page()
                icon_shown(host, program)
                status = program.quit_with_ctrl_q()
        finally:
            if host is not None:
                host.stop()
        check(status == 0, f"{name}: exit status {status} after Ctrl+Q")
        check(program.stderr_text() == "", f"{name}: standard error of a normal start: {program.stderr_text()!r}")


def test_shortcut_held_by_another_program_warns_and_the_button_picks(ctx):
    holder = Helper("python3", str(HERE / "key_holder.py"))
    try:
        holder.wait_for_line(lambda line: line == "ready", "another program to hold Alt+Shift+C")
        home = ctx.new_home("shortcut-held")
        with running(ctx.keep(Program(ctx.binary, home).start())) as program:
            program.wait_for_window()
            program.wait_for_view()
            image = program.window_image()
            check(shortcut_warning_shown(image), "the window does not say that the shortcut does not work")
            check_shortcut_warning_text(image, "Alt+Shift+C held by another program")
            desktop.save_screenshot(ctx.artifacts / "e2e-window-shortcut-held.png", program.window)
            pick_button, _ = header_controls(image)
            desktop.set_root_colour(BLUE)
            _, before = picking.open_loupe(lambda: desktop.click_at(*middle(program, pick_button)))
            picking.click_and_wait_for_code(BLUE)
            picking.wait_until_loupe_closed(before)
            wait_for_history(home, 1)
            status = program.quit_with_ctrl_q()
            check(status == 0, f"exit status {status} after Ctrl+Q")
    finally:
        holder.stop()


TESTS = [
    ("Alt+Shift+C held by another program: the window's warning says so truly, and the button picks",
     test_shortcut_held_by_another_program_warns_and_the_button_picks),
    ("a right click on the window opens no menu", test_window_right_click_opens_no_menu),
    ("reload and zoom keys, Ctrl+wheel neither reload nor zoom the page", test_window_keys_neither_reload_nor_zoom),
    ("dropping a file or a link on the window opens nothing", test_window_drops_open_nothing),
    ("the window's program quits with Ctrl+Q", test_window_quits),
    ("a session with picks leaves only the state file in a fresh home", test_fresh_home_holds_only_the_state_file),
    ("SIGTERM, SIGINT and SIGHUP end with status 0 and remove the tray's folder", test_signals_end_like_quit),
    ("the loupe moves with the arrow keys and picks with Enter or Space", test_loupe_picks_with_the_keyboard),
    ("the loupe is twice as large at GDK_SCALE=2, its readout in a smoothed font",
     test_loupe_is_as_large_at_scale_two),
    ("a normal start writes nothing to standard error, with no tray, trayer or a StatusNotifier host",
     test_quiet_standard_error_with_each_tray),
]
