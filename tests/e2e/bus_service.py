"""Serving one object on the session bus under a well-known name, for the
stand-in services the tests start with Debian's Python (python3-gi)."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def serve(bus, name, path, interfaces, method_call, get_property):
    """Registers an object with `interfaces` (their Gio.DBusInterfaceInfo) at
    `path`, owns `name`, writes "ready" once it is owned and runs until the
    name is lost."""
    loop = GLib.MainLoop()
    for info in interfaces:
        bus.register_object(path, info, method_call, get_property, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print(f"could not own {name}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
