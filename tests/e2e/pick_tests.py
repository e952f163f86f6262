"""End-to-end tests of picking: window, loupe, clipboard, state file, page,
standard error and quitting."""

import os
import stat
import time

import desktop
import picking
from desktop import Failure, check, wait_until
from program import (UUID_V4, Program, chosen_format, clear_all_link, header_controls, middle, read_state,
                     state_file, state_layout)

BLUE = "#1E90FF"
ORANGE = "#FF8000"


def wait_for_state(home, holds, what):
    def loaded():
        state = read_state(home)
        return state if state and holds(state) else None

    return wait_until(loaded, 10, f"the state file to hold {what}")


def wait_for_history(home, length):
    return wait_for_state(home, lambda state: len(state["history"]) == length, f"{length} entries")


def check_file_layout(home, state):
    text, expected = state_file(home).read_text(), state_layout(state)
    if text != expected:
        at = next((i for i, (a, b) in enumerate(zip(text, expected)) if a != b), min(len(text), len(expected)))
        raise Failure(f"state.json differs from the expected layout at character {at}: "
                      f"{text[at - 20:at + 20]!r} instead of {expected[at - 20:at + 20]!r}\n{text}")


def settle():
    """Gives a wrongly started pick time to show itself before checking that
    nothing happened."""
    time.sleep(1.0)


def test_pick_copies_saves_and_shows(ctx):
    home = ctx.new_home("pick")
    program = ctx.keep(Program(ctx.binary, home).start())
    ctx.pick_program = program
    program.wait_for_window()
    ctx.measure("launch to window mapped (polled with xdotool, about 20 ms apart)",
                f"{program.mapped_after * 1000:.0f} ms")
    drawn_after = program.wait_for_page()
    ctx.measure("launch to page drawn (screenshots about 0.2 s apart)", f"{drawn_after * 1000:.0f} ms")
    time.sleep(2)  # let the WebKit processes finish starting before measuring
    ctx.record_memory(program)
    check(not state_file(home).parent.exists(), "the first start created the data directory")

    owner = ctx.keep_owner(desktop.ClipboardOwner("zivq-e2e: before the pick"))
    desktop.set_root_colour(BLUE)
    started = picking.wall_ms()
    loupe, before = picking.open_loupe()
    desktop.save_screenshot(ctx.artifacts / "e2e-loupe.png")
    # A second press while the loupe is open must not open another one.
    desktop.press(picking.SHORTCUT)
    settle()
    check(picking.new_windows(before) == loupe,
          "a second Alt+Shift+C while the loupe was open changed the windows on screen")
    elapsed = picking.click_and_wait_for_code(BLUE)
    ctx.measure("click (button release) to code on the clipboard, xdotool and xclip start-up included",
                f"{elapsed * 1000:.0f} ms")
    finished = picking.wall_ms()
    picking.wait_until_loupe_closed(before)
    owner.stop()

    state = wait_for_history(home, 1)
    entry = state["history"][0]
    picking.check_entry(entry, BLUE, 1, (started, finished))
    check(UUID_V4.match(entry["uid"]), f"uid {entry['uid']!r} is not a UUID version 4")
    check(state["format"] == "hex" and state["next_id"] == 1, f"format/next_id wrong: {state}")
    check_file_layout(home, state)
    check(len(state_file(home).read_text().split("\n")) == 17, "one entry does not take 17 lines")

    # Signed out, neither start-up nor a pick (nor its upload run, which
    # finds no session) makes a request: the network libraries stay unloaded.
    network = {name for name in program.mapped_files() if name.startswith(("libcurl.so", "libcrypto.so"))}
    check(not network, f"the program loaded {sorted(network)} without making a request")

    # One click, one entry: a click after the pick reaches no sampler.
    desktop.click(1)
    settle()
    check(len(read_state(home)["history"]) == 1, "one press and two clicks made more than one entry")

    wait_until(lambda: program.window_image().count(desktop.hex_to_rgb(BLUE)) > 1000, 10,
               "the page to show the picked colour's swatch")
    desktop.save_screenshot(ctx.artifacts / "e2e-window.png")


def test_escape_cancels_and_next_press_opens_loupe(ctx):
    program = ctx.require("pick_program")
    home = program.home
    owner = ctx.keep_owner(desktop.ClipboardOwner("zivq-e2e: before Escape"))
    desktop.set_root_colour(ORANGE)
    # Escape at once, while the shortcut's keys may still hold the keyboard.
    _, before = picking.open_loupe()
    desktop.press("Escape")
    picking.wait_until_loupe_closed(before)
    settle()
    check(len(read_state(home)["history"]) == 1, "Escape made an entry")
    check(desktop.clipboard_text() == "zivq-e2e: before Escape", "Escape changed the clipboard")
    owner.stop()

    started = picking.wall_ms()
    picking.pick(ORANGE)
    state = wait_for_history(home, 2)
    newest, oldest = state["history"]
    picking.check_entry(newest, ORANGE, 2, (started, picking.wall_ms()))
    check(oldest["id"] == 1 and newest["uid"] != oldest["uid"], "the earlier entry changed or shares the uid")
    check(state["next_id"] == 2, f"next_id is {state['next_id']} after two picks")
    check_file_layout(home, state)


