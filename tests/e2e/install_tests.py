"""End-to-end tests of installing the program as the README says: its build
command in a fresh build folder, then `cmake --install` into a staging
folder (DESTDIR), and the installed program started; then installs for one
user (--prefix) into fresh homes, one started from its launcher entry, and
each removed again with its list of files."""

import os
import re
import shlex
import signal
import struct
import subprocess
from pathlib import Path

import desktop
from desktop import Failure, check, wait_until
from program import TITLE, Program

ENTRY = "share/applications/app.zivq.colorzivq.desktop"
ICON_SIZES = (32, 64, 128, 256)
PREFIX = "/usr/local"


def readme_lines(root):
    return [line.strip() for line in (root / "README.md").read_text().splitlines() if line.startswith("    ")]


def readme_commands(root):
    """The README's build commands (the cmake steps of the line that builds
    the target color-zivq), its install command and its uninstall command."""
    lines = readme_lines(root)
    build = next((line for line in lines if "--target color-zivq" in line), None)
    install = next((line for line in lines if re.fullmatch(r"(sudo )?cmake --install build", line)), None)
    uninstall = next((line for line in lines if "build/install_manifest.txt" in line), None)
    check(build and install and uninstall, "the README shows no build, install or uninstall command")
    steps = [step.strip() for step in build.split("&&") if step.strip().startswith("cmake ")]
    return steps, install.removeprefix("sudo "), uninstall


def readme_user_commands(root):
    """The README's install for one user (into ~/.local) and the line that
    removes it, run without sudo."""
    lines = readme_lines(root)
    install = next((line for line in lines if re.fullmatch(r"cmake --install build --prefix ~/\.local", line)), None)
    uninstall = next((line for line in lines if line.startswith("xargs ") and "build/install_manifest.txt" in line),
                     None)
    check(install and uninstall, "the README shows no install for one user, or no line that removes it")
    return install, uninstall


def in_folder(command, root, folder):
    """A README command with its build folder "build" (under the source
    folder ".") replaced by `folder`."""
    command = command.replace("-S .", f"-S {shlex.quote(str(root))}")
    return re.sub(r"(-B|--build|--install) build\b", lambda m: f"{m.group(1)} {shlex.quote(str(folder))}", command)


def run_logged(command, log, environment=None):
    """Runs a README line in the log's folder, away from the checkout: a path
    the line names relative to the checkout reaches nothing there."""
    with open(log, "a") as output:
        output.write(f"$ {command}\n")
        output.flush()
        done = subprocess.run(["bash", "-c", command], stdout=output, stderr=subprocess.STDOUT, env=environment,
                              cwd=log.parent)
    if done.returncode != 0:
        tail = "".join(log.read_text(errors="replace").splitlines(True)[-30:])
        raise Failure(f"{command} failed ({done.returncode}); end of {log}:\n{tail}")


def png_size(path):
    header = path.read_bytes()[:24]
    check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def desktop_entry_values(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line and not line.startswith("#"))


