"""End-to-end tests of picking where the desktop portal cannot pick: the
real xdg-desktop-portal whose colour picker has no backend running (as on
Xfce with the GTK backend installed), a portal that never answers, one
whose backend accepts a pick and never ends it, one that answers late. In
an X11 session the program's own loupe picks instead, the window keeps
answering meanwhile, and a request the loupe stands in for is closed, as
is a request still waiting when the program quits."""

import os
import signal
import subprocess
import time

import desktop
import picking
from desktop import check, wait_until
from desktop_app_tests import HERE, SYSTEM_PYTHON, Helper, running
from pick_tests import settle, wait_for_history, wait_for_state
from program import Program, header_controls, middle, read_state

BLUE = "#1E90FF"
ORANGE = "#FF8000"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
GTK_BACKEND_NAME = "org.freedesktop.impl.portal.desktop.gtk"
# What Flatpak users on Xfce have: the GTK backend, which has no colour picker.
XFCE = {"XDG_CURRENT_DESKTOP": "XFCE"}
SLOW_PORTAL = str(HERE / "slow_portal.py")
# A desktop of our own, whose only portal backend is the stand-in that
# never answers PickColor.
STALLING_DESKTOP = "zivqstall"
STALLING_BACKEND_NAME = f"org.freedesktop.impl.portal.desktop.{STALLING_DESKTOP}"


def name_has_owner(name):
    reply = desktop.run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name)
    return reply.strip() == "(true,)"


class RealPortal:
    """xdg-desktop-portal on the test's session bus, with its GTK backend
    unless the test brings a backend of its own."""

    def __init__(self, environment, gtk_backend=True):
        self.processes = []
        if gtk_backend:
            self._start(["/usr/libexec/xdg-desktop-portal-gtk"], environment, GTK_BACKEND_NAME)
        self._start(["/usr/libexec/xdg-desktop-portal"], environment, PORTAL_NAME)

    def _start(self, command, environment, name):
        process = subprocess.Popen(command, env={**os.environ, **environment}, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_until(lambda: process.poll() is not None or name_has_owner(name), 15, f"{command[0]} to own {name}")
        check(process.poll() is None, f"{command[0]} ended with status {process.returncode}")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)


def test_portal_without_picker_gives_way_to_the_loupe(ctx):
    portal = RealPortal(XFCE)
    try:
        home = ctx.new_home("portal-without-picker")
        with running(ctx.keep(Program(ctx.binary, home, XFCE).start())) as program:
            program.wait_for_window()
            program.wait_for_view()
            # Both picks by Alt+Shift+C: the first after the portal's refusal,
            # the second straight away.
            for count, colour in enumerate([BLUE, ORANGE], start=1):
                started = picking.wall_ms()
                picking.pick(colour)
                state = wait_for_history(home, count)
                picking.check_entry(state["history"][0], colour, count, (started, picking.wall_ms()))
            check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")
            status = program.quit_with_ctrl_q()
            check(status == 0, f"exit status {status} after Ctrl+Q")
    finally:
        portal.stop()


def release_and_wait_for_format(home, word):
    """Releases the pressed button and waits for the page's command to have
    saved `word` as the format; returns the seconds from the release on."""
    released_at = time.monotonic()
    release = desktop.start_mouse_up(1)
    wait_for_state(home, lambda state: state["format"] == word, f'the format "{word}"')
    elapsed = time.monotonic() - released_at
    release.wait(timeout=10)
    return elapsed


def start_slow_portal(*arguments):
    """slow_portal.py with `arguments`, once it owns its bus name."""
    portal = Helper(SYSTEM_PYTHON, SLOW_PORTAL, *arguments)
    try:
        portal.wait_for_line(lambda line: line == "ready", f"slow_portal.py {' '.join(arguments)} to be on the bus")
    except Exception:
        portal.stop()
        raise
    return portal


def logged(portal, word):
    """The portal's lines that begin with `word`."""
    return [line for line in portal.lines if line.split(" ", 1)[0] == word]


