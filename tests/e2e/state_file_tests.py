"""End-to-end tests of a state file that cannot be read, with the real
program started as an ordinary user (root reads a file of mode 000): the file
is kept, no kept copy is ever replaced, the program's own save can be read
back at the next start, and files that defeat the reader do not stop it."""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import desktop
from desktop import Failure, check, wait_until
from program import Program, chosen_format, header_controls, middle, read_state, state_file, state_layout

USER = "nobody"
FORMATS = ("hex", "rgb", "hsl")
# A history the user would not want to lose.
SAVED = {
    "format": "hsl",
    "history": [{"id": 4, "color": {"r": 30, "g": 144, "b": 255}, "picked_at": 1700000000123,
                 "uid": "2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c", "synced": False}],
    "next_id": 4,
}
DEPTH = 1_000_000


class User:
    """The ordinary user the program runs as, with a session bus of its own
    (the test session's bus admits only its owner). The checkout may lie
    below a folder that only its owner may enter (a home of mode 0700), so
    the user gets copies of the program and the bus configuration, and its
    homes, in a folder of its own that it can reach."""

    def __init__(self, ctx):
        account = pwd.getpwnam(USER)
        self.uid, self.gid = account.pw_uid, account.pw_gid
        self.prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"]
        self.bus = None
        self.folder = self.reachable_folder(ctx)
        self.homes = self.folder / "homes"
        self.homes.mkdir()
        os.chmod(self.homes, 0o711)
        # The page and the icon are compiled into the program, which loads
        # nothing else from the checkout or the build folder.
        self.binary = self.hand_over(ctx.binary, 0o755)
        bus_config = self.hand_over(ctx.root / "scripts" / "test-session-bus.conf", 0o644)
        self.require("-x", self.binary, "the program")
        self.require("-r", bus_config, "the bus configuration")
        self.require("-x", self.homes, "the folder of its homes")
        bus_log = self.folder / "bus.log"
        with open(bus_log, "a") as log:
            self.bus = subprocess.Popen(self.prefix + ["dbus-daemon", f"--config-file={bus_config}", "--nofork",
                                                       "--print-address=1"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        if not self.bus_address:
            self.stop()
            raise Failure(f"the session bus of {USER} did not start: {bus_log.read_text(errors='replace').strip()}")

    def reachable_folder(self, ctx):
        """A fresh folder that the user may pass into: below the scratch
        folder, or below /tmp when the scratch folder is out of its reach."""
        os.chmod(ctx.scratch, 0o711)
        base = ctx.scratch if self.may("-x", ctx.scratch) else ctx.scratch_elsewhere()
        folder = Path(tempfile.mkdtemp(prefix=f"{USER}-", dir=base))
        os.chmod(folder, 0o711)
        return folder

    def hand_over(self, source, mode):
        """A copy of `source` in the user's folder, with `mode`."""
        check(source.is_file(), f"{source} does not exist")
        copy = self.folder / source.name
        shutil.copyfile(source, copy)
        os.chmod(copy, mode)
        return copy

    def succeeds(self, *command):
        """Whether `command`, run as the user, exits with status 0."""
        return subprocess.run(self.prefix + [*map(str, command)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def may(self, test_flag, path):
        """Whether `test test_flag path` holds for the user."""
        return self.succeeds("test", test_flag, path)

    def require(self, test_flag, path, what):
        if not self.may(test_flag, path):
            raise Failure(f"{USER} cannot reach {what} {path}: {self.obstacle(path)}")

    def obstacle(self, path):
        """Why the user cannot reach `path`: the first folder on the way that
        it may not pass, or else the path's own mode and owner."""
        for folder in reversed(path.parents):
            if not self.may("-x", folder):
                return f"it may not pass the folder {folder} ({mode_and_owner(folder)})"
        return f"{path} has {mode_and_owner(path)}"

    def new_home(self, name):
        home = self.homes / name
        runtime = home / "runtime"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        for folder in (home, runtime):
            os.chown(folder, self.uid, self.gid)
        self.require("-w", home, "its home")
        return home

    def own(self, path):
        """Gives `path` and the folders from the home down to it to the user."""
        for item in [path, *path.parents]:
            if item.name == "homes":
                break
            os.chown(item, self.uid, self.gid)

    def can_read(self, path):
        return self.succeeds("cat", path)

    def program(self, ctx, home):
        environment = {"DBUS_SESSION_BUS_ADDRESS": self.bus_address, "XDG_RUNTIME_DIR": str(home / "runtime"),
                       "USER": USER, "LOGNAME": USER}
        return ctx.keep(Program(self.binary, home, environment, prefix=self.prefix, unset=["GNOME_KEYRING_CONTROL"]))

    def stop(self):
        if self.bus is not None and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait()


def mode_and_owner(path):
    status = path.stat()
    return f"mode {status.st_mode & 0o7777:o}, owner uid {status.st_uid}"


def with_user(test):
    def run(ctx):
        user = User(ctx)
        try:
            test(ctx, user)
        finally:
            user.stop()

    return run


def put_state_file(user, home, data, mode=0o600):
    path = state_file(home)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    user.own(path)
    os.chmod(path, mode)


def run_and_save(ctx, user, home, shown, chosen):
    """Starts the program as the user, checks that the page shows the format
    `shown`, chooses the format `chosen` (a save), and quits with Ctrl+Q."""
    program = user.program(ctx, home).start()
    program.wait_for_window()
    program.wait_for_view()
    check(chosen_format(program.window_image()) == shown,
          f"the page does not show {shown.upper()} as the chosen format at the start")
    _, format_row = header_controls(program.window_image())
    desktop.click_at(*middle(program, format_row[-3:][FORMATS.index(chosen)]))
    wait_until(lambda: (read_state(home) or {}).get("format") == chosen, 10,
               f'the state file to hold the format "{chosen}"')
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")


def kept_copies(home):
    """The kept copies beside the state file: name -> bytes."""
    folder = state_file(home).parent
    return {item.name: item.read_bytes() for item in folder.iterdir() if item.name != "state.json"}


def check_readable_save(user, home):
    path = state_file(home)
    check(path.stat().st_uid == user.uid, "state.json does not belong to the user")
    check(user.can_read(path), f"the user cannot read its own state.json (mode {path.stat().st_mode & 0o7777:o})")


def test_file_its_owner_cannot_read_stays_kept(ctx, user):
    home = user.new_home("mode-000")
    original = state_layout(SAVED).encode()
    put_state_file(user, home, original, 0o000)

    run_and_save(ctx, user, home, "hex", "rgb")
    check(kept_copies(home) == {"state.json.unreadable": original},
          f"after the first run the folder holds {sorted(kept_copies(home))} beside state.json")
    check_readable_save(user, home)

    # The second run reads its own save back and saves again.
    run_and_save(ctx, user, home, "rgb", "hsl")
    check(kept_copies(home) == {"state.json.unreadable": original},
          "after the second run state.json.unreadable no longer holds the original file")
    check_readable_save(user, home)


def test_second_unreadable_file_keeps_the_first(ctx, user):
    home = user.new_home("two-unreadable")
    first = state_layout(SAVED).encode()
    put_state_file(user, home, first, 0o000)
    run_and_save(ctx, user, home, "hex", "rgb")

    # An outside edit spoils the program's save; the next run keeps that too.
    second = b'{"format": "RGB", "history": []}'
    put_state_file(user, home, second)
    run_and_save(ctx, user, home, "hex", "hsl")
    copies = kept_copies(home)
    check(copies == {"state.json.unreadable": first, "state.json.unreadable.1": second},
          f"kept copies after two unreadable files: {sorted(copies)}; the first "
          f"{'is' if copies.get('state.json.unreadable') == first else 'is NOT'} the original")
    check_readable_save(user, home)


def deeply_nested():
    """DEPTH nested arrays, as JSON text."""
    return "[" * DEPTH + "]" * DEPTH


def test_nested_format_is_kept(ctx, user):
    """Nesting where the format belongs makes the file unreadable: the
    program starts with the defaults and keeps the file whole."""
    home = user.new_home("nested-format")
    original = f'{{"format":{{"hex":{deeply_nested()}}}}}'.encode()
    put_state_file(user, home, original)
    run_and_save(ctx, user, home, "hex", "rgb")
    check(kept_copies(home) == {"state.json.unreadable": original},
          f"the nested file was not kept whole as state.json.unreadable: {sorted(kept_copies(home))}")
    check_readable_save(user, home)


def test_nested_unknown_key_is_skipped(ctx, user):
    """Nesting under a key the program does not know is skipped: the history
    beside it is read, and nothing needs keeping."""
    home = user.new_home("nested-unknown-key")
    saved = state_layout(SAVED)
    put_state_file(user, home, (saved.removesuffix("\n}") + f',\n  "extra": {deeply_nested()}\n}}').encode())
    run_and_save(ctx, user, home, SAVED["format"], "rgb")
    check(kept_copies(home) == {}, f"a readable file was set aside: {sorted(kept_copies(home))}")
    state = read_state(home)
    check(state is not None and state["history"] == SAVED["history"] and state["next_id"] == SAVED["next_id"],
          f"the history beside the nested key was not kept: {state}")
    check_readable_save(user, home)


TESTS = [
    ("state.json at mode 000: kept after two runs, each run's save readable by its owner",
     with_user(test_file_its_owner_cannot_read_stays_kept)),
    ("a second unreadable state.json is kept beside the first, not over it",
     with_user(test_second_unreadable_file_keeps_the_first)),
    ('1,000,000 nested arrays under "format": the program starts and keeps the file',
     with_user(test_nested_format_is_kept)),
    ("1,000,000 nested arrays under an unknown key: the program starts with the history beside it",
     with_user(test_nested_unknown_key_is_skipped)),
]
