#!/usr/bin/python3
"""A drag source for drop-zone tests: a window at X Y offering the given URIs as
"text/uri-list" when dragged. Usage: dragsource.py X Y URI..."""
import sys

import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    window = Gtk.Window(title="dragsource")
    window.set_decorated(False)
    window.move(x, y)
    window.set_default_size(80, 60)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris(uris))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
