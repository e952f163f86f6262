"""End-to-end tests of picking where the desktop portal cannot pick: the
real xdg-desktop-portal whose colour picker has no backend running (as on
Xfce with the GTK backend installed), and a portal that never answers. In
an X11 session the program's own loupe picks instead, and the window keeps
answering meanwhile."""

import os
import subprocess
import time

import desktop
import picking
from desktop import check, wait_until
from desktop_app_tests import HERE, SYSTEM_PYTHON, Helper, running
from pick_tests import wait_for_history, wait_for_state
from program import Program, header_controls, middle

BLUE = "#1E90FF"
ORANGE = "#FF8000"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
GTK_BACKEND_NAME = "org.freedesktop.impl.portal.desktop.gtk"
# What Flatpak users on Xfce have: the GTK backend, which has no colour picker.
XFCE = {"XDG_CURRENT_DESKTOP": "XFCE"}


def name_has_owner(name):
    reply = desktop.run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name)
    return reply.strip() == "(true,)"


class RealPortal:
    """xdg-desktop-portal and its GTK backend on the test's session bus."""

    def __init__(self, environment):
        self.processes = []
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


def test_silent_portal_blocks_nothing_and_the_loupe_picks(ctx):
    portal = Helper(SYSTEM_PYTHON, str(HERE / "silent_portal.py"))
    try:
        portal.wait_for_line(lambda line: line == "ready", "the silent portal to be on the bus")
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


TESTS = [
    ("X11, a portal with no colour picker: two picks by Alt+Shift+C copy both codes through the loupe",
     test_portal_without_picker_gives_way_to_the_loupe),
    ("X11, a portal that never answers PickColor: the page answers meanwhile, then the loupe picks",
     test_silent_portal_blocks_nothing_and_the_loupe_picks),
]
