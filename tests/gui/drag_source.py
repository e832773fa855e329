#!/usr/bin/python3
"""A small GTK window that offers the files named on its command line as a
drag source, for the window test of file drops. Placed at the screen's right
edge (x 1110, y 20, 150 x 150), beside the program's window."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

paths = sys.argv[1:]
window = Gtk.Window(title="orvane-drag-source")
window.set_default_size(150, 150)
window.move(1110, 20)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda widget, context, data, info, time:
             data.set_uris([Gio.File.new_for_path(path).get_uri() for path in paths]))
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
