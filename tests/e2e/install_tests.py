"""End-to-end test of installing the program as the README says: its build
command in a fresh build folder, then `cmake --install` into a staging
folder (DESTDIR), and the installed program started."""

import os
import re
import shlex
import struct
import subprocess

from desktop import Failure, check
from program import Program

ENTRY = "share/applications/app.zivq.colorzivq.desktop"
ICON_SIZES = (32, 64, 128, 256)
PREFIX = "/usr/local"


def readme_commands(root):
    """The README's build commands (the cmake steps of the line that builds
    the target color-zivq), its install command and its uninstall command."""
    lines = [line.strip() for line in (root / "README.md").read_text().splitlines() if line.startswith("    ")]
    build = next((line for line in lines if "--target color-zivq" in line), None)
    install = next((line for line in lines if re.fullmatch(r"(sudo )?cmake --install build", line)), None)
    uninstall = next((line for line in lines if "build/install_manifest.txt" in line), None)
    check(build and install and uninstall, "the README shows no build, install or uninstall command")
    steps = [step.strip() for step in build.split("&&") if step.strip().startswith("cmake ")]
    return steps, install.removeprefix("sudo "), uninstall


def in_folder(command, root, folder):
    """A README command with its build folder "build" (under the source
    folder ".") replaced by `folder`."""
    command = command.replace("-S .", f"-S {shlex.quote(str(root))}")
    return re.sub(r"(-B|--build|--install) build\b", lambda m: f"{m.group(1)} {shlex.quote(str(folder))}", command)


def run_logged(command, log, environment=None):
    with open(log, "a") as output:
        output.write(f"$ {command}\n")
        output.flush()
        done = subprocess.run(["bash", "-c", command], stdout=output, stderr=subprocess.STDOUT, env=environment)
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
    check(values.get("Exec") == binary.name, f"the entry runs {values.get('Exec')!r}, not the installed {binary.name}")
    for size in ICON_SIZES:
        icon = installed / f"share/icons/hicolor/{size}x{size}/apps/{values.get('Icon')}.png"
        check(icon.is_file(), f"the entry's icon is not installed at {size}x{size}: {icon}")
        check(png_size(icon) == (size, size), f"{icon} is {png_size(icon)}, not {size}x{size}")

    # The uninstall command removes what the manifest lists: exactly what was installed.
    check("rm" in uninstall, f"the README's uninstall command removes nothing: {uninstall}")
    listed = sorted(str(stage) + line for line in (folder / "install_manifest.txt").read_text().split())
    found = sorted(str(path) for path in stage.rglob("*") if path.is_file())
    check(listed == found, f"install_manifest.txt lists {listed}, the install wrote {found}")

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


TESTS = [
    ("the README's build, then cmake --install into DESTDIR: program, valid desktop entry, icons in every size",
     test_install_after_the_readme_build),
]
