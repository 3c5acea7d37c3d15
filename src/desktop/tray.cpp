/*
 * Puts an icon with a menu into the desktop's tray over the session bus. Tray::create decodes the
 * icon, builds the menu tree, exports menu and item, and then asks for a bus name; the rest
 * happens in callbacks. Once the name is owned, a watch on the tray host starts, and each time the
 * host appears the item registers with it. Clicks arrive as D-Bus method calls and menu choices as
 * dbusmenu signals, and both end in the handlers given to create. The callbacks share one
 * Tray::Impl by raw pointer, so its destructor detaches them before it releases the objects they
 * use.
 */
#include "desktop/tray.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-glib/menuitem.h>

#include "base/check.h"
#include "desktop/internal/liveness.h"
#include "desktop/log.h"
#include "desktop/main_thread.h"

namespace varu::desktop {
namespace {

// The item is registered by bus name alone, so the host looks for it at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so the argument types here must agree with
// what Impl::method unpacks, and the property types with what Impl::property returns.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

struct Pixmap {
  int width = 0, height = 0;
  std::string argb;  // ARGB32 in network byte order
};

// Turns the encoded image into the pixel layout the IconPixmap property carries. The stream reads
// `png` in place without copying it, which works because decoding ends before this returns.
Result<Pixmap> decode_icon(const std::string& png) {
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, &err);
  g_object_unref(in);
  if (!pb) {
    std::string msg = err ? err->message : "unreadable image";
    if (err) g_error_free(err);
    return fail("the tray icon can't be read: {}", msg);
  }
  // Both branches give a reference of our own, so `rgba` and `pb` are each released below even
  // when they are the same object.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  Pixmap out;
  out.width = gdk_pixbuf_get_width(rgba);
  out.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Rows are found by stride, not by width * 4, because a row may end in padding.
      const guchar* p = px + y * stride + x * 4;
      // Alpha moves to the front: the RGBA bytes 10 20 30 ff are stored as ff 10 20 30.
      out.argb += static_cast<char>(p[3]);
      out.argb += static_cast<char>(p[0]);
      out.argb += static_cast<char>(p[1]);
      out.argb += static_cast<char>(p[2]);
    }
  g_object_unref(rgba);
  g_object_unref(pb);
  return out;
}

GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  // Naming the full type up front lets an empty list end as a valid empty array; the tooltip
  // relies on that.
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

// `item` is a borrowed pointer, usable only while `alive` says the tray exists, since a MenuItem
// may be kept longer than its tray. `mutex` guards `text`; the menu item itself is touched on the
// main thread.
struct MenuItem::Impl {
  std::string id;
  DbusmenuMenuitem* item = nullptr;  // owned by the menu tree
  mutable std::mutex mutex;
  std::string text;
  Liveness::Watch alive;  // the tray's
};

const std::string& MenuItem::id() const { return impl_->id; }

// Returns a copy, because a reference could be read after the lock is released while another
// thread sets the text.
std::string MenuItem::text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

void MenuItem::set_text(std::string text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->text = text;
  }
  // The stored text changes first, so text() returns the new value at once and the visible label
  // follows on the main thread. The task holds a share of the Impl, and skips the label if the
  // tray has ended by the time it runs.
  run_on_main([impl = impl_, text = std::move(text)] {
    if (impl->alive.alive()) dbusmenu_menuitem_property_set(impl->item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
  });
}

// Signal and D-Bus callbacks keep this object's address. It stays on the heap when its unique_ptr
// moves into the Tray, so the address remains valid.
struct Tray::Impl {
  TrayConfig config;
  MenuHandler on_menu;
  ClickHandler on_click;
  std::vector<Pixmap> icon;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::map<std::string, std::shared_ptr<MenuItem>> items;
  std::map<int, std::string> ids;  // dbusmenu's numeric ids to ours
  Liveness alive;
  // Set when the host answers the registration, and cleared when the host leaves the bus.
  bool registered = false;
  bool told_no_host = false;

  // Liveness ends first, so pending replies and label changes see that the tray is gone. The bus
  // is released last because unregistering the object still needs it. The checks for zero and null
  // let this also undo a create that failed halfway.
  ~Impl() {
    alive.end();
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (object_id) g_dbus_connection_unregister_object(bus, object_id);
    if (node) g_dbus_node_info_unref(node);
    if (server) g_object_unref(server);
    if (root) g_object_unref(root);
    if (bus) g_object_unref(bus);
  }

  void no_host() {
    if (told_no_host) return;
    told_no_host = true;
    log::info("no tray host on the session bus: the tray icon isn't shown");
  }

