#!/usr/bin/python3
"""A window filled with one colour, to pick from: swatch.py #RRGGBB [WIDTH HEIGHT].
Undecorated GTK window titled "zivq swatch #RRGGBB"; runs until ended."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    colour = sys.argv[1]
    width, height = (int(value) for value in sys.argv[2:4]) if len(sys.argv) >= 4 else (240, 240)
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background: {colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(Gtk.Window().get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    window = Gtk.Window(title=f"zivq swatch {colour}")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
