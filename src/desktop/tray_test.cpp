/*
 * Runs a tray item against a real session bus, with the test itself playing the desktop's tray
 * host. In the main test the main thread runs a GLib loop that dispatches the fake host's
 * handlers, while a second thread makes blocking D-Bus calls to the item. The two threads meet
 * through Count, and the menu choice sent last quits the loop. The other tests cover an icon that
 * can't be decoded and a bus without a host, where a log line takes over the job of ending the
 * loop.
 */
#include "desktop/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/log.h"
#include "tests/support/desktop_session.h"
#include "tests/support/timeouts.h"

namespace varu::desktop {
namespace {

using namespace std::chrono_literals;

// A count that another thread can wait for.
class Count {
 public:
  // Takes the same lock as await(), so whatever a thread wrote before add() is visible to a thread
  // whose await() has seen the new count.
  void add() {
    std::lock_guard lock(mutex_);
    ++n_;
    changed_.notify_all();
  }
  // False when `limit` passed before the count reached `n`.
  bool await(int n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a count reached earlier returns at once, and
    // again after a wake-up, so a spurious one doesn't end the wait.
    return changed_.wait_for(lock, limit, [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return n_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_ = 0;
};

// A tray host of the test's own: owns org.kde.StatusNotifierWatcher on a
// connection of its own and records the items that register.
class FakeWatcher {
 public:
  FakeWatcher() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    // A connection apart from the process's shared one gives the host a unique bus name of its
    // own. MESSAGE_BUS_CONNECTION makes GLib send the Hello call a message bus expects before
    // other traffic.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    // GDBus checks incoming calls and property reads against this description, so the handlers
    // below see only the members declared here.
    node_ = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)",
                                         nullptr);
    // The handlers run in the main context of the thread that built the watcher, here the main
    // thread, so no registration is seen until its loop runs.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // `&s` borrows the string from `params`, so it has to be copied before the handler
            // returns.
            g_variant_get(params, "(&s)", &service);
            {
              // Stored before the count goes up, so a thread woken by await_registered() finds the
              // name already set.
              std::lock_guard lock(self->mutex_);
              self->service_ = service;
            }
            self->registrations_.add();
          }
          // A null value replies with an empty tuple. RegisterStatusNotifierHost gets the same
          // reply and leaves no record.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
          if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
          // The one other declared property is IsStatusNotifierHostRegistered; true tells items
          // that a host is there to show them.
          return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {nullptr}};
    // The object is exported before the name is requested, so an item that reacts to the name's
    // appearance finds something to call.
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    own_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // The name is given up while the connection it was requested on is still held.
  ~FakeWatcher() {
    g_bus_unown_name(own_);
    g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
  }

  GDBusConnection* bus() const { return bus_; }
  // Waits until an item has registered.
  bool await_registered() { return registrations_.await(1); }
  std::string service() const {
    std::lock_guard lock(mutex_);
    return service_;
  }

