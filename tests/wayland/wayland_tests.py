"""End-to-end tests of the program on a Wayland desktop (KWin and the KDE
portal backend): each test gets a Session of its own."""

import random
import time

import picking
from desktop import check, hex_to_rgb, wait_until
from pick_tests import check_file_layout, wait_for_history
from program import UUID_V4, header_controls, middle, read_state, state_file


def random_colour():
    """A new colour each run, one the page does not show on its own: no
    channel at its extremes (the accent has blue at 0xFF) and no grey."""
    while True:
        channels = [random.randrange(0x20, 0xE0) for _ in range(3)]
        if max(channels) - min(channels) >= 0x40:
            return "#" + "".join(f"{channel:02X}" for channel in channels)


def test_pick_button_picks_through_portal(session, measure):
    program = session.start_program("pick")
    program.wait_for_window()
    measure("launch to window shown (KWin polled about 50 ms apart)", f"{program.mapped_after * 1000:.0f} ms")
    measure("launch to page drawn", f"{program.wait_for_page() * 1000:.0f} ms")
    check(not state_file(program.home).parent.exists(), "the first start created the data directory")

    x, _, width, _ = program.geometry()
    colour = random_colour()
    swatch = session.start_swatch(colour, min(x + width + 40, session.stack.width - 260), 500)
    session.own_clipboard("zivq-wayland: before the pick")
    watch = session.picker_watch()

    pick_button, _ = header_controls(program.window_image())
    started = picking.wall_ms()
    session.desktop.click_at(*middle(program, pick_button))
    watch.wait_for_picker(what="KWin's colour picker after a click on the window's pick button")
    session.save_screenshot("wayland-picker-open")
    session.desktop.click_at(swatch[0] + swatch[2] // 2, swatch[1] + swatch[3] // 2)
    wait_until(lambda: session.desktop.clipboard_text() == colour, 10,
               f"the clipboard to hold {colour} after the click on the swatch")
    finished = picking.wall_ms()

    state = wait_for_history(program.home, 1)
    entry = state["history"][0]
    picking.check_entry(entry, colour, 1, (started, finished))
    check(UUID_V4.match(entry["uid"]), f"uid {entry['uid']!r} is not a UUID version 4")
    check(state["format"] == "hex" and state["next_id"] == 1, f"format/next_id wrong: {state}")
    check_file_layout(program.home, state)

    # The click ended the pick: another click on the swatch makes no entry.
    session.desktop.click_at(swatch[0] + 20, swatch[1] + 20)
    time.sleep(1.0)
    check(len(read_state(program.home)["history"]) == 1, "a click after the pick made another entry")
    wait_until(lambda: program.window_image().count(hex_to_rgb(colour)) > 500, 10,
               "the page to show the picked colour's swatch")
    session.save_screenshot("wayland-window-after-pick")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def test_quiet_start_without_a_tray_host(session, measure):
    # KWin alone runs no StatusNotifier host, and Wayland has no XEmbed tray.
    program = session.start_program("quiet")
    program.wait_for_window()
    program.wait_for_page()
    time.sleep(1.0)  # the tray icon looks for a host and falls back after 0.1 s
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(program.stderr_text() == "", f"standard error of a normal start: {program.stderr_text()!r}")


TESTS = [
    ("the window's pick button opens KWin's picker; a click copies and saves the colour",
     test_pick_button_picks_through_portal),
    ("a normal start with no tray host writes nothing to standard error", test_quiet_start_without_a_tray_host),
]
