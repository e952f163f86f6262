"""A colour pick driven from the keyboard and the mouse, as a person does it:
Alt+Shift+C, wait for the loupe, point at the colour, click."""

import time

import desktop
from desktop import check, wait_until

# Far from the window, which sits in the top-left corner of the screen.
TARGET = (1000, 600)
SHORTCUT = "alt+shift+c"


def new_windows(before):
    return desktop.viewable_top_level_windows() - before


def press_shortcut_away_from_window():
    desktop.move_pointer(TARGET[0] - 10, TARGET[1] - 10)
    desktop.press(SHORTCUT)


def open_loupe(trigger=press_shortcut_away_from_window):
    """Asks for a pick with `trigger` and waits for the loupe; returns the
    windows that appeared and those there before."""
    before = desktop.viewable_top_level_windows()
    trigger()
    loupe = wait_until(lambda: new_windows(before), 10, f"the loupe to open after {trigger.__name__}",
                       interval=0.05)
    # The loupe follows the pointer from here on.
    desktop.move_pointer(*TARGET)
    return loupe, before


def wait_until_loupe_closed(before):
    wait_until(lambda: not new_windows(before), 10, "the loupe to close")


def click_and_wait_for_code(code):
    """Clicks at the target and waits for `code` on the clipboard; returns
    the seconds from the start of the button's release (the loupe picks on
    the release) to the code being there."""
    desktop.mouse_down(1)
    released_at = time.monotonic()
    release = desktop.start_mouse_up(1)
    wait_until(lambda: desktop.clipboard_text() == code, 10,
               f"the clipboard to hold {code} after the click", interval=0.001)
    elapsed = time.monotonic() - released_at
    release.wait(timeout=10)
    return elapsed


def pick(colour):
    """Fills the screen with `colour` (#RRGGBB), picks it and waits for its
    code on the clipboard and for the loupe to close."""
    desktop.set_root_colour(colour)
    _, before = open_loupe()
    click_and_wait_for_code(colour.upper())
    wait_until_loupe_closed(before)


def wall_ms():
    return time.time_ns() // 1_000_000


def check_entry(entry, colour, expected_id, picked_between):
    r, g, b = desktop.hex_to_rgb(colour)
    check(entry["id"] == expected_id, f"entry id {entry['id']}, expected {expected_id}")
    check(entry["color"] == {"r": r, "g": g, "b": b}, f"entry colour {entry['color']}, expected {colour}")
    low, high = picked_between
    check(low <= entry["picked_at"] <= high,
          f"picked_at {entry['picked_at']} is not between {low} and {high}")
    check(entry["synced"] is False, "a new pick is marked as saved online")
