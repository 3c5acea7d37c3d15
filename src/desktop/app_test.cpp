/*
 * Drives whole App instances on a real display, with small scripted pages as the front end and
 * native command handlers as the other side. A test builds a configuration, hands the page's
 * script to the App as an asset, registers handlers, then blocks in run_bounded while page and
 * handlers talk over the command channel. The outcome comes back through a command's arguments, a
 * window title or an event hook into locals that the handlers hold by reference, and the
 * assertions that judge it mostly run after the loop has ended. Handlers and hooks therefore have
 * to be registered before the run, and those locals have to outlive it.
 */
#include "desktop/app.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/log.h"
#include "desktop/main_thread.h"
#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"
#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

using testing::page_assets;
using testing::run_bounded;

// Returned by value, so a test can change its own copy (policy, data folder, asset scope) before
// the App takes it.
AppConfig test_config() { return testing::test_app_config(); }

// The page awaits its calls one after another and gathers the results in `out`. Calls expected to
// fail have their own catch, because an uncaught rejection would end the async function and the
// final `report` would not be sent. That report goes out from the `ping` listener, so a complete
// run also proves that events arrive.
TEST(DesktopApp, InvokeEventsAndRefusals) {
  VARU_REQUIRE_DISPLAY();
  App app(test_config(), page_assets(R"JS(
    const V = window.__VARU__;
    (async () => {
      const out = {};
      out.sum = await V.invoke('add', { a: 2, b: 3 });
      out.big = (await V.invoke('echo', { text: 'x'.repeat(1 << 20) })).length;
      try { await V.invoke('fail', {}); } catch (e) { out.failed = e; }
      try { await V.invoke('nope'); } catch (e) { out.missing = e; }
      try { await V.invoke('plugin:window|set_size', {}); } catch (e) { out.acl = e; }
      try { await V.invoke('plugin:window|no_such', {}); } catch (e) { out.unknownPlugin = e; }
      try { await V.invoke('silent', {}); } catch (e) { out.silent = e; }
      try { await V.invoke('badjson', {}); } catch (e) { out.badjson = e; }
      out.title = await V.invoke('plugin:window|title');
      out.visible = await V.invoke('plugin:window|is_visible');
      out.name = await V.invoke('plugin:app|name');
      out.theme = await V.invoke('plugin:window|theme');
      out.monitor = await V.invoke('plugin:window|primary_monitor');
      out.webviews = await V.invoke('plugin:webview|get_all_webviews');
      try { await V.invoke('plugin:window|set_background_color', { color: 'red' }); } catch (e) { out.color = e; }
      // The title bar's own commands are granted; resizing and full screen are not.
      out.minimize = await V.invoke('plugin:window|minimize');
      try { await V.invoke('plugin:window|set_fullscreen', { value: true }); } catch (e) { out.fullscreen = e; }
      try { await V.invoke('plugin:window|start_dragging'); } catch (e) { out.drag = e; }
      await V.listen('ping', (e) => V.invoke('report', Object.assign(out, { ping: e.payload })));
      await V.invoke('ready');
    })();
  )JS"));

  // run_bounded runs the loop on this same thread, so this is the id that handlers would see.
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id add_thread;
  json report;
  // The handler returns while the detached thread still holds a copy of the call; that copy keeps
  // the call open for a later answer.
  app.register_command("add", [&](Invocation call) {
    // Answered from another thread, as command bodies on the runtime do.
    std::thread([&, call] {
      // Written before the answer is sent. The page awaits that answer before it goes on to
      // `report`, so the value is in place when the test reads it.
      add_thread = std::this_thread::get_id();
      auto a = call.args();
      // With the page's arguments this is 2 + 3 = 5. The later answer of 0 returns false, and the
      // page keeps the 5.
      call.resolve(json(a["a"].get<int>() + a["b"].get<int>()));
      EXPECT_FALSE(call.resolve(json(0)));  // a second answer is dropped
    }).detach();
  });
  // Carries 1 << 20 = 1,048,576 characters to the handler and back, so a cut in either direction
  // would show up in the reported length.
  app.register_command("echo", [](Invocation call) { call.resolve(call.args()["text"]); });
  app.register_command("fail", [](Invocation call) { call.reject(json{{"code", "boom"}, {"message", "Boom."}}); });
  // The call is destroyed here without an answer. The page must get a rejection for it, or its
  // await would hang and the rest of the script would not run.
  app.register_command("silent", [](Invocation) {});
  // Hands over raw text that is an assignment rather than JSON, so the page has to receive an
  // error instead of the text.
  app.register_command("badjson", [](Invocation call) { call.resolve_text("window.stolen = 1"); });
  // The page calls this after its `listen` has completed, so the `ping` sent from here finds a
  // listener.
  app.register_command("ready", [&](Invocation call) {
    call.resolve(json(nullptr));
    EXPECT_TRUE(app.emit("ping", json{{"n", 1}}));
    // The space is outside the characters allowed in an event name, so nothing is sent and the
    // result is false.
    EXPECT_FALSE(app.emit("bad name", json(nullptr)));
    // Pasted into a script, this text would close a call's bracket and start an assignment. It
    // isn't JSON, so emit_text refuses it.
    EXPECT_FALSE(app.emit_text("ping", "0); window.stolen = (1"));
  });
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    app.exit(0);
  });
  // Stops the test here on another exit code, since the report may then be empty and the
  // comparisons below would only add noise.
  ASSERT_EQ(run_bounded(app), 0);

  EXPECT_EQ(report["sum"], 5);
  EXPECT_NE(add_thread, main_thread);
  EXPECT_EQ(report["big"], 1 << 20);
  EXPECT_EQ(report["failed"], (json{{"code", "boom"}, {"message", "Boom."}}));
  // A name without the plugin prefix skips the permission check, so an unknown one ends as "not
  // found".
  EXPECT_EQ(report["missing"], "Command nope not found");
  EXPECT_EQ(report["acl"], "Command plugin:window|set_size not allowed by ACL");
  // The permission check comes before the plugin sees the call, so a command that doesn't exist
  // reads the same to the page as one that is forbidden.
  EXPECT_EQ(report["unknownPlugin"], "Command plugin:window|no_such not allowed by ACL");
  EXPECT_EQ(report["silent"], "command silent didn't answer");
  EXPECT_EQ(report["badjson"], "command badjson answered with invalid JSON");
  EXPECT_EQ(report["title"], "Test");
  EXPECT_EQ(report["visible"], false);
  EXPECT_EQ(report["name"], "Test App");
  EXPECT_EQ(report["theme"], "light");
  // Ties the test to a display of 1600 by 1200; on another screen size this line fails.
  EXPECT_EQ(report["monitor"]["size"], (json{{"width", 1600}, {"height", 1200}}));
  EXPECT_EQ(report["webviews"], json::array({"main"}));
  // This command passes the permission check and fails on its argument, which gives a different
  // message from the refusals above.
  EXPECT_EQ(report["color"], "invalid args `color` for command `set_background_color`");
  EXPECT_EQ(report["minimize"], nullptr);
  EXPECT_EQ(report["fullscreen"], "Command plugin:window|set_fullscreen not allowed by ACL");
  // Dragging is granted, but the script calls it without a pointer press before it, so the command
  // itself turns it down.
  EXPECT_EQ(report["drag"], "no pointer press to drag from");
  EXPECT_EQ(report["ping"], (json{{"n", 1}}));
}

