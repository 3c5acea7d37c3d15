# A small window at the given screen point that offers the given files as a
# drag (a URI list), for the flows that drop files on the launcher's window.
# Prints "ready" once it is shown; ends when its standard input closes.
#   drag_source.py X Y FILE...
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
window = Gtk.Window(title='drag source')
window.set_default_size(80, 80)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label='files'))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect('drag-data-get', lambda _w, _c, data, _i, _t: data.set_uris([GLib.filename_to_uri(f) for f in files]))
window.connect('map-event', lambda *_: print('ready', flush=True))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  lambda *_: Gtk.main_quit())
window.show_all()
Gtk.main()