  // Asks without blocking, waiting up to 5000 ms for the answer. The reply can arrive after the
  // tray is destroyed, so it carries a liveness watch beside the raw pointer and follows the
  // pointer only if the watch still holds. The pair is freed in the callback either way.
  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* weak = static_cast<std::pair<Liveness::Watch, Impl*>*>(data);
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          if (weak->first.alive()) {
            if (reply) {
              weak->second->registered = true;
            } else {
              log::warn("the tray host refused the tray icon: {}", err ? err->message : "");
            }
          }
          if (reply) g_variant_unref(reply);
          if (err) g_error_free(err);
          delete weak;
        },
        new std::pair<Liveness::Watch, Impl*>(alive.watch(), this));
  }

  // Answers a property read from the host. Null stands for an unknown name, which the caller turns
  // into a D-Bus error.
  GVariant* property(const char* name) {
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(config.id.c_str());
    if (n == "Title") return g_variant_new_string(config.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps_variant(icon);
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), config.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void method(const char* name, GVariant* params) {
    std::string_view n = name;
    TrayEvent ev;
    // Scroll carries an integer and a string, which the "(ii)" format below wouldn't fit, so it
    // leaves before the unpacking.
    if (n == "Scroll") return;
    g_variant_get(params, "(ii)", &ev.x, &ev.y);
    if (n == "Activate")
      ev.button = TrayButton::Left;
    else if (n == "SecondaryActivate")
      ev.button = TrayButton::Middle;
    else if (n == "ContextMenu")
      ev.button = TrayButton::Right;
    else
      return;
    if (on_click) on_click(ev);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() { VARU_DCHECK(on_main_thread()); }

std::shared_ptr<MenuItem> Tray::item(std::string_view id) const {
  // The map is keyed by std::string with the default comparison, so the view has to be copied for
  // the lookup.
  auto it = impl_->items.find(std::string(id));
  return it == impl_->items.end() ? nullptr : it->second;
}
std::string Tray::bus_name() const { return impl_->bus_name; }
bool Tray::registered() const { return impl_->registered; }

// Each early error return drops `impl`, whose destructor takes back the steps done so far.
Result<std::shared_ptr<Tray>> Tray::create(TrayConfig config, std::vector<MenuEntry> menu, MenuHandler on_menu,
                                           ClickHandler on_click) {
  VARU_DCHECK(on_main_thread());
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->on_menu = std::move(on_menu);
  impl->on_click = std::move(on_click);
  if (!impl->config.icon_png.empty()) {
    auto px = decode_icon(impl->config.icon_png);
    if (!px) return std::unexpected(px.error());
    impl->icon.push_back(std::move(*px));
  }

  impl->root = dbusmenu_menuitem_new();
  if (!impl->root) return fail("the tray menu can't be built");
  for (const auto& entry : menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (!mi) return fail("the tray menu item {} can't be built", entry.id);
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      auto item_impl = std::make_shared<MenuItem::Impl>();
      item_impl->id = entry.id;
      item_impl->item = mi;
      item_impl->text = entry.text;
      item_impl->alive = impl->alive.watch();
      // If two entries share an id, item() finds the later one, while activating either of them
      // reports that id.
      impl->items[entry.id] = std::make_shared<MenuItem>(item_impl);
      impl->ids[dbusmenu_menuitem_get_id(mi)] = entry.id;
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       reinterpret_cast<GCallback>(+[](DbusmenuMenuitem* m, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         // The signal brings the library's menu item, so its numeric id is
                         // translated back to the entry's own id.
                         auto it = self->ids.find(dbusmenu_menuitem_get_id(m));
                         if (it != self->ids.end() && self->on_menu) self->on_menu(it->second);
                       }),
                       impl.get());
    }
    if (!dbusmenu_menuitem_child_append(impl->root, mi)) {
      g_object_unref(mi);
      return fail("the tray menu item {} can't be added", entry.id);
    }
    g_object_unref(mi);  // the root holds it
  }

  GError* err = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!impl->bus) {
    log::info("no session bus ({}): the tray icon isn't shown", err ? err->message : "");
    if (err) g_error_free(err);
    // This counts as success: the menu tree exists, so item() and set_text work, while bus_name()
    // is empty and registered() is false.
    return std::shared_ptr<Tray>(new Tray(std::move(impl)));
  }

  impl->server = dbusmenu_server_new(kMenuPath);
  if (!impl->server) return fail("the tray menu can't be exported");
  dbusmenu_server_set_root(impl->server, impl->root);

  impl->node = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (!impl->node) {
    std::string msg = err ? err->message : "";
    if (err) g_error_free(err);
    return fail("the tray icon can't be built: {}", msg);
  }
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        // The empty reply is sent before the click handler runs, so the host doesn't wait for the
        // handler to finish.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static_cast<Impl*>(data)->method(name, params);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
         gpointer data) -> GVariant* {
        GVariant* v = static_cast<Impl*>(data)->property(name);
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
      },
      nullptr,
      {nullptr}};
  impl->object_id = g_dbus_connection_register_object(impl->bus, kItemPath, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &err);
  if (!impl->object_id) {
    std::string msg = err ? err->message : "";
    if (err) g_error_free(err);
    return fail("the tray icon can't be exported: {}", msg);
  }

  // The counter keeps several trays of one process apart: the first in process 4321 is
  // org.kde.StatusNotifierItem-4321-1, the next ends in -2.
  static std::atomic<int> counter{0};
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  Impl* raw = impl.get();
  // The name is requested after the item and menu are exported, so a host that follows the name
  // finds them in place.
  impl->own_id = g_bus_own_name_on_connection(
      impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Register once the name is ours, and again whenever a host appears.
        self->watch_id = g_bus_watch_name_on_connection(
            self->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer d) {
              static_cast<Impl*>(d)->register_with_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer d) {
              // This also runs when the watch starts and no host is there, which is how a missing
              // host gets logged. The watch stays active, so a host that appears later leads to a
              // new registration.
              auto* s = static_cast<Impl*>(d);
              s->registered = false;
              s->no_host();
            },
            data, nullptr);
      },
      +[](GDBusConnection*, const gchar* name, gpointer) { log::warn("the tray couldn't own the bus name {}", name); },
      raw, nullptr);
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace varu::desktop
