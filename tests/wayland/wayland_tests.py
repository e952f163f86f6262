"""End-to-end tests of the program on a Wayland desktop (KWin and the KDE
portal backend): each test gets a Session of its own."""

import random
import subprocess
import time
from pathlib import Path

import picking
from desktop import Failure, check, hex_to_rgb, wait_until
from harness import monitored
from pick_tests import check_file_layout, wait_for_history
from program import (UUID_V4, check_shortcut_warning_text, drawn_columns, drawn_rows, header_background,
                     header_colours, header_controls, mean_luminance, middle, read_state, shortcut_warning_shown,
                     state_file)

# The shortcut as zivq-fake-input presses it and as KDE's settings write it.
SHORTCUT_KEYS = "alt+shift+c"
SHORTCUT = "Alt+Shift+C"
# The text types the program offers its codes as: those GTK, Qt and wl-paste ask for.
TEXT_TYPES = ["text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"]
# The protocol through which a client sets the clipboard without the focus.
DATA_CONTROL = "zwlr_data_control_manager_v1"
SETTINGS = "org.freedesktop.portal.Settings"
NO_FOCUS_LINE = ("could not copy to the clipboard: this Wayland desktop takes the clipboard only from the window "
                 "with the keyboard focus, and no window of the program has it\n")


def random_colour():
    """A new colour each run, one the page does not show on its own: no
    channel at its extremes (the accent has blue at 0xFF) and no grey."""
    while True:
        channels = [random.randrange(0x20, 0xE0) for _ in range(3)]
        if max(channels) - min(channels) >= 0x40:
            return "#" + "".join(f"{channel:02X}" for channel in channels)


def other_colour(*taken):
    colour = random_colour()
    while colour in taken:
        colour = random_colour()
    return colour


def start_ready(session, name):
    """Starts the program and waits until its page shows the view, and so
    whether the shortcut was registered."""
    program = session.start_program(name)
    program.wait_for_window()
    program.wait_for_view()
    return program


def check_shortcut_warning(program, shown, what):
    """Checks that the window's shortcut warning ends up `shown`. The page
    may draw its first view before the portal has confirmed the shortcut,
    and shows the warning until then; the view that follows the answer
    drops it. A warning that must stay is looked at again after a while."""
    if shown:
        time.sleep(1.5)
        check(shortcut_warning_shown(program.window_image()), what)
    else:
        wait_until(lambda: not shortcut_warning_shown(program.window_image()), 10, what, interval=0.1)


def start_without_data_control(session, name):
    """Starts the program on a desktop that offers it no data-control, so that
    only a window with the keyboard focus sets the clipboard (as on GNOME),
    and waits until its page shows the view."""
    program = session.start_program(name, hidden_globals={DATA_CONTROL})
    program.wait_for_window()
    program.wait_for_view()
    return program


def check_history_colours(state, colours):
    """The history holds picks of `colours`, newest first."""
    check([entry["color"] for entry in state["history"]] == [dict(zip("rgb", hex_to_rgb(colour)))
                                                            for colour in colours],
          f"the history holds {state['history']}")


def swatch_beside(session, program, colour, y=500, backend="wayland"):
    """A swatch of `colour` to the right of the program's window; a Wayland
    window, or with `backend` "x11" an Xwayland one."""
    x, _, width, _ = program.geometry()
    return session.start_swatch(colour, min(x + width + 40, session.stack.width - 260), y, backend=backend)


def another_window_focused(session, program, y=500, backend="wayland"):
    """A swatch of a new colour beside the program's window (see
    swatch_beside for `backend`), given the keyboard focus as a click on
    another program's window would; returns the colour and the Swatch."""
    colour = random_colour()
    swatch = swatch_beside(session, program, colour, y, backend)
    session.desktop.activate_window(swatch.pid)
    active = session.desktop.active_pid()
    check(active == swatch.pid and active != program.window_pid,
          f"the keyboard focus is with process {active}, not with the swatch")
    return colour, swatch


