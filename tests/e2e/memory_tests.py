"""End-to-end check that the program's memory stays flat while the page is
sent view after view: a full history, hundreds of format changes."""

import time

import desktop
from desktop import check, wait_until
from program import Program, header_controls, middle, read_rollup, read_state, write_state

HISTORY = 200
WARM_UP = 60
CHANGES = 200
# A leak of one view a delivery (about 21 KB with 200 entries) gives about
# 21 KiB a change. Once warmed up, the allocator's own growth stays near
# 1 KiB a change and levels off.
MOST_GROWTH_PER_CHANGE_KIB = 4


def full_history():
    entries = [{"id": n, "color": {"r": n % 256, "g": (n * 7) % 256, "b": (n * 13) % 256},
                "picked_at": 1_700_000_000_000 + n * 1000,
                "uid": f"00000000-0000-4000-8000-{n:012d}", "synced": False}
               for n in range(HISTORY, 0, -1)]
    return {"format": "hex", "history": entries, "next_id": HISTORY}


def main_process_rss(program):
    return read_rollup(program.process.pid)["Rss"]


def test_memory_stays_flat_over_format_changes(ctx):
    home = ctx.new_home("memory")
    write_state(home, full_history())
    program = ctx.keep(Program(ctx.binary, home).start())
    program.wait_for_window()
    program.wait_for_page()
    _, format_row = header_controls(program.window_image())
    hex_button, rgb_button, _ = format_row[-3:]
    buttons = {"hex": middle(program, hex_button), "rgb": middle(program, rgb_button)}

    def change_format(count):
        for _ in range(count):
            wanted = "rgb" if read_state(home)["format"] == "hex" else "hex"
            desktop.click_at(*buttons[wanted])
            wait_until(lambda: (read_state(home) or {}).get("format") == wanted, 10,
                       f'the format "{wanted}" in the state file', interval=0.005)

    change_format(WARM_UP)
    time.sleep(1)
    before = main_process_rss(program)
    change_format(CHANGES)
    time.sleep(1)
    after = main_process_rss(program)
    per_change = (after - before) / CHANGES
    ctx.measure(f"main-process RSS growth over {CHANGES} format changes with {HISTORY} entries",
                f"{before} KiB -> {after} KiB, {per_change:.2f} KiB a change")
    check(per_change <= MOST_GROWTH_PER_CHANGE_KIB,
          f"the program grew by {per_change:.1f} KiB a format change ({before} -> {after} KiB)")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")


TESTS = [
    ("memory stays flat over hundreds of format changes with a full history",
     test_memory_stays_flat_over_format_changes),
]
