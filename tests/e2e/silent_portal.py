#!/usr/bin/python3
"""A desktop portal that takes PickColor calls and never answers them, as a
portal backend that hangs does: owns org.freedesktop.portal.Desktop on the
session bus, writes "ready" once it has the name and "PickColor SENDER" for
every call it keeps waiting.

Usage: /usr/bin/python3 silent_portal.py (Debian's Python, with python3-gi)."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_service import serve  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node><interface name='org.freedesktop.portal.Screenshot'>
  <method name='PickColor'>
    <arg type='s' name='parent_window' direction='in'/>
    <arg type='a{sv}' name='options' direction='in'/>
    <arg type='o' name='handle' direction='out'/>
  </method>
  <property name='version' type='u' access='read'/>
</interface></node>
"""


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    waiting = []  # the calls kept unanswered

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        waiting.append(invocation)
        print(f"{method} {sender}", flush=True)

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    serve(bus, NAME, PATH, info, method_call, get_property)


if __name__ == "__main__":
    main()
