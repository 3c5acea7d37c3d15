/*
 * Checks the link-click rule as a table, then the whole route in a running app. There a fake
 * handler, registered through a desktop entry, logs the URLs it is given. The page tries two
 * open_url calls, lays out two links and invokes "report", whose handler clicks the links and
 * polls the log until it matches or the tries run out.
 */
#include "desktop/opener.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

TEST(Opener, LinkClickRule) {
  struct Case {
    LinkClick click;
    bool system;
  };
  // The values are positional: url, new_window, button, ctrl, shift, meta, alt. Reordering the
  // fields of LinkClick would silently change these cases.
  const Case cases[] = {
      {{"https://a.b/", true, 1}, true},
      {{"https://a.b/", true, 0}, true},                               // keyboard activation
      {{"https://a.b/", true, 2}, false},                              // middle button, no modifier
      {{"https://a.b/", true, 1, false, false, true}, false},          // with Meta
      {{"https://a.b/", true, 1, false, false, false, true}, false},   // with Alt
      {{"https://a.b/", false, 1}, false},                             // plain link: the page navigates
      {{"http://a.b/", false, 1, true}, true},                         // Ctrl
      {{"mailto:x@y.z", false, 1, false, true}, true},                 // Shift
      {{"tel:+33123", true, 1}, true},
      {{"file:///etc/passwd", true, 1}, false},
      {{"app://localhost/other.html", false, 1, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_goes_to_system(c.click), c.system) << c.click.url;
}

// A stand-in for the desktop's browser: a desktop entry whose program
// appends the URL it is given to a file.
std::filesystem::path install_fake_handler() {
  // Both variables must be set, and should point at scratch directories: the files written below
  // replace those of the same name.
  const std::filesystem::path data = std::getenv("XDG_DATA_HOME"), config = std::getenv("XDG_CONFIG_HOME");
  const auto script = data / "fake-open.sh";
  // Not created here: the file appears with the first opened URL, and lines_of gives an empty set
  // until then.
  const auto log = data / "opened.txt";
  std::filesystem::create_directories(data / "applications");
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // is made executable.
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  // The launcher replaces %u with a single URL, which the script sees as $1.
  std::ofstream(data / "applications/fake-open.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=fake-open.desktop\n"
                                             "x-scheme-handler/mailto=fake-open.desktop\n"
                                             "inode/directory=fake-open.desktop\n";
  return log;
}

// A set, because the handlers are separate processes and may write in any order. Repeated lines
// collapse into one.
std::set<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// A real press and release of the primary button on the web view.
void click(GtkWidget* view, int x, int y, GdkModifierType mods) {
  // Static, so that timestamps keep growing from one click to the next: 1010 and 1020 for the
  // first, 1030 and 1040 for the second.
  static guint32 time = 1000;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    // The event owns a reference to its window and gdk_event_free drops it, hence the extra one
    // taken here.
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = 1;
    // The state describes the moment before the event: button 1 isn't yet held at the press, but
    // is at the release.
    ev->button.state = mods | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
    ev->button.time = time += 10;
    gdk_event_set_device(ev, pointer);
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
  }
}

TEST(Opener, OpensScopedUrlsAndLinksWithTheDesktopHandler) {
  VARU_REQUIRE_DISPLAY();
  const auto log = install_fake_handler();
  AppConfig config = testing::test_app_config();
  // Brings both the open_url command and its URL scope. That scope has no file: pattern, so the
  // page's first call must be refused.
  config.permissions.merge(Permissions::opener_defaults());
  // The clicks need the view's GDK window, so the window has to be shown.
  config.windows[0].visible = true;
  App app(config, testing::page_assets(R"JS(
    const V = window.__VARU__;
    window.addEventListener('load', async () => {
      const out = {};
      try { await V.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }); out.file = 'opened'; }
      catch (e) { out.file = e; }
      await V.invoke('plugin:opener|open_url', { url: 'https://example.com/direct' });
      // Two links at known places; the test clicks them for real.
      const link = (href, top, target) => {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = 'link';
        Object.assign(a.style, { position: 'fixed', left: '0', top: top + 'px', width: '200px',
                                 height: '50px', display: 'block', background: '#fff' });
        document.body.appendChild(a);
      };
      link('https://example.com/blank', 0, '_blank');
      link('mailto:me@example.com', 100);
      await V.invoke('report', out);
    });
  )JS"));
  // Added before the app runs, so that the plugin is there when the window is created and can
  // connect to its web view.
  app.add_plugin(std::make_unique<OpenerPlugin>());
  json report;
  std::set<std::string> opened;
  const std::set<std::string> expected = {"https://example.com/direct", "https://example.com/blank",
                                          "mailto:me@example.com"};
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    GtkWidget* view = GTK_WIDGET(app.window("main")->web_view());
    testing::after_ms(200, [view] {
      // The links cover y 0 to 50 and 100 to 150, so 20 and 120 fall inside them. The first leaves
      // the page through its "_blank" target, the second has no target and needs Ctrl.
      click(view, 20, 20, GdkModifierType(0));
      click(view, 20, 120, GDK_CONTROL_MASK);
    });
    // The handlers run as child processes: wait for their lines.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [&, poll](int left) {
      opened = lines_of(log);
      // 200 tries 50 ms apart give the handlers about ten seconds. When they run out the app still
      // exits normally, and the comparison after the run reports what is missing.
      if (opened == expected || left == 0) {
        app.exit(0);
        return;
      }
      // The timer's copy of the shared pointer keeps the function alive after the command handler
      // has returned.
      testing::after_ms(50, [poll, left] { (*poll)(left - 1); });
    };
    (*poll)(200);
  });
  ASSERT_EQ(testing::run_bounded(app), 0);
  // The rejection reaches the page as a plain string, which its catch block stores unchanged.
  EXPECT_EQ(report["file"], "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(opened, expected);
  // The page itself stayed where it was.
  EXPECT_STREQ(webkit_web_view_get_uri(app.window("main")->web_view()), "app://localhost/index.html");
}

}  // namespace
}  // namespace varu::desktop