def test_silent_portal_blocks_nothing_and_the_loupe_picks(ctx):
    portal = start_slow_portal("frontend")
    try:
        home = ctx.new_home("silent-portal")
        with running(ctx.keep(Program(ctx.binary, home).start())) as program:
            program.wait_for_window()
            program.wait_for_view()
            _, format_row = header_controls(program.window_image())
            hex_button, rgb_button, _ = format_row[-3:]
            desktop.set_root_colour(BLUE)
            started = picking.wall_ms()
            before = desktop.viewable_top_level_windows()
            picking.press_shortcut_away_from_window()
            portal.wait_for_line(lambda line: line.startswith("PickColor "), "the program to call PickColor")

            # The page's format buttons answer while the portal keeps the call.
            round_trips = []
            for button, word in ((rgb_button, "rgb"), (hex_button, "hex")):
                desktop.move_pointer(*middle(program, button))
                desktop.mouse_down(1)
                round_trips.append(release_and_wait_for_format(home, word))
                check(not picking.new_windows(before),
                      f'the loupe opened before the format "{word}" was saved: the window waited for the portal')
            ctx.measure("format click (button release) to state.json while the portal keeps PickColor waiting",
                        ", ".join(f"{seconds * 1000:.0f} ms" for seconds in round_trips))

            # Once the portal has not answered in time, the loupe picks.
            wait_until(lambda: picking.new_windows(before), 10, "the loupe to open after the portal's silence")
            desktop.move_pointer(*picking.TARGET)
            picking.click_and_wait_for_code(BLUE)
            picking.wait_until_loupe_closed(before)
            state = wait_for_history(home, 1)
            picking.check_entry(state["history"][0], BLUE, 1, (started, picking.wall_ms()))
            check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")
            status = program.quit_with_ctrl_q()
            check(status == 0, f"exit status {status} after Ctrl+Q")
    finally:
        portal.stop()


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def write_portal_file(folder):
    """A portals folder for xdg-desktop-portal (XDG_DESKTOP_PORTAL_DIR) that
    names the stalling backend for Screenshot and Access on its desktop."""
    folder.mkdir(parents=True)
    (folder / f"{STALLING_DESKTOP}.portal").write_text(
        "[portal]\n"
        f"DBusName={STALLING_BACKEND_NAME}\n"
        "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.Access;\n"
        f"UseIn={STALLING_DESKTOP}\n")


def test_stalled_request_gives_way_to_the_loupe(ctx):
    folder = ctx.scratch / "portals"
    write_portal_file(folder)
    environment = {"XDG_CURRENT_DESKTOP": STALLING_DESKTOP, "XDG_DESKTOP_PORTAL_DIR": str(folder)}
    backend = start_slow_portal("backend", STALLING_BACKEND_NAME)
    portal = None
    try:
        portal = RealPortal(environment, gtk_backend=False)
        home = ctx.new_home("stalled-backend")
        with running(ctx.keep(Program(ctx.binary, home, environment).start())) as program:
            program.wait_for_window()
            program.wait_for_view()
            desktop.set_root_colour(BLUE)
            before = desktop.viewable_top_level_windows()
            asked_at = time.monotonic()
            picking.press_shortcut_away_from_window()
            handle = backend.wait_for_line(lambda line: line.startswith("PickColor "),
                                           "the backend to get PickColor").split(" ", 1)[1]

            # A press soon after is one more on the picker the portal may be showing.
            sleep_until(asked_at + 1)
            picking.press_shortcut_away_from_window()
            check(time.monotonic() < asked_at + 2.5, "the second Alt+Shift+C took until 2.5 s after the first")
            while time.monotonic() < asked_at + 3.8:
                check(not picking.new_windows(before),
                      "the loupe opened after a second Alt+Shift+C 1 s after the first, while the portal's "
                      "request was young: two pickers")
                time.sleep(0.05)
            check(len(logged(backend, "PickColor")) == 1,
                  f"a second Alt+Shift+C 1 s after the first made another PickColor: {backend.lines}")
            check(not logged(backend, "Close"), f"a request 1 s old was closed: {backend.lines}")

            # 4 s after the first press the request counts as stalled.
            sleep_until(asked_at + 4)
            started = picking.wall_ms()
            picking.press_shortcut_away_from_window()
            wait_until(lambda: picking.new_windows(before), 10,
                       "the loupe to open on Alt+Shift+C 4 s after a PickColor that the portal accepted and "
                       "its backend never answered")
            desktop.move_pointer(*picking.TARGET)
            picking.click_and_wait_for_code(BLUE)
            picking.wait_until_loupe_closed(before)
            state = wait_for_history(home, 1)
            picking.check_entry(state["history"][0], BLUE, 1, (started, picking.wall_ms()))
            backend.wait_for_line(lambda line: line == f"Close {handle}",
                                  f"the stalled request {handle} to be closed", timeout=5)

            # Later picks go straight to the loupe.
            started = picking.wall_ms()
            picking.pick(ORANGE)
            state = wait_for_history(home, 2)
            picking.check_entry(state["history"][0], ORANGE, 2, (started, picking.wall_ms()))
            check(len(logged(backend, "PickColor")) == 1,
                  f"a pick after the loupe had stood in asked the portal again: {backend.lines}")
            status = program.quit_with_ctrl_q()
            check(status == 0, f"exit status {status} after Ctrl+Q")
    finally:
        if portal is not None:
            portal.stop()
        backend.stop()


