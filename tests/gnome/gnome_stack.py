#!/usr/bin/python3
"""A headless GNOME Shell 43 desktop for one test: a private D-Bus session,
gnome-shell on a virtual monitor with Xwayland, and xdg-desktop-portal with
the GNOME and GTK backends (started by D-Bus when first asked for), with a
runtime folder, HOME and XDG folders of their own.

The desktop needs a machine of its own: run inside `unshare -m -n` and call
enter_private_machine() once first (tests/gnome/run.sh does both).

    enter_private_machine()
    with GnomeStack(scratch) as stack:   # raises StackUnavailable when GNOME Shell cannot run
        subprocess.run([...], env=stack.environment())
"""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "wayland"))
from stack import Gio, Stack, StackUnavailable  # noqa: E402

GNOME_SHELL = Path("/usr/bin/gnome-shell")
XWAYLAND = Path("/usr/bin/Xwayland")
PORTAL = Path("/usr/libexec/xdg-desktop-portal")
GNOME_BACKEND = Path("/usr/libexec/xdg-desktop-portal-gnome")
PORTALS = Path("/usr/share/xdg-desktop-portal/portals")
# A GNOME machine has these two backends only; with any other installed,
# the portal would offer that one's interfaces GNOME's lacks.
GNOME_PORTALS = ("gnome.portal", "gtk.portal")
SOCKET = "wayland-zivq"
# Xwayland's display in the private /tmp: the first one.
X_DISPLAY = ":0"
WIDTH, HEIGHT = 1280, 800
EXTENSION = Path(__file__).resolve().parent / "extension"
EXTENSION_UUID = "zivq-test@zivq.app"


def private_namespace(kind):
    """Whether this process has a namespace of `kind` ("mnt", "net") other
    than its parent's, which `unshare` gives it."""
    try:
        return os.readlink(f"/proc/self/ns/{kind}") != os.readlink(f"/proc/{os.getppid()}/ns/{kind}")
    except OSError:
        return False


def mount(*arguments):
    done = subprocess.run(["mount", *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise StackUnavailable(f"GNOME Shell cannot run here: mount {' '.join(arguments)}: {done.stdout.strip()}")


def folders_under_tmp(folders):
    """The folders of `folders` that lie below /tmp, leaving out those inside
    another of them."""
    tmp = Path("/tmp")
    below = sorted({Path(folder).resolve() for folder in folders if tmp in Path(folder).resolve().parents})
    return [folder for folder in below if not any(other in folder.parents for other in below)]


def enter_private_machine(kept_folders=()):
    """Makes this (private) mount and network namespace look like a machine
    with no login manager and a system bus of its own: a tmpfs on /tmp (where
    Xwayland takes display :0), on /run/systemd (the shell then uses its
    stand-in login manager) and on /run/dbus (a private system bus), only
    the GNOME and GTK portal backends installed. Those of `kept_folders`
    that lie below /tmp (a checkout there, say) stay reachable where they
    were. Returns the system bus's process."""
    if os.geteuid() != 0 or not private_namespace("mnt") or not private_namespace("net"):
        raise StackUnavailable("GNOME Shell cannot run here: the tests need root in a mount and network "
                               "namespace of their own (unshare -m -n)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mount("--make-rprivate", "/")
    # Handles on the kept folders reach them once the tmpfs covers /tmp;
    # mount must not turn the handle's path back into the covered name.
    kept = {folder: os.open(folder, os.O_PATH | os.O_DIRECTORY) for folder in folders_under_tmp(kept_folders)}
    mount("-t", "tmpfs", "tmpfs", "/tmp")
    for folder, handle in kept.items():
        folder.mkdir(parents=True)
        mount("--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{handle}", str(folder))
        os.close(handle)
    for folder in ("/tmp/.X11-unix", "/tmp/.ICE-unix"):
        os.mkdir(folder)
        os.chmod(folder, 0o1777)
    for folder in ("/run/systemd", "/run/dbus"):
        os.makedirs(folder, exist_ok=True)
        mount("-t", "tmpfs", "tmpfs", folder)
    portals = Path("/tmp/zivq-portals")
    portals.mkdir()
    for name in GNOME_PORTALS:
        if not (PORTALS / name).is_file():
            raise StackUnavailable(f"GNOME Shell cannot run here: {PORTALS / name} is missing "
                                   "(scripts/install-deps.sh test installs it)")
        shutil.copyfile(PORTALS / name, portals / name)
    mount("--bind", str(portals), str(PORTALS))
    system_bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not Path("/run/dbus/system_bus_socket").exists():
        if system_bus.poll() is not None or time.monotonic() > deadline:
            raise StackUnavailable("GNOME Shell cannot run here: the private system bus did not start")
        time.sleep(0.01)
    return system_bus


def end_private_machine(system_bus):
    """Ends every other process of this network namespace: all were started
    here, also those a stack could not end."""
    system_bus.terminate()
    system_bus.wait()
    ours = os.readlink("/proc/self/ns/net")
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int(entry.name) != os.getpid() and os.readlink(entry / "ns/net") == ours:
                os.kill(int(entry.name), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            continue


class GnomeStack(Stack):
    DESKTOP = "GNOME Shell"

    def session_variables(self):
        """As a GNOME session exports them: Wayland and Xwayland's display,
        with Xwayland's authority file once the shell has made it."""
        variables = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": SOCKET,
                     "DISPLAY": X_DISPLAY}
        authority = self.x_authority()
        if authority is not None:
            variables["XAUTHORITY"] = str(authority)
        return variables

    def x_authority(self):
        return next(iter(sorted(self.runtime.glob(".mutter-Xwaylandauth.*"))), None)

    def _start(self):
        if Gio is None:
            raise StackUnavailable("python3-gi is missing (run the GNOME tests with /usr/bin/python3)")
        if not Path("/run/dbus/system_bus_socket").exists() or not private_namespace("mnt"):
            raise StackUnavailable("GNOME Shell cannot run here: call enter_private_machine() in unshare -m -n first")
        self._prepare(GNOME_SHELL, XWAYLAND, PORTAL, GNOME_BACKEND)
        shutil.copytree(EXTENSION, self.home / ".local/share/gnome-shell/extensions" / EXTENSION_UUID)

        started = time.monotonic()
        self._spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    f"--address={self.bus_address}"])
        self._wait(lambda: (self.runtime / "bus").exists() and self._connect(), "dbus-daemon", "the D-Bus session")
        self._step("D-Bus session", started)
        self.gsettings("org.gnome.shell", "enabled-extensions", f"['{EXTENSION_UUID}']")

        step = time.monotonic()
        self._spawn("gnome-shell", [str(GNOME_SHELL), "--headless", "--wayland", "--wayland-display", SOCKET,
                                    "--virtual-monitor", f"{self.width}x{self.height}"], unavailable=True)
        self._wait(lambda: all(map(self.has_owner, ("org.gnome.Shell.Screenshot", "org.gnome.Mutter.RemoteDesktop")))
                   and self.x_authority() is not None,
                   "gnome-shell", "GNOME Shell on the bus", unavailable=True)
        self._step("GNOME Shell", step)
        self._step("whole stack", started)

    def gsettings(self, schema, key, value):
        """Sets a desktop setting as a person does in GNOME's settings."""
        subprocess.run(["gsettings", "set", schema, key, value], env=self.environment(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)

    def stop(self, keep_folder=False):
        super().stop(keep_folder)
        # The next desktop's Xwayland takes display :0 again.
        for leftover in [*Path("/tmp").glob(".X*-lock"), *Path("/tmp/.X11-unix").glob("X*")]:
            leftover.unlink(missing_ok=True)