def test_install_after_the_readme_build(ctx):
    steps, install, uninstall = readme_commands(ctx.root)
    folder = ctx.scratch / "readme-build"
    log = ctx.artifacts / "e2e-install.log"
    log.write_text("")
    for step in steps:
        run_logged(in_folder(step, ctx.root, folder), log)
    stage = ctx.scratch / "stage"
    run_logged(in_folder(install, ctx.root, folder), log, {**os.environ, "DESTDIR": str(stage)})

    installed = stage / PREFIX.lstrip("/")
    binary = installed / "bin" / "color-zivq"
    check(binary.is_file() and os.access(binary, os.X_OK), f"{binary} is not an installed program")
    entry = installed / ENTRY
    validated = subprocess.run(["desktop-file-validate", str(entry)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    check(validated.returncode == 0 and not validated.stdout.strip(),
          f"desktop-file-validate on the installed entry: {validated.stdout.strip()}")
    values = desktop_entry_values(entry)
    # The entry names the program where it will run, not in the stage.
    check(values.get("Exec") == f"{PREFIX}/bin/{binary.name}",
          f"the entry runs {values.get('Exec')!r}, not {PREFIX}/bin/{binary.name}")
    for size in ICON_SIZES:
        icon = installed / f"share/icons/hicolor/{size}x{size}/apps/{values.get('Icon')}.png"
        check(icon.is_file(), f"the entry's icon is not installed at {size}x{size}: {icon}")
        check(png_size(icon) == (size, size), f"{icon} is {png_size(icon)}, not {size}x{size}")

    # The uninstall command removes what the manifest lists: exactly what was installed.
    check("rm" in uninstall, f"the README's uninstall command removes nothing: {uninstall}")
    listed = sorted(str(stage) + line for line in (folder / "install_manifest.txt").read_text().split())
    found = sorted(str(path) for path in stage.rglob("*") if path.is_file())
    check(listed == found, f"install_manifest.txt lists {listed}, the install wrote {found}")
    ctx.readme_build = folder

    # The installed program runs.
    program = ctx.keep(Program(binary, ctx.new_home("installed")).start())
    try:
        program.wait_for_window()
        program.wait_for_page()
        status = program.quit_with_ctrl_q()
    finally:
        program.stop()
    check(status == 0, f"the installed program ended with status {status} after Ctrl+Q")
    check(not program.stderr_faults(), f"the installed program reports failures: {program.stderr_faults()}")


def files_left(folder):
    return sorted(str(path) for path in folder.rglob("*") if path.is_file())


def launch_from_entry(entry, home):
    """Starts the program as a launcher does, through `gio launch` of its
    entry, with the bare environment of a session whose PATH lacks the
    prefix's bin folder; returns the process id of its window."""
    bare = {"HOME": str(home), "PATH": "/usr/bin:/bin", "XDG_DATA_HOME": str(home / ".local" / "share"),
            "DISPLAY": os.environ["DISPLAY"], "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}
    # The program inherits gio's output, a file: a pipe would stay open while it runs.
    output_path = home / "stderr.txt"
    with open(output_path, "w") as output:
        done = subprocess.run(["gio", "launch", str(entry)], env=bare, stdout=output, stderr=subprocess.STDOUT)
    check(done.returncode == 0, f"gio launch {entry} failed ({done.returncode}): {output_path.read_text().strip()}")
    window = wait_until(lambda: desktop.visible_windows_named(TITLE), 30, "the launched program's window")[0]
    return window, desktop.window_pid(window)


def running(pid):
    """Whether the process runs: gio does not wait for what it launched, so
    an ended program may stay a zombie until whoever adopted it reaps it."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def quit_launched(window, pid):
    x, y, width, height = desktop.window_geometry(window)
    desktop.move_pointer(x + width // 2, y + height // 2)
    desktop.press("ctrl+q")
    wait_until(lambda: not running(pid), 15, "the launched program to end after Ctrl+Q")


def test_user_installs_launch_and_each_is_removed(ctx):
    folder = ctx.require("readme_build")
    install, uninstall = readme_user_commands(ctx.root)
    log = ctx.artifacts / "e2e-install.log"
    first, second = ctx.new_home("installed-first"), ctx.new_home("installed-second")

    def for_home(command, home):
        """A README line run on the test's build folder and with `home` for ~."""
        command = in_folder(command, ctx.root, folder).replace("~/.local", shlex.quote(str(home / ".local")))
        return command.replace("build/install_manifest.txt", shlex.quote(str(folder / "install_manifest.txt")))

    # The first install's list, kept as the README says, outlives the second install.
    run_logged(for_home(install, first), log)
    kept = first / "color-zivq-files.txt"
    kept.write_bytes((folder / "install_manifest.txt").read_bytes())
    run_logged(for_home(install, second), log)

    binary = second / ".local" / "bin" / "color-zivq"
    entry = second / ".local" / ENTRY
    check(desktop_entry_values(entry).get("Exec") == str(binary),
          f"the entry runs {desktop_entry_values(entry).get('Exec')!r}, not {binary}")
    window, pid = launch_from_entry(entry, second)
    try:
        check(pid is not None and Path(f"/proc/{pid}/exe").resolve() == binary,
              f"the window that opened belongs to process {pid}, not to {binary}")
        quit_launched(window, pid)
    finally:
        if pid is not None and running(pid):
            os.kill(pid, signal.SIGTERM)

    run_logged(for_home(uninstall, second), log)
    check(not files_left(second / ".local"), f"the README's removal left {files_left(second / '.local')}")
    run_logged(uninstall.replace("build/install_manifest.txt", shlex.quote(str(kept))), log)
    check(not files_left(first / ".local"), f"removal with the kept list left {files_left(first / '.local')}")


TESTS = [
    ("the README's build, then cmake --install into DESTDIR: program, valid desktop entry, icons in every size",
     test_install_after_the_readme_build),
    ("two installs for one user: the entry starts the program with a bare PATH, each install is removed by its list",
     test_user_installs_launch_and_each_is_removed),
]
