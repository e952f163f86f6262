#!/usr/bin/python3
"""Stand-in desktop portals that accept a colour pick and then keep it
waiting, as a portal still starting or a hung backend does. Each writes
"ready" once it owns its bus name, then a line for what happens:
"PickColor SENDER" (front end) or "PickColor HANDLE" (backend) for every
call, "Reply PATH" when the front end answers a call with its request,
"Close PATH" when a request is closed, "Response sent PATH" when the front
end ends a request with a colour.

Usage (Debian's Python, with python3-gi):
  /usr/bin/python3 slow_portal.py frontend [--reply-after S] [--respond-after S]
    owns org.freedesktop.portal.Desktop; answers a PickColor call S seconds
    after it (never, without --reply-after), and ends its request with
    Response 0 and a grey S seconds after that answer unless the request was
    closed first (never, without --respond-after).
  /usr/bin/python3 slow_portal.py backend NAME
    a portal backend under NAME for xdg-desktop-portal: offers Screenshot and
    Access, and never answers PickColor."""

import argparse

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_service import serve  # noqa: E402

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
# What a user's click in the portal's picker gives: a grey.
PICKED_GREY = (0.5, 0.5, 0.5)

FRONTEND = """
<node>
<interface name='org.freedesktop.portal.Screenshot'>
  <method name='PickColor'>
    <arg type='s' name='parent_window' direction='in'/>
    <arg type='a{sv}' name='options' direction='in'/>
    <arg type='o' name='handle' direction='out'/>
  </method>
  <property name='version' type='u' access='read'/>
</interface>
<interface name='org.freedesktop.portal.Request'>
  <method name='Close'/>
  <signal name='Response'>
    <arg type='u' name='response'/>
    <arg type='a{sv}' name='results'/>
  </signal>
</interface>
</node>
"""


def backend_method(name, *texts):
    """A backend method's XML: in go the request's handle, the app's id, its
    parent window, the strings `texts` and the options; out come the
    response and its results."""
    arguments = [("o", "handle"), ("s", "app_id"), ("s", "parent_window"), *(("s", text) for text in texts),
                 ("a{sv}", "options")]
    ins = "".join(f"<arg type='{kind}' name='{text}' direction='in'/>" for kind, text in arguments)
    outs = "<arg type='u' name='response' direction='out'/><arg type='a{sv}' name='results' direction='out'/>"
    return f"<method name='{name}'>{ins}{outs}</method>"


# The backend interfaces as xdg-desktop-portal calls them; it offers
# Screenshot only from a backend that offers Access too.
BACKEND = f"""
<node>
<interface name='org.freedesktop.impl.portal.Screenshot'>
  {backend_method("Screenshot")}
  {backend_method("PickColor")}
  <property name='version' type='u' access='read'/>
</interface>
<interface name='org.freedesktop.impl.portal.Access'>
  {backend_method("AccessDialog", "title", "subtitle", "body")}
</interface>
<interface name='org.freedesktop.impl.portal.Request'>
  <method name='Close'/>
</interface>
</node>
"""


def log(*words):
    print(*words, flush=True)


def get_version(connection, sender, path, interface, name):
    return GLib.Variant("u", 2)


class Requests:
    """The Request objects on the bus, each until it is closed; `on_close`
    runs with the path of each one closed."""

    def __init__(self, bus, info, on_close=lambda path: None):
        self.bus = bus
        self.info = info
        self.on_close = on_close
        self.registrations = {}

    def export(self, path):
        self.registrations[path] = self.bus.register_object(path, self.info, self._method_call, None, None)

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        log("Close", path)
        self.bus.unregister_object(self.registrations.pop(path))
        self.on_close(path)
        invocation.return_value(None)


def request_path(sender, token):
    """Where the portal makes the Request of a call: the caller's unique
    name without its ':' and with '.' turned into '_', then its token."""
    return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"


def run_frontend(bus, reply_after, respond_after):
    interfaces = Gio.DBusNodeInfo.new_for_xml(FRONTEND).interfaces
    waiting = []  # the calls kept unanswered
    responses = {}  # the timers of the Responses to come, by request path

    def respond(sender, path):
        del responses[path]
        colour = GLib.Variant("(ddd)", PICKED_GREY)
        bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, {"color": colour})))
        log("Response sent", path)
        return GLib.SOURCE_REMOVE

    def closed(path):
        if path in responses:
            GLib.source_remove(responses.pop(path))

    requests = Requests(bus, interfaces[1], closed)

    def reply(invocation, sender, path):
        requests.export(path)
        invocation.return_value(GLib.Variant("(o)", (path,)))
        log("Reply", path)
        if respond_after is not None:
            responses[path] = GLib.timeout_add(int(respond_after * 1000), respond, sender, path)
        return GLib.SOURCE_REMOVE

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        log(method, sender)
        _, options = parameters.unpack()
        path = request_path(sender, options.get("handle_token", f"t{len(waiting)}"))
        if reply_after is None:
            waiting.append(invocation)
        else:
            GLib.timeout_add(int(reply_after * 1000), reply, invocation, sender, path)

    serve(bus, PORTAL_NAME, PATH, [interfaces[0]], method_call, get_version)


def run_backend(bus, name):
    interfaces = Gio.DBusNodeInfo.new_for_xml(BACKEND).interfaces
    requests = Requests(bus, interfaces[2])
    waiting = []  # the calls kept unanswered

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        handle = parameters.unpack()[0]
        log(method, handle)
        if method == "PickColor":
            requests.export(handle)
        waiting.append(invocation)

    serve(bus, name, PATH, interfaces[:2], method_call, get_version)


def main():
    parser = argparse.ArgumentParser()
    roles = parser.add_subparsers(dest="role", required=True)
    frontend = roles.add_parser("frontend")
    frontend.add_argument("--reply-after", type=float)
    frontend.add_argument("--respond-after", type=float)
    backend = roles.add_parser("backend")
    backend.add_argument("name")
    options = parser.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if options.role == "frontend":
        run_frontend(bus, options.reply_after, options.respond_after)
    else:
        run_backend(bus, options.name)


if __name__ == "__main__":
    main()
