#!/usr/bin/python3
"""Shows what the portal's GlobalShortcuts answers on a fresh KWin desktop:
CreateSession (with or without a `shortcuts` option), BindShortcuts,
ListShortcuts, the signals an injected key combination brings and the
component KDE wrote to kglobalshortcutsrc. Prints one JSON object.

    /usr/bin/python3 tests/wayland/probe_shortcuts.py --build build [--create-shortcuts] [--no-bind]
        [--token zivq1] [--description "Alt+Shift+C"] [--trigger ALT+SHIFT+c] [--press alt+shift+c]
"""

import argparse
import json
import sys
import time
from pathlib import Path

from kwin import Desktop
from portal import PortalClient
from stack import Stack, StackUnavailable


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True, help="build folder with zivq-fake-input")
    parser.add_argument("--token", default="zivq1", help="handle and session handle token of CreateSession")
    parser.add_argument("--create-shortcuts", action="store_true", help="pass the shortcut in CreateSession too")
    parser.add_argument("--no-bind", action="store_true", help="do not call BindShortcuts")
    parser.add_argument("--description", default="Alt+Shift+C")
    parser.add_argument("--trigger", default="ALT+SHIFT+c", help="preferred_trigger; empty for none")
    parser.add_argument("--press", default="alt+shift+c")
    options = parser.parse_args()

    properties = {"description": options.description}
    if options.trigger:
        properties["preferred_trigger"] = options.trigger
    shortcuts = [("shortcut", properties)]
    stack = Stack()
    try:
        stack.start()
    except StackUnavailable as reason:
        print(f"probe: {reason}", file=sys.stderr)
        return 77
    try:
        desktop = Desktop(stack, options.build.resolve() / "tests" / "wayland" / "zivq-fake-input")
        client = PortalClient(stack)
        found = {"CreateSession options shortcuts": shortcuts if options.create_shortcuts else None}
        created = client.create_session(options.token, shortcuts if options.create_shortcuts else None)
        found["CreateSession"] = created
        session = created[1]["session_handle"]
        if not options.no_bind:
            found["BindShortcuts"] = client.bind_shortcuts(session, shortcuts)
        found["ListShortcuts"] = client.list_shortcuts(session)
        pressed = time.monotonic()
        desktop.press(options.press)
        client.pump(1.0)
        found[f"signals after {options.press}"] = [
            {"signal": member, "after ms": round((at - pressed) * 1000), "arguments": arguments}
            for at, member, arguments in client.signals_since(pressed)]
        config = stack.home / ".config" / "kglobalshortcutsrc"
        groups = config.read_text().split("\n\n") if config.exists() else []
        found["kglobalshortcutsrc"] = [group for group in groups if group.startswith(f"[{options.token}]")]
        client.close()
        print(json.dumps(found, indent=2))
    finally:
        stack.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
