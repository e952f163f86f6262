"""End-to-end tests of the program on GNOME Shell 43 (mutter, Xwayland and
the GNOME portal backend): each test gets a GnomeSession of its own."""

import time

import picking
from desktop import check, wait_until
from pick_tests import wait_for_history
from program import (check_shortcut_warning_text, header_background, header_colours, header_controls, middle,
                     shortcut_warning_shown)
from wayland_tests import random_colour, swatch_beside

INTERFACE = "org.gnome.desktop.interface"

def start_ready(session, name):
    program = session.start_program(name)
    program.wait_for_window()
    program.wait_for_view()
    return program


def test_without_global_shortcuts_the_window_warns(session, measure):
    program = start_ready(session, "warning")
    measure("launch to page drawn (looked at about 0.3 s apart)", f"{program.mapped_after * 1000:.0f} ms")
    session.save_screenshot("gnome-window-at-start")
    image = program.window_image()
    check(shortcut_warning_shown(image),
          "the window does not say that the shortcut does not work, though GNOME 43 offers no global shortcuts")
    check_shortcut_warning_text(image, "GNOME 43, no global shortcut service")


def test_pick_button_picks_through_gnome_picker(session, measure):
    program = start_ready(session, "pick")
    colour = random_colour()
    swatch = swatch_beside(session, program, colour)
    pick_button, _ = header_controls(program.window_image())
    started = picking.wall_ms()
    session.desktop.click_at(*middle(program, pick_button))
    wait_until(lambda: session.desktop.evaluate("global.stage.get_grab_actor() !== null"), 10,
               "GNOME's colour picker to take the pointer after a click on the pick button")
    session.save_screenshot("gnome-picker-open")
    # Over the swatch first, as a hand moves before it clicks.
    session.desktop.move_pointer(swatch.x + swatch.width // 2, swatch.y + swatch.height // 2)
    time.sleep(0.3)
    session.desktop.click_at(swatch.x + swatch.width // 2, swatch.y + swatch.height // 2)
    state = wait_for_history(program.home, 1)
    finished = picking.wall_ms()
    picking.check_entry(state["history"][0], colour, 1, (started, finished))
    wait_until(lambda: session.desktop.clipboard_text() == colour, 10,
               f"the clipboard to hold {colour} after the click on the swatch")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def quit_quietly(program):
    """Ends the program with Ctrl+Q; it has written nothing to standard
    error (quitting flushes what is left)."""
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(program.stderr_text() == "", f"the program wrote to standard error: {program.stderr_text()!r}")


def test_page_follows_the_dark_style_and_is_quiet(session, measure):
    light, dark = header_colours()
    program = start_ready(session, "light")
    check(header_background(program) == light, f"the page's header is {header_background(program)}, not {light}, "
          "in the desktop's default style")
    session.stack.gsettings(INTERFACE, "color-scheme", "prefer-dark")
    wait_until(lambda: header_background(program) == dark, 10,
               f"the page's header to turn {dark} after the Dark style was chosen")
    session.save_screenshot("gnome-window-dark")
    quit_quietly(program)

    # Started while the desktop is dark, the page is dark too.
    program = start_ready(session, "dark")
    wait_until(lambda: header_background(program) == dark, 10,
               f"the page's header to be {dark} in a program started with the Dark style chosen")
    session.stack.gsettings(INTERFACE, "color-scheme", "default")
    wait_until(lambda: header_background(program) == light, 10,
               f"the page's header to turn back to {light} after the default style was chosen")
    quit_quietly(program)


TESTS = [
    ("without global shortcuts the window warns", test_without_global_shortcuts_the_window_warns),
    ("pick button picks through GNOME's picker", test_pick_button_picks_through_gnome_picker),
    ("page follows the dark style, at start and live, quietly", test_page_follows_the_dark_style_and_is_quiet),
]
