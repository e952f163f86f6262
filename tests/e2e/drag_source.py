#!/usr/bin/python3
"""A small window that offers one URI for dragging, as a file manager or a
browser does: drag from its middle. Writes "begin" when a drag starts and
"end" when it is over, one line each, to standard output.

Usage: /usr/bin/python3 drag_source.py URI (Debian's Python, with python3-gi)."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

TITLE = "zivq drag source"


def main():
    uri = sys.argv[1]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(120, 80)
    window.move(900, 100)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    area.drag_source_add_uri_targets()
    area.drag_source_add_text_targets()

    def give_data(_widget, _context, data, _info, _time):
        if data.get_target().name() == "text/uri-list":
            data.set_uris([uri])
        else:
            data.set_text(uri, -1)

    def report(word):
        print(word, flush=True)

    area.connect("drag-data-get", give_data)
    area.connect("drag-begin", lambda *_: report("begin"))
    area.connect("drag-end", lambda *_: report("end"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