  // A blocking call to the item's side; use off the main thread.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* params) {
    GError* err = nullptr;
    // The registered service name is the destination. The call consumes a floating `params` and
    // gives up after 5000 ms. The caller owns the returned reference; on failure the test is
    // marked as failed and null comes back.
    GVariant* r = g_dbus_connection_call_sync(bus_, service().c_str(), path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
      ADD_FAILURE() << method << ": " << (err ? err->message : "");
      if (err) g_error_free(err);
    }
    return r;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint own_ = 0;
  Count registrations_;
  mutable std::mutex mutex_;
  std::string service_;
};

// A 2x2 image with 8 bits per channel and alpha. The fill is RGBA, so 0x11223344 means red 0x11,
// green 0x22, blue 0x33 and alpha 0x44, four different values that show the channel order after a
// conversion.
std::string tiny_png() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
  gdk_pixbuf_fill(pb, 0x11223344);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  // Built from the size, since PNG data contains zero bytes.
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// One entry of a GetLayout reply. A property missing from the reply leaves its string empty.
struct MenuRow {
  int id;
  std::string label;
  std::string type;
};

// Lists the root's direct children; deeper levels aren't followed. A layout node is (id,
// properties, children), so member 2 of the root is the child array, and each child sits in a
// variant that has to be opened first. `layout_reply` stays the caller's.
std::vector<MenuRow> menu_rows(GVariant* layout_reply) {
  std::vector<MenuRow> rows;
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    MenuRow row{id, {}, {}};
    const gchar* s = nullptr;
    // The borrowed text is copied into the row before `props` is released.
    if (g_variant_lookup(props, "label", "&s", &s)) row.label = s;
    if (g_variant_lookup(props, "type", "&s", &s)) row.type = s;
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return rows;
}

// What the test can only see by asking the item over the bus is checked
// until it holds (`eventually`).
using varu::testing::eventually;

// The tray comes first, then the watcher, then the host thread, and the loop starts last; the
// thread's opening wait covers the gap. The callbacks and the thread use locals by reference, so
// the thread is joined before these go away.
TEST(DesktopTray, RegistersWithAHostAndDeliversClicksAndMenuChoices) {
  VARU_REQUIRE_DESKTOP();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Count clicks;
  TrayEvent last_click;  // written before `clicks` counts the click
  std::string chosen;

  auto tray = Tray::create({"main", "", "Varu Test", tiny_png()},
                           {MenuEntry::item("open", "Open"), MenuEntry::separator(), MenuEntry::item("quit", "Quit")},
                           [&](const std::string& id) {
                             chosen = id;
                             g_main_loop_quit(loop);
                           },
                           [&](const TrayEvent& ev) {
                             last_click = ev;
                             clicks.add();
                           });
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  // The host comes after the item: the item registers when it appears.
  FakeWatcher watcher;

  std::thread host([&] {
    // A failed ASSERT in here returns from the lambda only. The test function goes on, and its
    // loop then ends through the 20 second timer.
    ASSERT_TRUE(watcher.await_registered());
    EXPECT_EQ(watcher.service(), (*tray)->bus_name());

    GVariant* all = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                                 g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_NE(all, nullptr);
    GVariant* props = g_variant_get_child_value(all, 0);
    // The starting values are wrong answers, so a lookup that finds nothing can't pass the checks
    // that follow.
    gboolean is_menu = TRUE;
    const gchar* menu = nullptr;
    const gchar* id = nullptr;
    EXPECT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
    EXPECT_FALSE(is_menu);
    EXPECT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
    EXPECT_STREQ(menu, "/MenuBar");
    EXPECT_TRUE(g_variant_lookup(props, "Id", "&s", &id));
    EXPECT_STREQ(id, "main");
    GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    ASSERT_NE(tooltip, nullptr);
    const gchar* tip = nullptr;
    // The tooltip tuple holds the icon name, the pixmaps, the title and the text, so member 2 is
    // the title.
    g_variant_get_child(tooltip, 2, "&s", &tip);
    EXPECT_STREQ(tip, "Varu Test");
    GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint w = 0, h = 0;
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 2);
    // 2 x 2 pixels of 4 bytes each.
    EXPECT_EQ(g_variant_n_children(bytes), 16u);
    gsize n = 0;
    // The protocol sends ARGB in network byte order, so the RGBA fill 11 22 33 44 arrives as 44 11
    // 22 33.
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(argb[0], 0x44);  // alpha first
    EXPECT_EQ(argb[1], 0x11);
    // The strings and `argb` point into these values, so they are released only after the last
    // check.
    for (GVariant* v : {bytes, first, pixmaps, tooltip, props, all}) g_variant_unref(v);

    // A left click reaches Activate; SecondaryActivate is the middle button.
    g_variant_unref(watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 10, 20)));
    EXPECT_TRUE(clicks.await(1));
    // await(1) also passes for a higher count; this catches one Activate being delivered twice.
    EXPECT_EQ(clicks.value(), 1);
    EXPECT_EQ(last_click.button, TrayButton::Left);
    EXPECT_EQ(last_click.state, TrayButtonState::Up);
    EXPECT_EQ(last_click.x, 10);
    g_variant_unref(watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                                 g_variant_new("(ii)", 0, 0)));
    EXPECT_TRUE(clicks.await(2));
    EXPECT_EQ(clicks.value(), 2);
    EXPECT_EQ(last_click.button, TrayButton::Middle);

    // Texts change from another thread and show in the exported menu.
    (*tray)->item("open")->set_text("Ouvrir");
    (*tray)->item("quit")->set_text("");
    std::vector<MenuRow> rows;
    // `^as` takes a null-terminated array, so this is an empty list of names.
    static const gchar* no_props[] = {nullptr};
    EXPECT_TRUE(eventually([&] {
      // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for
      // every property.
      GVariant* layout = watcher.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                      g_variant_new("(ii^as)", 0, -1, no_props));
      // Returning true stops the polling, as call() has already recorded the failure.
      if (!layout) return true;
      rows = menu_rows(layout);
      g_variant_unref(layout);
      // "quit" now has no text. Its label reads as empty whether the item sends an empty property
      // or leaves it out.
      return rows.size() == 3 && rows[0].label == "Ouvrir" && rows[2].label.empty();
    }));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].type, "separator");
    EXPECT_EQ((*tray)->item("open")->text(), "Ouvrir");

    // Choosing the third entry runs the menu handler with its id.
    g_variant_unref(watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", rows[2].id, "clicked", g_variant_new_int32(0), 0u)));
  });

  // Bounds the test: if the menu choice never arrives, nothing else quits the loop.
  guint timer = g_timeout_add_seconds(
      20,
      [](gpointer l) -> gboolean {
        ADD_FAILURE() << "timed out";
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(timer);
  // The thread's last call may still be waiting for its reply when the loop ends, so it is joined
  // before the loop is released and `chosen` is checked.
  host.join();
  g_main_loop_unref(loop);
  // The entry's text was emptied before the click, so this id can't have come from the label.
  EXPECT_EQ(chosen, "quit");
  EXPECT_TRUE((*tray)->registered());
}

// The bad icon has to come back as an error result from create(), with a message that names the
// tray icon.
TEST(DesktopTray, AnUnreadableIconFailsTheBuild) {
  auto tray = Tray::create({"main", "", "tip", "not a png"}, {MenuEntry::item("open", "Open")}, nullptr, nullptr);
  ASSERT_FALSE(tray.has_value());
  EXPECT_NE(tray.error().message.find("tray icon"), std::string::npos);
}

// No FakeWatcher is made here, so the test counts on the watcher name having no other owner on the
// bus.
TEST(DesktopTray, WithoutAHostItLogsOnceAndGoesOn) {
  VARU_REQUIRE_DESKTOP();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Runs the loop until a line is logged or `ms` have passed.
  struct Run {
    GMainLoop* loop;
    bool timed_out = false;
  };
  auto run_for = [loop](guint ms) {
    Run run{loop};
    const guint timer = g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Run*>(data);
          r->timed_out = true;
          g_main_loop_quit(r->loop);
          return G_SOURCE_REMOVE;
        },
        &run);
    g_main_loop_run(loop);
    // The timer holds the address of `run`, which ends with this call, so it must not stay behind.
    // If it fired, it has already removed itself.
    if (!run.timed_out) g_source_remove(timer);
    return run.timed_out;
  };
  std::vector<std::string> lines;
  // A logged line is recorded and also quits the loop, so run_for() returns false when a line
  // ended the run and true when the time ran out.
  log::set_sink([&](log::Level, std::string_view, std::string_view message) {
    lines.emplace_back(message);
    g_main_loop_quit(loop);
  });
  auto tray = Tray::create({"main", "", "tip", ""}, {MenuEntry::item("open", "Open")}, nullptr, nullptr);
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  // create() may already have logged the line. A quit sent before the loop runs has no effect on a
  // later run, so waiting then would last the full 30 seconds.
  if (lines.empty()) {
    EXPECT_FALSE(run_for(30'000)) << "nothing logged";
  }
  // Then a while in which it must not say it again.
  EXPECT_TRUE(run_for(300));
  g_main_loop_unref(loop);
  log::set_sink(nullptr);
  EXPECT_FALSE((*tray)->registered());
  // Comparing the whole list checks the count too: a repeated or unrelated line fails it.
  EXPECT_EQ(lines, std::vector<std::string>{"no tray host on the session bus: the tray icon isn't shown"});
  // The menu still takes new texts.
  (*tray)->item("open")->set_text("Ouvrir");
  EXPECT_EQ((*tray)->item("open")->text(), "Ouvrir");
}

}  // namespace
}  // namespace varu::desktop
