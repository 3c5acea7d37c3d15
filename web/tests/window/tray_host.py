# A tray host on the session bus (org.kde.StatusNotifierWatcher), for the
# flows that close the window into the tray and use the tray's menu. Prints
# "ready" once it owns its name and "registered" when a tray icon registers
# with it. Each line read from standard input names a menu entry by (part
# of) its label: the host clicks it in the icon's menu (com.canonical.dbusmenu)
# as a person would, then prints "clicked <label>" (or "missing <label>").
# Ends when its standard input closes.
#   DBUS_SESSION_BUS_ADDRESS=... tray_host.py
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

XML = '''
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
'''
items = []
loop = GLib.MainLoop()
BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_call(_connection, sender, _path, _interface, _method, params, invocation):
    service = params.unpack()[0]
    # An item may register by its path alone: it is then the sender's.
    items.append(sender if service.startswith('/') else service)
    invocation.return_value(None)
    print('registered', flush=True)


def on_property(_connection, _sender, _path, _interface, name):
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    if name == 'ProtocolVersion':
        return GLib.Variant('i', 0)
    return None


def call(service, path, interface, method, params, reply):
    return BUS.call_sync(service, path, interface, method, params, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None)


def find(layout, label):
    item_id, props, children = layout
    if label in props.get('label', '').replace('_', ''):
        return item_id
    for child in children:
        found = find(child, label)
        if found is not None:
            return found
    return None


def click(label):
    service = items[-1] if items else None
    if service:
        menu = call(service, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'Get',
                    GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Menu')), '(v)').unpack()[0]
        layout = call(service, menu, 'com.canonical.dbusmenu', 'GetLayout',
                      GLib.Variant('(iias)', (0, -1, [])), '(u(ia{sv}av))').unpack()[1]
        item_id = find(layout, label)
        if item_id is not None:
            call(service, menu, 'com.canonical.dbusmenu', 'Event',
                 GLib.Variant('(isvu)', (item_id, 'clicked', GLib.Variant('i', 0), 0)), '()')
            print('clicked', label, flush=True)
            return
    print('missing', label, flush=True)


def on_input(channel, condition):
    if condition & GLib.IO_IN:
        line = channel.readline()
        if line:
            click(line.rstrip('\n'))
            return True
    loop.quit()
    return False


info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
BUS.register_object('/StatusNotifierWatcher', info, on_call, on_property, None)
Gio.bus_own_name_on_connection(BUS, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print('ready', flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