// The foreign page can't report through a command, so it writes the result of its fetch into its
// title, which the test watches from the native side.
TEST(DesktopApp, RefusesCallsFromOtherOrigins) {
  VARU_REQUIRE_DISPLAY();
  // A page on a loopback web server tries the command channel directly.
  httplib::Server server;
  server.set_keep_alive_max_count(1);  // no idle connection to wait for at stop
  server.Get("/evil.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><script>
      fetch('ipc://localhost/secret', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                        body: '{}' })
        .then(r => r.text()).then(t => { document.title = 'answered:' + t; },
                                  e => { document.title = 'refused'; });
    </script>)",
                    "text/html");
  });
  // Bound before the serving thread starts, so the port the system picked is known by the time the
  // page's address is built.
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop() is called, so it needs a thread of its own.
  std::thread serve([&] { server.listen_after_bind(); });

  App app(test_config(), page_assets("window.__VARU__.invoke('ready');"));
  int secret_calls = 0;
  std::string title;
  // Registered for real, so that a refusal can't be explained by a missing command; the counter
  // shows whether the handler was reached.
  app.register_command("secret", [&](Invocation call) {
    ++secret_calls;
    call.resolve(json("the secret"));
  });
  // Called by the application's own page, which shows that the channel works before the same view
  // moves to the foreign page.
  app.register_command("ready", [&](Invocation call) {
    call.resolve(json(nullptr));
    WebKitWebView* view = app.window("main")->web_view();
    // The plus sign turns the lambda into a plain function pointer, as a GLib callback needs. That
    // rules out captures, so the App and the string travel through `data`.
    static auto on_title = +[](WebKitWebView* v, GParamSpec*, gpointer data) {
      const char* t = webkit_web_view_get_title(v);
      // An empty title carries no result yet; ending the loop on it would leave nothing to
      // compare.
      if (!t || !*t) return;
      auto* pair = static_cast<std::pair<App*, std::string*>*>(data);
      *pair->second = t;
      pair->first->exit(0);
    };
    // Static because the signal keeps this address after the handler has returned; a local pair
    // would be gone when the title changes.
    static std::pair<App*, std::string*> target;
    target = {&app, &title};
    // Connected before the load starts, so the title change can't be missed.
    g_signal_connect(view, "notify::title", reinterpret_cast<GCallback>(on_title), &target);
    webkit_web_view_load_uri(view, fmt::format("http://127.0.0.1:{}/evil.html", port).c_str());
  });
  // EXPECT rather than ASSERT: an early return would skip the join, and destroying a joinable
  // std::thread terminates the process.
  EXPECT_EQ(run_bounded(app), 0);
  // Makes listen_after_bind return, without which the join would wait forever.
  server.stop();
  serve.join();
  EXPECT_EQ(secret_calls, 0);
  // "refused" means that the fetch itself failed. A readable answer, even an error text, would
  // have given a title starting with "answered:".
  EXPECT_EQ(title, "refused");
}