def test_late_reply_is_closed_and_the_loupe_picks(ctx):
    # The portal's picker would give its Response 1.5 s after its reply.
    portal = start_slow_portal("frontend", "--reply-after", "3", "--respond-after", "1.5")
    try:
        home = ctx.new_home("late-portal")
        with running(ctx.keep(Program(ctx.binary, home).start())) as program:
            program.wait_for_window()
            program.wait_for_view()
            desktop.set_root_colour(BLUE)
            before = desktop.viewable_top_level_windows()
            started = picking.wall_ms()
            asked_at = time.monotonic()
            picking.press_shortcut_away_from_window()
            portal.wait_for_line(lambda line: line.startswith("PickColor "), "the program to call PickColor")
            wait_until(lambda: picking.new_windows(before), 10,
                       "the loupe to open when the portal has not answered PickColor", interval=0.02)
            ctx.measure("Alt+Shift+C to the loupe, the portal replying after 3 s",
                        f"{(time.monotonic() - asked_at) * 1000:.0f} ms")
            check(not logged(portal, "Reply"), "the loupe opened only after the portal's reply, 3 s late")

            path = portal.wait_for_line(lambda line: line.startswith("Reply "),
                                        "the portal's late reply").split(" ", 1)[1]
            ending = portal.wait_for_line(lambda line: line in (f"Close {path}", f"Response sent {path}"),
                                          f"Request.Close on {path}, or the portal's Response", timeout=10)
            check(ending == f"Close {path}",
                  f"the late request {path} was not closed: the portal's picker stayed up and its Response came "
                  f"1.5 s after the reply ({portal.lines})")

            # Once the Response would have come, the loupe's click picks.
            sleep_until(asked_at + 5)
            desktop.move_pointer(*picking.TARGET)
            picking.click_and_wait_for_code(BLUE)
            picking.wait_until_loupe_closed(before)
            state = wait_for_history(home, 1)
            picking.check_entry(state["history"][0], BLUE, 1, (started, picking.wall_ms()))
            settle()
            check(len(read_state(home)["history"]) == 1, f"more than one entry: {read_state(home)['history']}")
            check(desktop.clipboard_text() == BLUE, f"the clipboard holds {desktop.clipboard_text()!r}, not {BLUE}")
            status = program.quit_with_ctrl_q()
            check(status == 0, f"exit status {status} after Ctrl+Q")
    finally:
        portal.stop()


def end_with_sigterm(program):
    return program.end_with_signal(signal.SIGTERM)


def test_quitting_closes_the_waiting_request(ctx):
    for way, end in (("Ctrl+Q", Program.quit_with_ctrl_q), ("SIGTERM", end_with_sigterm)):
        # The portal takes the request at once and keeps it waiting for the user.
        portal = start_slow_portal("frontend", "--reply-after", "0")
        try:
            home = ctx.new_home(f"quit-while-waiting-{way.lower().replace('+', '-')}")
            with running(ctx.keep(Program(ctx.binary, home).start())) as program:
                program.wait_for_window()
                program.wait_for_view()
                picking.press_shortcut_away_from_window()
                path = portal.wait_for_line(lambda line: line.startswith("Reply "),
                                            f"{way}: the portal's reply to PickColor").split(" ", 1)[1]
                time.sleep(0.5)
                status = end(program)
                check(status == 0, f"{way}: exit status {status}")
                portal.wait_for_line(lambda line: line == f"Close {path}",
                                     f"{way}: the request {path}, waiting for its Response, to be closed as the "
                                     "program quit", timeout=2)
        finally:
            portal.stop()


TESTS = [
    ("X11, a portal with no colour picker: two picks by Alt+Shift+C copy both codes through the loupe",
     test_portal_without_picker_gives_way_to_the_loupe),
    ("X11, a portal that never answers PickColor: the page answers meanwhile, then the loupe picks",
     test_silent_portal_blocks_nothing_and_the_loupe_picks),
    ("X11, the real portal with a backend that never answers PickColor: Alt+Shift+C 1 s later is ignored, "
     "4 s later closes the request and the loupe picks", test_stalled_request_gives_way_to_the_loupe),
    ("X11, a portal that replies to PickColor after 3 s: the loupe picks, the late request is closed before "
     "its Response", test_late_reply_is_closed_and_the_loupe_picks),
    ("quitting by Ctrl+Q or SIGTERM closes the portal's PickColor request that waits for its Response",
     test_quitting_closes_the_waiting_request),
]
