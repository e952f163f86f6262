#!/usr/bin/python3
"""A StatusNotifier host as a panel offers it: owns the session bus name
org.kde.StatusNotifierWatcher, says a host is present, and writes one line
"registered PID SERVICE" to standard output for every item that registers
(PID: the registering client's process). "ready" once the name is owned.

Usage: /usr/bin/python3 status_notifier_watcher.py (Debian's Python, with python3-gi)."""

from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_service import serve  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
# The watcher's D-Bus interface, shared with the tray menu's unit test.
INTERFACE = Path(__file__).resolve().parent.parent / "support" / "status_notifier_watcher.xml"


def main():
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE.read_text()).interfaces[0]

    def pid_of(sender):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)),
                              GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # An item names its object path on the caller's connection, or a bus name.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            items.append(item)
            print(f"registered {pid_of(sender)} {item}", flush=True)
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def get_property(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    serve(bus, NAME, PATH, [info], method_call, get_property)


if __name__ == "__main__":
    main()
