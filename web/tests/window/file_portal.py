# A file chooser portal on the session bus (org.freedesktop.portal.Desktop,
# interface org.freedesktop.portal.FileChooser, version 3), for the flows
# that go through the launcher's native file dialogs: GTK asks the portal
# when GTK_USE_PORTAL=1. Each request is printed as one JSON line (method,
# title, the options GTK sent) and answered with the next line read from
# standard input after it: a path chooses that file, an empty line cancels
# (as a person would, the answer comes after GTK has the request's reply).
# Prints "ready" once it owns its name; ends when its standard input closes.
#   DBUS_SESSION_BUS_ADDRESS=... file_portal.py
import json
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

XML = '''
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
'''
PATH = '/org/freedesktop/portal/desktop'
answers = []
pending = []
loop = GLib.MainLoop()


def plain(value):
    # Options as JSON: byte strings (current_folder, current_file) as text.
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).rstrip(b'\0').decode('utf-8', 'replace')
    if isinstance(value, (list, tuple)):
        if value and all(isinstance(v, int) for v in value):
            return bytes(value).rstrip(b'\0').decode('utf-8', 'replace')
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def answer(connection, sender, handle, path):
    if path:
        results = {'uris': GLib.Variant('as', [GLib.filename_to_uri(path)])}
        response = 0
    else:
        # GTK reads "uris" whatever the answer: a cancel lists none.
        results = {'uris': GLib.Variant('as', [])}
        response = 1
    connection.emit_signal(sender, handle, 'org.freedesktop.portal.Request', 'Response',
                           GLib.Variant('(ua{sv})', (response, results)))


def serve_next(connection):
    while answers and pending:
        sender, handle = pending.pop(0)
        answer(connection, sender, handle, answers.pop(0))


def on_call(connection, sender, _path, _interface, method, params, invocation):
    _parent, title, options = params.unpack()
    token = options.get('handle_token', 'flow')
    handle = '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), token)
    invocation.return_value(GLib.Variant('(o)', (handle,)))
    connection.flush_sync(None)
    pending.append((sender, handle))
    print(json.dumps({'method': method, 'title': title, 'options': plain(options)}), flush=True)


def on_property(_connection, _sender, _path, _interface, name):
    return GLib.Variant('u', 3) if name == 'version' else None


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, on_property, None)


def on_input(channel, condition):
    if condition & GLib.IO_IN:
        line = channel.readline()
        if line:
            answers.append(line.rstrip('\n'))
            serve_next(BUS[0])
            return True
    loop.quit()
    return False


BUS = [Gio.bus_get_sync(Gio.BusType.SESSION, None)]
on_bus(BUS[0], None)
Gio.bus_own_name_on_connection(BUS[0], 'org.freedesktop.portal.Desktop', Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print('ready', flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