def test_page_buttons_choose_format_and_pick(ctx):
    program = ctx.require("pick_program")
    home = program.home
    pick_button, format_row = header_controls(program.window_image())
    _, rgb_button, _ = format_row[-3:]  # HEX, RGB, HSL
    desktop.click_at(*middle(program, rgb_button))
    wait_for_state(home, lambda state: state["format"] == "rgb", 'the format "rgb"')

    def click_pick_button():
        desktop.click_at(*middle(program, pick_button))

    desktop.set_root_colour(BLUE)
    started = picking.wall_ms()
    _, before = picking.open_loupe(click_pick_button)
    picking.click_and_wait_for_code("rgb(30, 144, 255)")
    picking.wait_until_loupe_closed(before)
    state = wait_for_history(home, 3)
    picking.check_entry(state["history"][0], BLUE, 3, (started, picking.wall_ms()))
    check_file_layout(home, state)


def test_ctrl_q_ends_with_status_zero(ctx):
    program = ctx.require("pick_program")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    # Standard error is for failures during a pick; none happened here.
    check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")


def block_with_directory(home):
    """The state file's place is taken by an empty directory."""
    state_file(home).mkdir(parents=True)
    return lambda: state_file(home).is_dir() and not any(state_file(home).iterdir())


def block_with_file(home):
    """The data directory's place is taken by a file."""
    data_dir = state_file(home).parent
    data_dir.parent.mkdir(parents=True)
    data_dir.write_text("not a directory")
    return lambda: data_dir.is_file() and data_dir.read_text() == "not a directory"


def block_with_fifo(home):
    """A FIFO that nobody writes into takes the state file's place: reading
    it would wait for ever."""
    path = state_file(home)
    path.parent.mkdir(parents=True)
    os.mkfifo(path)
    inode = path.lstat().st_ino
    return lambda: stat.S_ISFIFO(path.lstat().st_mode) and path.lstat().st_ino == inode


def save_failures(program):
    return [line for line in program.stderr_text().splitlines() if line.startswith("could not save history: ")]


def unwritable_data(block):
    def test(ctx):
        home = ctx.new_home(block.__name__)
        unchanged = block(home)
        program = ctx.keep(Program(ctx.binary, home).start())
        program.wait_for_window()

        for count, colour in enumerate([BLUE, ORANGE], start=1):
            picking.pick(colour)  # waits for the code on the clipboard
            wait_until(lambda: len(save_failures(program)) >= count, 10, f"pick {count} to report the failed save")
            lines = save_failures(program)
            check(len(lines) == count, f"{len(lines)} save failures reported after {count} picks: {lines}")
            check(len(lines[-1]) > len("could not save history: "), "the save failure carries no error text")
        check(program.stderr_faults() == save_failures(program),
              f"other failures reported: {program.stderr_faults()}")
        check(unchanged(), "what blocked the state file was changed or moved")
        status = program.quit_with_ctrl_q()
        check(status == 0, f"exit status {status} after Ctrl+Q")

    return test


def test_unsaved_changes_show_at_once(ctx):
    """Every save fails (the data directory is a file); the page still shows
    each change of the format and the history at once, as the next pick acts
    on it."""
    home = ctx.new_home("unsaved-changes")
    unchanged = block_with_file(home)
    program = ctx.keep(Program(ctx.binary, home).start())
    program.wait_for_window()
    program.wait_for_page()
    blue = desktop.hex_to_rgb(BLUE)

    def shows_blue():
        return program.window_image().count(blue) > 1000

    picking.pick(BLUE)
    wait_until(shows_blue, 10, "the page to show the picked colour's swatch")
    check(chosen_format(program.window_image()) == "hex", "the page does not show HEX as the chosen format")

    _, format_row = header_controls(program.window_image())
    desktop.click_at(*middle(program, format_row[-2]))  # HEX, RGB, HSL
    wait_until(lambda: chosen_format(program.window_image()) == "rgb", 10,
               "the page to show RGB as the chosen format after its click")

    link = clear_all_link(program.window_image())
    check(link is not None, "the page shows no Clear all beside the history's heading")
    desktop.click_at(*middle(program, link))
    wait_until(lambda: not shows_blue() and clear_all_link(program.window_image()) is None, 10,
               "the page to show an empty history after Clear all")

    desktop.set_root_colour(ORANGE)
    _, before = picking.open_loupe()
    picking.click_and_wait_for_code("rgb(255, 128, 0)")
    picking.wait_until_loupe_closed(before)
    wait_until(lambda: program.window_image().count(desktop.hex_to_rgb(ORANGE)) > 1000, 10,
               "the page to show the second pick's swatch")
    check(not shows_blue(), "the cleared entry came back with the next pick")
    check(chosen_format(program.window_image()) == "rgb", "the page no longer shows RGB as the chosen format")

    # The rejected commands write nothing; each pick writes its line.
    wait_until(lambda: len(save_failures(program)) >= 2, 10, "both picks to report the failed save")
    check(program.stderr_faults() == save_failures(program) and len(save_failures(program)) == 2,
          f"standard error holds other lines than one save failure per pick: {program.stderr_faults()}")
    check(unchanged(), "what blocked the data directory was changed or moved")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


TESTS = [
    ("a pick copies the code, saves one entry and shows it", test_pick_copies_saves_and_shows),
    ("Escape cancels the loupe and the next press opens it again", test_escape_cancels_and_next_press_opens_loupe),
    ("the page's RGB and pick buttons: the pick copies an rgb code", test_page_buttons_choose_format_and_pick),
    ("Ctrl+Q ends the program with status 0", test_ctrl_q_ends_with_status_zero),
    ("state.json is a directory: one stderr line per pick, clipboard still set",
     unwritable_data(block_with_directory)),
    ("the data directory is a file: one stderr line per pick, clipboard still set",
     unwritable_data(block_with_file)),
    ("state.json is a FIFO: the window opens, one stderr line per pick, the FIFO stays",
     unwritable_data(block_with_fifo)),
    ("nothing can be saved: the page shows the RGB choice and the cleared history at once",
     test_unsaved_changes_show_at_once),
]