// The page fetches each path that the `paths` command hands it and records the file's text, a
// status or "refused", so one run covers paths inside and outside the scope.
TEST(DesktopApp, AssetSchemeServesOnlyItsScope) {
  VARU_REQUIRE_DISPLAY();
  AppConfig config = test_config();
  // A data folder of the application's own: the scope's "$APPDATA" is it.
  varu::testing::TempDir home;
  config.data_dir = home.path() / "data";
  // The first pattern takes icon.png in a folder directly under instances, such as instances/a;
  // the second reaches deeper, as with cache/icons/x/y.png.
  config.asset_scope = AssetScope({"$APPDATA/instances/*/icon.png", "$APPDATA/cache/icons/**"});
  App app(config, page_assets(R"JS(
    const V = window.__VARU__;
    (async () => {
      const paths = await V.invoke('paths');
      const out = {};
      for (const [name, p] of Object.entries(paths)) {
        try {
          const r = await fetch(V.convertFileSrc(p));
          out[name] = r.ok ? await r.text() : 'status ' + r.status;
        } catch (e) { out[name] = 'refused'; }
      }
      await V.invoke('report', out);
    })();
  )JS"));
  const auto data = app.app_data_dir();
  EXPECT_EQ(data, home.path() / "data");
  auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  write(data / "instances/a/icon.png", "icon-a");
  write(data / "instances/a/instance.json", "{}");
  write(data / "cache/icons/x/y.png", "cached");
  // Lands beside the data folder, at outside.txt in the temporary folder. The writes above have
  // already created the data folder, which the ".." has to pass through.
  write(data / "../outside.txt", "outside");
  std::filesystem::create_directories(data / "instances/b");
  // The link's own path matches the first pattern while its target lies outside the data folder,
  // so checking the name alone would let it through.
  std::filesystem::create_symlink(data / "../outside.txt", data / "instances/b/icon.png");

  json report;
  app.register_command("paths", [&](Invocation call) {
    // `dotdot` climbs from instances/a over instances and data to the temporary folder, so it
    // names the outside file though it begins with a path in scope. `relative` names an icon that
    // is in scope, but not by an absolute path.
    call.resolve(json{{"icon", (data / "instances/a/icon.png").string()},
                      {"cached", (data / "cache/icons/x/y.png").string()},
                      {"record", (data / "instances/a/instance.json").string()},
                      {"dotdot", (data / "instances/a/../../../outside.txt").string()},
                      {"link", (data / "instances/b/icon.png").string()},
                      {"relative", "instances/a/icon.png"}});
  });
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    app.exit(0);
  });
  ASSERT_EQ(run_bounded(app), 0);
  EXPECT_EQ(report["icon"], "icon-a");
  EXPECT_EQ(report["cached"], "cached");
  // The 403 answer carries no Access-Control-Allow-Origin header, unlike a served file, so the
  // page's fetch rejects and records "refused" instead of "status 403".
  for (const char* refused : {"record", "dotdot", "link", "relative"}) EXPECT_EQ(report[refused], "refused") << refused;
}