def open_picker_with_shortcut(session, watch, when=""):
    session.desktop.press(SHORTCUT_KEYS)
    watch.wait_for_picker(what=f"KWin's colour picker after {SHORTCUT}{when}")


def click_and_wait_for_code(session, swatch, colour):
    """Clicks the middle of the swatch in KWin's picker and waits for the
    colour's code on the clipboard."""
    session.desktop.click_at(swatch[0] + swatch[2] // 2, swatch[1] + swatch[3] // 2)
    wait_until(lambda: session.desktop.clipboard_text() == colour, 10,
               f"the clipboard to hold {colour} after the click on the swatch")


def pick_with_shortcut(session, program, watch, swatch, colour):
    """Picks `colour` from the swatch through Alt+Shift+C while another window
    keeps the keyboard focus; waits for its code on the clipboard."""
    check(session.desktop.active_pid() != program.window_pid, "the program's window has the keyboard focus")
    open_picker_with_shortcut(session, watch)
    click_and_wait_for_code(session, swatch, colour)


def code_in_history(program, colour, line):
    """The screen position of the start of a code of the history entry whose
    swatch has `colour`: on `line` 0 the hex code, on line 1 the rgb code."""
    image = program.window_image()
    rgb = hex_to_rgb(colour)
    filled = [(x, y) for x, y, pixel in image.each() if pixel == rgb]
    check(filled, f"the page shows no swatch of {colour}")
    left, right = min(x for x, _ in filled), max(x for x, _ in filled)
    top, bottom = min(y for _, y in filled), max(y for _, y in filled)
    # The codes stand in the entry to the right of its swatch, the hex code
    # above the rgb and hsl codes; 200 pixels reach into the hsl code, not
    # to the entry's border.
    codes = image.crop(right + 4, top, 200, bottom - top + 1)
    background = codes.pixel(codes.width // 2, 0)
    lines = drawn_rows(codes, background)
    check(len(lines) >= 2, f"the entry of {colour} shows {len(lines)} lines of codes")
    line_top, line_bottom = lines[line]
    words = drawn_columns(codes.crop(0, line_top, codes.width, line_bottom - line_top + 1), background, 4)
    window_x, window_y, _, _ = program.geometry()
    return (window_x + right + 4 + words[0][0] + 8, window_y + top + (line_top + line_bottom) // 2)


def hold_shortcut(session, milliseconds):
    """Holds Alt+Shift+C down for `milliseconds`, then lets go: held past
    KWin's repeat delay, the key repeats."""
    session.desktop.inject("keydown", "alt", "keydown", "shift", "keydown", "c", "sleep", milliseconds,
                           "keyup", "c", "keyup", "shift", "keyup", "alt")


def test_pick_button_picks_through_portal(session, measure):
    program = session.start_program("pick")
    program.wait_for_window()
    measure("launch to window shown (KWin polled about 50 ms apart)", f"{program.mapped_after * 1000:.0f} ms")
    measure("launch to page drawn", f"{program.wait_for_page() * 1000:.0f} ms")
    check(not state_file(program.home).parent.exists(), "the first start created the data directory")

    colour = random_colour()
    swatch = swatch_beside(session, program, colour)
    session.own_clipboard("zivq-wayland: before the pick")
    watch = session.picker_watch()

    pick_button, _ = header_controls(program.window_image())
    started = picking.wall_ms()
    session.desktop.click_at(*middle(program, pick_button))
    watch.wait_for_picker(what="KWin's colour picker after a click on the window's pick button")
    session.save_screenshot("wayland-picker-open")
    click_and_wait_for_code(session, swatch, colour)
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


def test_held_shortcut_opens_picker_once(session, measure):
    shortcuts = session.shortcut_watch()
    program = start_ready(session, "shortcut")
    check_shortcut_warning(program, False, "the window to drop its shortcut warning once the portal was asked")
    # KDE 5.27 binds the shortcut from CreateSession's options; its
    # BindShortcuts would open the system settings on every start.
    check(shortcuts.methods() == ["CreateSession"], f"the portal was called with {shortcuts.methods()}")
    bound = wait_until(lambda: session.desktop.actions_on(SHORTCUT), 10,
                       f"the desktop's shortcut settings to give {SHORTCUT} to an action")
    check(len(bound) == 1, f"{SHORTCUT} is given to {bound}")

    colour, swatch = another_window_focused(session, program)
    session.own_clipboard("zivq-wayland: before the held shortcut")
    watch = session.picker_watch()
    started = picking.wall_ms()
    hold_shortcut(session, 1500)
    watch.wait_for_picker(what=f"KWin's colour picker after {SHORTCUT}")
    activated = shortcuts.signals("Activated")
    check(activated, f"the portal sent no Activated for {SHORTCUT}")
    measure("Activated to KWin's picker asked for", f"{(watch.calls()[0] - activated[0]) * 1000:.0f} ms")
    session.save_screenshot("wayland-picker-from-shortcut")
    time.sleep(0.5)
    check(watch.count() == 1, f"holding {SHORTCUT} down asked for KWin's picker {watch.count()} times")

    click_and_wait_for_code(session, swatch, colour)
    state = wait_for_history(program.home, 1)
    picking.check_entry(state["history"][0], colour, 1, (started, picking.wall_ms()))
    check_file_layout(program.home, state)
    wait_until(lambda: program.window_image().count(hex_to_rgb(colour)) > 500, 10,
               "the page to show the picked colour's swatch")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def shortcut_picks_over(backend):
    """The test of Alt+Shift+C pressed while a window of `backend` has the
    keyboard focus: "wayland", or "x11" for an Xwayland window. The program
    runs with DISPLAY set, as in every Plasma session, and must still take
    the shortcut from the portal, which fires over any window."""

    def test(session, measure):
        shortcuts = session.shortcut_watch()
        program = start_ready(session, f"shortcut-over-{backend}")
        check_shortcut_warning(program, False, "the window to drop its shortcut warning")
        colour, swatch = another_window_focused(session, program, backend=backend)
        session.own_clipboard(f"zivq-wayland: before {SHORTCUT} over a {backend} window")
        watch = session.picker_watch()
        started = picking.wall_ms()
        pick_with_shortcut(session, program, watch, swatch, colour)
        state = wait_for_history(program.home, 1)
        picking.check_entry(state["history"][0], colour, 1, (started, picking.wall_ms()))
        check(shortcuts.methods()[:1] == ["CreateSession"] and shortcuts.signals("Activated"),
              f"{SHORTCUT} did not come through the portal: calls {shortcuts.methods()}")
        status = program.quit_with_ctrl_q()
        check(status == 0, f"exit status {status} after Ctrl+Q")

    return test


def test_escape_cancels_picker_on_a_second_start(session, measure):
    # The first start leaves its shortcut in the desktop's settings; the
    # second finds it there as its own.
    first = start_ready(session, "first")
    status = first.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    program = start_ready(session, "second")
    check_shortcut_warning(program, False, "the second start on the desktop to find the shortcut")

    colour, swatch = another_window_focused(session, program)
    session.own_clipboard("zivq-wayland: before Escape")
    watch = session.picker_watch()
    open_picker_with_shortcut(session, watch)
    session.desktop.press("escape")
    wait_until(lambda: watch.responses(), 10, "the portal to answer the pick after Escape")
    check(watch.responses() == [1], f"the portal answered Escape with {watch.responses()}, not 1 (cancelled)")
    time.sleep(1.0)
    check(read_state(program.home) is None, "Escape made an entry")
    check(session.desktop.clipboard_text() == "zivq-wayland: before Escape", "Escape changed the clipboard")

    started = picking.wall_ms()
    check(session.desktop.active_pid() == swatch.pid, "Escape moved the keyboard focus away from the swatch")
    open_picker_with_shortcut(session, watch, " once Escape had cancelled it")
    click_and_wait_for_code(session, swatch, colour)
    state = wait_for_history(program.home, 1)
    picking.check_entry(state["history"][0], colour, 1, (started, picking.wall_ms()))
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def test_shortcut_without_keys_warns(session, measure):
    first = start_ready(session, "first")
    check_shortcut_warning(first, False, "the first start to drop its shortcut warning")
    bound = wait_until(lambda: session.desktop.actions_on(SHORTCUT), 10,
                       f"the desktop's shortcut settings to give {SHORTCUT} to an action")
    check(len(bound) == 1, f"{SHORTCUT} is given to {bound}")
    # The user takes the keys away in the desktop's settings; the portal then
    # lists the program's shortcut without a trigger.
    session.desktop.remove_shortcut_keys(*bound[0])
    status = first.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")

    program = start_ready(session, "second")
    check_shortcut_warning(program, True, "the window does not say that the shortcut does not work")
    check_shortcut_warning_text(program.window_image(), "KDE, the shortcut's keys removed in the settings")
    session.save_screenshot("wayland-window-shortcut-warning")

    colour = random_colour()
    swatch = swatch_beside(session, program, colour)
    watch = session.picker_watch()
    session.desktop.press(SHORTCUT_KEYS)
    time.sleep(1.0)
    check(watch.count() == 0, f"{SHORTCUT} opened KWin's picker though it has no keys")
    pick_button, _ = header_controls(program.window_image())
    session.desktop.click_at(*middle(program, pick_button))
    watch.wait_for_picker(what="KWin's colour picker after a click on the window's pick button")
    click_and_wait_for_code(session, swatch, colour)
    wait_for_history(program.home, 1)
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


def test_shortcut_picks_replace_the_clipboard(session, measure):
    program = start_ready(session, "picks")
    # Another program's window has the keyboard focus all along.
    first, first_swatch = another_window_focused(session, program, 500)
    second = random_colour()
    while second == first:
        second = random_colour()
    second_swatch = swatch_beside(session, program, second, 200)
    session.own_clipboard("zivq-wayland: before the picks")
    watch = session.picker_watch()

    pick_with_shortcut(session, program, watch, first_swatch, first)
    check(wait_for_history(program.home, 1)["history"][0]["color"] == dict(zip("rgb", hex_to_rgb(first))),
          f"the first pick saved no {first}")
    pick_with_shortcut(session, program, watch, second_swatch, second)
    state = wait_for_history(program.home, 2)
    check_history_colours(state, (second, first))
    # The first pick's offer was replaced for good, not only for a moment;
    # every text type gives the last pick's code.
    time.sleep(1.0)
    types = session.desktop.clipboard_types()
    check(set(TEXT_TYPES) <= set(types), f"the clipboard offers {types}, not all of {TEXT_TYPES}")
    for mime_type in TEXT_TYPES:
        text = session.desktop.clipboard_text(mime_type)
        check(text == second, f"the clipboard gives {text!r} as {mime_type}, not {second}")

    # A click on the first pick's rgb code in the history copies it.
    rgb_code = "rgb({}, {}, {})".format(*hex_to_rgb(first))
    session.desktop.click_at(*code_in_history(program, first, 1))
    wait_until(lambda: session.desktop.clipboard_text() == rgb_code, 10,
               f"the clipboard to hold {rgb_code} after a click on it in the history")
    check("could not copy" not in program.stderr_text(), f"the program says: {program.stderr_text()}")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def test_without_data_control_a_pick_without_focus_says_so(session, measure):
    # A desktop that lets only the focused window set the clipboard and
    # offers no other way (as GNOME's does).
    program = start_without_data_control(session, "no-data-control")
    colour, swatch = another_window_focused(session, program)
    session.own_clipboard("zivq-wayland: before the pick")
    watch = session.picker_watch()

    open_picker_with_shortcut(session, watch)
    session.desktop.click_at(swatch.x + swatch.width // 2, swatch.y + swatch.height // 2)
    check(wait_for_history(program.home, 1)["history"][0]["color"] == dict(zip("rgb", hex_to_rgb(colour))),
          f"the pick saved no {colour}")
    wait_until(lambda: NO_FOCUS_LINE in program.stderr_text(), 10,
               f"the program to say {NO_FOCUS_LINE!r} on standard error")
    check(session.desktop.clipboard_text() == "zivq-wayland: before the pick",
          f"the clipboard holds {session.desktop.clipboard_text()!r}")

    # A click on the code in the history gives the window the focus, and
    # GTK's own clipboard copies it.
    session.desktop.click_at(*code_in_history(program, colour, 0))
    wait_until(lambda: session.desktop.clipboard_text() == colour, 10,
               f"the clipboard to hold {colour} after a click on it in the history")
    check(program.stderr_text().count("could not copy") == 1, f"the program says: {program.stderr_text()}")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


class ManyTypesCopy:
    """Another program's copy offering `count` types of `length` bytes each,
    as office suites and browsers make, through zivq-copy-types; served until
    another client takes the clipboard over."""

    def __init__(self, session, count, length):
        binary = Path(session.desktop.fake_input).parent / "zivq-copy-types"
        self.types = [f"application/x-zivq-test-{index:03d}-".ljust(length, "x") for index in range(count)]
        self.process = subprocess.Popen([str(binary), str(count), str(length), "zivq-wayland: many types"],
                                        env=session.stack.environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        session.helpers.append(self)
        line = self.process.stdout.readline().decode()
        if line != "set\n":
            raise Failure(f"zivq-copy-types did not set the clipboard: {self.process.stderr.read().decode()!r}")
        wait_until(lambda: session.desktop.clipboard_types() == self.types, 10,
                   f"the clipboard to offer the {count} types of the other program's copy")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)


def test_another_programs_copy_of_many_types_leaves_the_program_running(session, measure):
    program = start_ready(session, "many-types")
    colours = []
    for _ in range(3):
        colours.append(other_colour(*colours))
    swatches = [swatch_beside(session, program, colour, y) for colour, y in zip(colours, (20, 280, 540))]
    session.desktop.activate_window(swatches[0].pid)
    session.own_clipboard("zivq-wayland: before the picks")
    watch = session.picker_watch()
    # The program copies through data-control first.
    pick_with_shortcut(session, program, watch, swatches[0], colours[0])
    for picked, focused in enumerate((True, False), start=1):
        where = "while the program's window has the focus" if focused else "while another window has it"
        if focused:
            session.desktop.activate_window(program.window_pid)
        check((session.desktop.active_pid() == program.window_pid) == focused,
              f"the keyboard focus is with process {session.desktop.active_pid()}")
        ManyTypesCopy(session, 60, 60)
        time.sleep(1.0)
        program.fail_if_ended(f"after another program's copy of 60 types {where}")
        # The program's next pick is copied.
        session.desktop.activate_window(swatches[picked].pid)
        pick_with_shortcut(session, program, watch, swatches[picked], colours[picked])
    state = wait_for_history(program.home, len(colours))
    check_history_colours(state, reversed(colours))
    check("could not copy" not in program.stderr_text(), f"the program says: {program.stderr_text()}")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def test_without_data_control_a_pick_is_copied_when_the_focus_comes_back(session, measure):
    # As on GNOME: the desktop takes the clipboard only from the focused
    # window, and a pick's answer may arrive before the focus comes back.
    program = start_without_data_control(session, "focus-back")
    first, first_swatch = another_window_focused(session, program, 500)
    second = other_colour(first)
    second_swatch = swatch_beside(session, program, second, 200)
    session.own_clipboard("zivq-wayland: before the picks")
    watch = session.picker_watch()

    # The focus stays away: the program says once that it could not copy,
    # and the focus coming back afterwards copies nothing.
    session.desktop.activate_window(first_swatch.pid)
    open_picker_with_shortcut(session, watch)
    session.desktop.click_at(first_swatch.x + first_swatch.width // 2, first_swatch.y + first_swatch.height // 2)
    wait_for_history(program.home, 1)
    wait_until(lambda: NO_FOCUS_LINE in program.stderr_text(), 10,
               f"the program to say {NO_FOCUS_LINE!r} on standard error")
    check(session.desktop.clipboard_text() == "zivq-wayland: before the picks",
          f"the clipboard holds {session.desktop.clipboard_text()!r} while another window has the focus")
    session.desktop.activate_window(program.window_pid)
    time.sleep(1.0)
    check(session.desktop.clipboard_text() == "zivq-wayland: before the picks",
          f"the focus coming back after the failure put {session.desktop.clipboard_text()!r} on the clipboard")

    # The answer arrives first, the focus right after it: the code is copied.
    session.desktop.activate_window(second_swatch.pid)
    open_picker_with_shortcut(session, watch, " a second time")
    session.desktop.click_at(second_swatch.x + second_swatch.width // 2,
                             second_swatch.y + second_swatch.height // 2)
    wait_for_history(program.home, 2)
    saved = time.monotonic()
    session.desktop.activate_window(program.window_pid)
    focused = time.monotonic()
    wait_until(lambda: session.desktop.clipboard_text() == second, 10,
               f"the clipboard to hold {second} once the program's window has the focus", interval=0.01)
    measure("answer saved to the focus given back (KWin script)", f"{(focused - saved) * 1000:.0f} ms")
    measure("focus given back to the code read from the clipboard", f"{(time.monotonic() - focused) * 1000:.0f} ms")
    check(program.stderr_text().count("could not copy") == 1, f"the program says: {program.stderr_text()}")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


def choose_scheme_and_wait(session, program, scheme, header, measure):
    """Chooses the colour scheme `scheme` in the desktop's settings and waits
    for the page's header to turn `header`, the colour of its style."""
    settings = session.monitor(f"settings-{scheme}", [f"type='signal',interface='{SETTINGS}'"])
    chosen_at = time.time()
    session.desktop.choose_colour_scheme(scheme)
    try:
        wait_until(lambda: header_background(program) == header, 10,
                   f"the page's header to turn {header} after {scheme} was chosen", interval=0.02)
    except Failure as failure:
        raise Failure(f"{failure}; the Settings portal's color-scheme is {session.desktop.portal_colour_scheme()} "
                      "(the KDE backend reads kdeglobals through plasma-integration), "
                      f"the header {header_background(program)}") from None
    restyled_at = time.time()
    changed = monitored(settings.text(), "signal", SETTINGS, "SettingChanged")
    if changed:
        signalled_at = changed[-1][0]
        measure(f"{scheme} chosen to the portal's SettingChanged", f"{(signalled_at - chosen_at) * 1000:.0f} ms")
        measure(f"{scheme}: the portal's SettingChanged to the page's header in its style",
                f"{(restyled_at - signalled_at) * 1000:.0f} ms")
    measure(f"the window's mean luminance in {scheme}", f"{mean_luminance(program.window_image()):.1f}")


def test_page_follows_breeze_dark_live(session, measure):
    light, dark = header_colours()
    program = start_ready(session, "breeze")
    check(header_background(program) == light,
          f"the page's header is {header_background(program)}, not {light}, in Plasma's default Breeze")
    measure("the window's mean luminance at start in Breeze", f"{mean_luminance(program.window_image()):.1f}")
    choose_scheme_and_wait(session, program, "BreezeDark", dark, measure)
    session.save_screenshot("wayland-window-breeze-dark")
    choose_scheme_and_wait(session, program, "BreezeLight", light, measure)
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")

    # Started while Breeze Dark is chosen, the page is dark too.
    session.desktop.choose_colour_scheme("BreezeDark")
    wait_until(lambda: session.desktop.portal_colour_scheme() == 1, 10,
               "the Settings portal to answer color-scheme 1 (dark) with Breeze Dark chosen")
    program = start_ready(session, "breeze-dark")
    wait_until(lambda: header_background(program) == dark, 10,
               f"the page's header to be {dark} in a program started with Breeze Dark chosen")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(program.stderr_text() == "", f"the program wrote to standard error: {program.stderr_text()!r}")


def test_second_shortcut_press_while_picker_open(session, measure):
    # A press while KWin's picker is on screen must neither open a second
    # picker nor cost the pick: the click in the open one is saved once.
    shortcuts = session.shortcut_watch()
    program = start_ready(session, "second-press")
    check_shortcut_warning(program, False, "the window to drop its shortcut warning")
    colour, swatch = another_window_focused(session, program)
    session.own_clipboard("zivq-wayland: before the second press")
    watch = session.picker_watch()
    started = picking.wall_ms()
    first_press = time.monotonic()
    open_picker_with_shortcut(session, watch)
    time.sleep(max(0.0, 1.0 - (time.monotonic() - first_press)))
    session.desktop.press(SHORTCUT_KEYS)
    time.sleep(1.5)
    measure(f"{SHORTCUT} presses that reached the program (portal Activated)", len(shortcuts.signals("Activated")))
    check(watch.count() == 1, f"two presses of {SHORTCUT} asked for KWin's picker {watch.count()} times")

    click_and_wait_for_code(session, swatch, colour)
    state = wait_for_history(program.home, 1)
    picking.check_entry(state["history"][0], colour, 1, (started, picking.wall_ms()))
    # A second request queued behind the first would open its picker now.
    time.sleep(1.5)
    check(watch.count() == 1, f"KWin's picker was asked for {watch.count()} times after the click")
    check(len(read_state(program.home)["history"]) == 1, "the two presses made more than one entry")
    check(session.desktop.clipboard_text() == colour, f"the clipboard holds {session.desktop.clipboard_text()!r}")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


TESTS = [
    ("the window's pick button opens KWin's picker; a click copies and saves the colour",
     test_pick_button_picks_through_portal),
    (f"{SHORTCUT} held down opens KWin's picker once; a click copies and saves the colour",
     test_held_shortcut_opens_picker_once),
    (f"{SHORTCUT} while a Wayland window has the focus opens KWin's picker; the pick is copied and saved",
     shortcut_picks_over("wayland")),
    (f"{SHORTCUT} while an Xwayland window has the focus opens KWin's picker; the pick is copied and saved",
     shortcut_picks_over("x11")),
    (f"Escape cancels KWin's picker; on a second start {SHORTCUT} still opens it and picks",
     test_escape_cancels_picker_on_a_second_start),
    (f"{SHORTCUT} left without keys in the desktop's settings: the window warns, the button picks",
     test_shortcut_without_keys_warns),
    ("a normal start with no tray host writes nothing to standard error", test_quiet_start_without_a_tray_host),
    (f"{SHORTCUT} picks while another window has the focus: the last pick's code stays on the clipboard, "
     "a click on a code in the history copies it",
     test_shortcut_picks_replace_the_clipboard),
    (f"without data-control, {SHORTCUT} picks while another window has the focus: the program says it could "
     "not copy; a click on the code in the history copies it",
     test_without_data_control_a_pick_without_focus_says_so),
    ("another program's copy of 60 types of 60 bytes, with the program's window focused or not, leaves the "
     "program running; its next pick is copied",
     test_another_programs_copy_of_many_types_leaves_the_program_running),
    (f"without data-control, {SHORTCUT} picks while another window has the focus: the code is copied when "
     "the program's window gets the focus right after the answer; a second later the program says it could not",
     test_without_data_control_a_pick_is_copied_when_the_focus_comes_back),
    ("Breeze Dark chosen in the desktop's settings turns the page dark live, Breeze Light turns it light again; "
     "a start while Breeze Dark is chosen shows a dark page",
     test_page_follows_breeze_dark_live),
    (f"{SHORTCUT} pressed again while KWin's picker is open: one picker, one entry, its code copied",
     test_second_shortcut_press_while_picker_open),
]
