"""A desktop portal client of our own on a Stack's bus, to see what the portal
answers: methods that answer through a Request wait for its Response, and
the GlobalShortcuts signals are recorded.

The client keeps its own connection: the portal ends a client's requests and
sessions when its connection goes, as it would for a program that quits."""

import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"


class PortalError(Exception):
    pass


def shortcut_list(shortcuts):
    """a(sa{sv}) from [(id, {"description": ..., "preferred_trigger": ...})]."""
    return [(name, {key: GLib.Variant("s", value) for key, value in properties.items()})
            for name, properties in shortcuts]


class PortalClient:
    def __init__(self, stack):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            stack.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.responses = {}
        self.signals = []  # (monotonic time, member, unpacked parameters)
        self.tokens = 0
        self.subscriptions = [
            self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", None, None,
                                      Gio.DBusSignalFlags.NONE, self._on_response),
        ] + [
            self.bus.signal_subscribe(PORTAL, SHORTCUTS, member, PORTAL_PATH, None, Gio.DBusSignalFlags.NONE,
                                      self._on_signal)
            for member in ("Activated", "Deactivated", "ShortcutsChanged")
        ]

    def _on_response(self, connection, sender, path, interface, member, parameters):
        self.responses[path] = parameters.unpack()

    def _on_signal(self, connection, sender, path, interface, member, parameters):
        self.signals.append((time.monotonic(), member, parameters.unpack()))

    def token(self, prefix="zivqtest"):
        self.tokens += 1
        return f"{prefix}{self.tokens}"

    def pump(self, seconds=0.0):
        """Dispatches what has arrived, for at least `seconds`."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while True:
            while context.iteration(False):
                pass
            if time.monotonic() >= deadline:
                return
            time.sleep(0.005)

    def request(self, interface, method, parameters, token, timeout=30):
        """Calls a method whose options carry handle_token `token` and waits
        for the Response: returns (response code, results)."""
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        try:
            self.bus.call_sync(PORTAL, PORTAL_PATH, interface, method, parameters, GLib.VariantType("(o)"),
                               Gio.DBusCallFlags.NONE, 10000, None)
        except GLib.Error as error:
            raise PortalError(f"{method}: {error.message}") from None
        deadline = time.monotonic() + timeout
        while path not in self.responses:
            if time.monotonic() > deadline:
                raise PortalError(f"{method}: no Response within {timeout} s")
            self.pump(0.005)
        return self.responses.pop(path)

    # --- GlobalShortcuts --------------------------------------------------

    def create_session(self, token, shortcuts=None):
        """CreateSession with handle and session tokens `token`; `shortcuts`
        (see shortcut_list) go into the options when given."""
        options = {"handle_token": GLib.Variant("s", token), "session_handle_token": GLib.Variant("s", token)}
        if shortcuts is not None:
            options["shortcuts"] = GLib.Variant("a(sa{sv})", shortcut_list(shortcuts))
        return self.request(SHORTCUTS, "CreateSession", GLib.Variant("(a{sv})", (options,)), token)

    def bind_shortcuts(self, session, shortcuts, parent_window=""):
        token = self.token()
        return self.request(SHORTCUTS, "BindShortcuts",
                            GLib.Variant("(oa(sa{sv})sa{sv})", (session, shortcut_list(shortcuts), parent_window,
                                                                {"handle_token": GLib.Variant("s", token)})),
                            token)

    def list_shortcuts(self, session):
        token = self.token()
        return self.request(SHORTCUTS, "ListShortcuts",
                            GLib.Variant("(oa{sv})", (session, {"handle_token": GLib.Variant("s", token)})), token)

    def close_session(self, session):
        self.bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session", "Close", None, None,
                           Gio.DBusCallFlags.NONE, 10000, None)

    def signals_since(self, since, member=None):
        self.pump()
        return [(at, name, parameters) for at, name, parameters in self.signals
                if at >= since and (member is None or name == member)]

    # --- Screenshot -------------------------------------------------------

    def start_pick_color(self):
        """Calls PickColor and returns the Request's path without waiting."""
        token = self.token()
        self.bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.portal.Screenshot", "PickColor",
                           GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token)})),
                           GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 10000, None)
        return f"{PORTAL_PATH}/request/{self.sender}/{token}"

    def wait_response(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while path not in self.responses:
            if time.monotonic() > deadline:
                raise PortalError(f"no Response at {path} within {timeout} s")
            self.pump(0.005)
        return self.responses.pop(path)

    def close(self):
        for subscription in self.subscriptions:
            self.bus.signal_unsubscribe(subscription)
        self.bus.close_sync(None)