TEST(DesktopApp, MainWindowStartsHiddenWithItsSizeLimits) {
  VARU_REQUIRE_DISPLAY();
  App app(test_config(), page_assets("window.__VARU__.invoke('ready');"));
  // Both flags start at the opposite of what is expected, so the test can't pass if the handler
  // didn't run.
  bool visible_before = true;
  bool realized_before = false;
  int min_w = 0, min_h = 0;
  app.register_command("ready", [&](Invocation call) {
    call.resolve(json(nullptr));
    Window* w = app.window("main");
    visible_before = w->is_visible();
    // Made while the loop waited for the page, so that the show only maps it.
    realized_before =
        gtk_widget_get_realized(GTK_WIDGET(w->web_view())) && gtk_widget_get_realized(GTK_WIDGET(w->gtk_window()));
    w->show();
    // The window manager-less Xvfb takes the requested size as asked.
    gtk_window_resize(w->gtk_window(), 100, 100);
    // Leaves the loop 300 ms to carry out the show and the resize before the size is read.
    testing::after_ms(300, [&] { app.exit(0); });
  });
  // Read in the exit hook because the window still exists there.
  app.on_exit([&](App& a) { gtk_window_get_size(a.window("main")->gtk_window(), &min_w, &min_h); });
  ASSERT_EQ(run_bounded(app), 0);
  EXPECT_FALSE(visible_before);
  EXPECT_TRUE(realized_before);
  // The resize asked for 100 by 100, so a result of at least 960 by 600 shows that the minimum
  // size won.
  EXPECT_GE(min_w, 960);
  EXPECT_GE(min_h, 600);
}

// The page's own close call is the first request, which the hook prevents. The page then calls
// `closed_once`, whose native close is the second request and goes through. No handler calls
// exit(): destroying the last window has to end the loop.
TEST(DesktopApp, CloseRequestCanBePreventedAndLastWindowEndsTheApp) {
  VARU_REQUIRE_DISPLAY();
  App app(test_config(), page_assets(R"JS(
    const V = window.__VARU__;
    V.invoke('plugin:window|close').then(() => V.invoke('closed_once'));
  )JS"));
  int close_requests = 0;
  bool destroyed = false;
  app.on_window_event([&](Window& w, WindowEvent& ev) {
    if (ev.kind == WindowEventKind::CloseRequested) {
      ++close_requests;
      // True for request 1 and false for request 2, so just the first close is held back.
      ev.prevent_close = close_requests == 1;  // hide to the tray the first time
      if (ev.prevent_close) w.hide();
    }
    if (ev.kind == WindowEventKind::Destroyed) destroyed = true;
  });
  app.register_command("closed_once", [&](Invocation call) {
    call.resolve(json(nullptr));
    EXPECT_NE(app.window("main"), nullptr);
    app.window("main")->close();  // this one goes ahead and ends the app
  });
  // The 0 here is the code for the last window being destroyed.
  ASSERT_EQ(run_bounded(app), 0);
  EXPECT_EQ(close_requests, 2);
  EXPECT_TRUE(destroyed);
}

TEST(DesktopApp, FocusChangesReachTheWindowEventHookAsTheirKinds) {
  VARU_REQUIRE_DISPLAY();
  App app(test_config(), page_assets("window.__VARU__.invoke('ready');"));
  std::vector<WindowEventKind> seen;
  app.on_window_event([&](Window& w, WindowEvent& ev) {
    if (ev.kind == WindowEventKind::Focused || ev.kind == WindowEventKind::Unfocused) {
      EXPECT_EQ(w.label(), "main");
      seen.push_back(ev.kind);
    }
  });
  // The window stays hidden, so the only focus changes are the ones sent here.
  app.register_command("ready", [&](Invocation call) {
    call.resolve(json(nullptr));
    GtkWidget* widget = GTK_WIDGET(app.window("main")->gtk_window());
    for (const bool in : {true, false, true}) {
      GdkEvent* change = gdk_event_new(GDK_FOCUS_CHANGE);
      // The event owns a reference to its window and gdk_event_free releases it, so one is taken
      // here; otherwise the widget's own reference would be lost. The widget must already be
      // realized, though hidden, to have a GdkWindow at all.
      change->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      change->focus_change.in = in;
      // Delivered during the call, so the three changes have reached the hook before exit is
      // requested.
      gtk_widget_send_focus_change(widget, change);
      gdk_event_free(change);
    }
    app.exit(0);
  });
  ASSERT_EQ(run_bounded(app), 0);
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::Focused, WindowEventKind::Unfocused,
                                                WindowEventKind::Focused}));
}

TEST(DesktopApp, CustomSchemesAnswerLaterAndThePolicyHolds) {
  VARU_REQUIRE_DISPLAY();
  AppConfig config = test_config();
  // Adds the custom scheme as an image source, so that the page's policy lets the thumbnails load.
  config.csp.add("img-src", "vthumb:");
  auto assets = page_assets(R"JS(
    const V = window.__VARU__;
    window.addEventListener('load', async () => {
      const out = { inline: window.inlineRan === true };
      const img = new Image();
      img.src = 'vthumb://localhost/instances/a/shot.png?size=64';
      await new Promise((resolve) => { img.onload = resolve; img.onerror = resolve; });
      out.thumbWidth = img.naturalWidth;
      const missing = new Image();
      missing.src = 'vthumb://localhost/missing.png';
      await new Promise((resolve) => { missing.onload = resolve; missing.onerror = resolve; });
      out.missingWidth = missing.naturalWidth;
      await V.invoke('report', out);
    });
  )JS");
  // The page also carries an inline script, which the policy must block.
  App app(config, [assets](std::string_view path) -> std::optional<Asset> {
    // Replaces just the index page. Other paths, app.js among them, still come from page_assets,
    // so the scripted part runs while the inline script is blocked.
    if (path == "/index.html")
      return Asset{"text/html",
                   "<!doctype html><html><head><script>window.inlineRan = true;</script>"
                   "<script src=\"app.js\"></script></head><body></body></html>"};
    return assets(path);
  });
  std::vector<std::string> asked;
  app.register_uri_scheme("vthumb", [&](SchemeRequest request) {
    asked.push_back(request.path());
    // Returning without an answer lets go of the request. The page's image then fires its error
    // event, which lets the script carry on with a width of 0.
    if (request.path() != "/instances/a/shot.png") return;  // dropped: the page sees a failure
    // Answered later, from another thread, like a thumbnail being made.
    std::thread([request] {
      // A 1x1 GIF stands in for the thumbnail.
      static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                          0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                          0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
      // The thread answers through its own copy of the request, after the handler has returned.
      request.respond({200, "image/gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif), {}});
    }).detach();
  });
  json report;
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    app.exit(0);
  });
  ASSERT_EQ(run_bounded(app), 0);
  EXPECT_EQ(report["inline"], false);
  EXPECT_EQ(report["thumbWidth"], 1);
  EXPECT_EQ(report["missingWidth"], 0);
  // The paths come without the "?size=64" query. Their order is fixed because the page waits for
  // the first image before it asks for the second.
  EXPECT_EQ(asked, (std::vector<std::string>{"/instances/a/shot.png", "/missing.png"}));
}

// The labels of the buttons under `w`.
void collect_buttons(GtkWidget* w, std::vector<GtkButton*>& out) {
  // A GtkButton is itself a container, so the search also goes on inside a button it has just
  // recorded.
  if (GTK_IS_BUTTON(w)) out.push_back(GTK_BUTTON(w));
  // Uses forall rather than foreach because forall also visits a container's internal children,
  // where a composite widget may keep its buttons.
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) { collect_buttons(child, *static_cast<std::vector<GtkButton*>*>(data)); },
        &out);
}

// The first message dialog among the top-level windows, or null.
GtkWidget* message_dialog_shown() {
  // The caller owns the list but not the windows in it, so the list alone is freed and the
  // returned dialog stays GTK's.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l && !found; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// The page's web process ended by the launcher's own call stands in for a
// crash: the first end reloads the page where it was, the second soon after
// asks in a native message, whose Reload loads it once more and whose Quit
// ends the app.
TEST(DesktopApp, PageComesBackWhenItsWebProcessEnds) {
  VARU_REQUIRE_DISPLAY();
  // Both answers need a fresh App: "Reload" leads to three page loads, "Quit" to two.
  for (const std::string choice : {"Reload", "Quit"}) {
    SCOPED_TRACE(choice);
    std::vector<std::string> lines;
    log::set_sink([&](log::Level, std::string_view, std::string_view line) { lines.emplace_back(line); });
    // The page notes where it was before it goes on to its route.
    App app(test_config(), page_assets(R"JS(
      const was = location.hash;
      if (!was) location.hash = '#/kept';
      window.__VARU__.invoke('ready', { was });
    )JS"));
    // Holds the hash that each load started with: empty on the first, then "#/kept", which shows
    // that the reload kept the page's route.
    std::vector<std::string> loads;
    std::vector<std::string> buttons;
    // Each end reaches the window-event hook before the page loads again.
    std::vector<std::string> order;
    app.on_window_event([&](Window& w, WindowEvent& ev) {
      if (ev.kind == WindowEventKind::PageEnded) order.push_back("ended " + w.label());
    });
    // Steps the scenario by the number of loads so far: the first ends the web process, the second
    // ends it again and starts waiting for the dialog, and the third, reached with "Reload" alone,
    // ends the app.
    app.register_command("ready", [&](Invocation call) {
      order.emplace_back("ready");
      loads.push_back(call.args()["was"].get<std::string>());
      call.resolve(json(nullptr));
      if (loads.size() == 3) {
        app.exit(0);
        return;
      }
      // Put off to a later turn of the loop, so this handler finishes before the process it is
      // answering goes away.
      testing::after_ms(0, [&] { webkit_web_view_terminate_web_process(app.window("main")->web_view()); });
      // The first end reloads without asking, so there is no dialog to wait for yet.
      if (loads.size() < 2) return;
      // Pressed once it shows.
      g_timeout_add(
          20,
          +[](gpointer data) -> gboolean {
            auto* ctx = static_cast<std::pair<const std::string*, std::vector<std::string>*>*>(data);
            GtkWidget* d = message_dialog_shown();
            // Tries again every 20 ms; `ctx` has to stay allocated until the dialog has been
            // found.
            if (!d) return G_SOURCE_CONTINUE;
            std::vector<GtkButton*> all;
            collect_buttons(d, all);
            GtkButton* press = nullptr;
            for (GtkButton* b : all) {
              ctx->second->emplace_back(gtk_button_get_label(b) ? gtk_button_get_label(b) : "");
              if (ctx->second->back() == *ctx->first) press = b;
            }
            // Pressed after the loop, so both labels are recorded while the dialog's buttons still
            // exist.
            if (press) gtk_button_clicked(press);
            delete ctx;
            return G_SOURCE_REMOVE;
          },
          new std::pair<const std::string*, std::vector<std::string>*>(&choice, &buttons));
    });
    ASSERT_EQ(run_bounded(app), 0);
    // The sink holds a reference to `lines`, so it is removed before that vector goes out of scope
    // at the end of this round.
    log::set_sink({});
    EXPECT_EQ(loads, (choice == "Reload" ? std::vector<std::string>{"", "#/kept", "#/kept"}
                                         : std::vector<std::string>{"", "#/kept"}));
    EXPECT_EQ(order, (choice == "Reload"
                          ? std::vector<std::string>{"ready", "ended main", "ready", "ended main", "ready"}
                          : std::vector<std::string>{"ready", "ended main", "ready", "ended main"}));
    // Sorted because the order in which the widget tree yields the buttons isn't part of what is
    // tested.
    std::ranges::sort(buttons);
    EXPECT_EQ(buttons, (std::vector<std::string>{"Quit", "Reload"}));
    const auto logged = [&](std::string_view text) {
      return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // The second message has "again within 60 s" where this text has its colon, so the two
    // searches don't count each other's line.
    EXPECT_EQ(logged("the page's web process ended (the launcher ended it): reloading the page"), 1);
    EXPECT_EQ(logged("the page's web process ended (the launcher ended it) again within 60 s: asking"), 1);
    // Whichever button was pressed, the dialog must not outlast the run, or the next round could
    // find it.
    EXPECT_EQ(message_dialog_shown(), nullptr);
  }
}

}  // namespace
}  // namespace varu::desktop
