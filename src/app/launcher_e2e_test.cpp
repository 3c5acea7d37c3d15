// The real launcher under Xvfb: its window stays hidden until the page says
// it is ready, the page's calls come back through the web view, closing the
// window keeps the launcher in the tray, a second start hands over to the
// first and brings its window back, and the log file is written. A screenshot
// of the window is kept in the build folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "core/util/child_process.h"
#include "core/util/paths.h"
#include "core/util/proc.h"
#include "core/util/spawn.h"
#include "game/instance/instance_config.h"
#include "tests/support/curl_peer.h"
#include "tests/support/desktop_session.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace varu::app {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using namespace std::chrono_literals;
using varu::testing::eventually;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Xlib, loaded at run time (the tests don't link it).
struct X11 {
  void* lib = dlopen("libX11.so.6", RTLD_NOW);
  Display* (*open)(const char*) = lib ? reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay")) : nullptr;
  Status (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned*) =
      lib ? reinterpret_cast<decltype(query_tree)>(dlsym(lib, "XQueryTree")) : nullptr;
  Status (*fetch_name)(Display*, Window, char**) =
      lib ? reinterpret_cast<decltype(fetch_name)>(dlsym(lib, "XFetchName")) : nullptr;
  Status (*attributes)(Display*, Window, XWindowAttributes*) =
      lib ? reinterpret_cast<decltype(attributes)>(dlsym(lib, "XGetWindowAttributes")) : nullptr;
  int (*xfree)(void*) = lib ? reinterpret_cast<decltype(xfree)>(dlsym(lib, "XFree")) : nullptr;
  int (*close)(Display*) = lib ? reinterpret_cast<decltype(close)>(dlsym(lib, "XCloseDisplay")) : nullptr;
  Atom (*intern_atom)(Display*, const char*, Bool) =
      lib ? reinterpret_cast<decltype(intern_atom)>(dlsym(lib, "XInternAtom")) : nullptr;
  Status (*send_event)(Display*, Window, Bool, long, XEvent*) =
      lib ? reinterpret_cast<decltype(send_event)>(dlsym(lib, "XSendEvent")) : nullptr;
  int (*flush)(Display*) = lib ? reinterpret_cast<decltype(flush)>(dlsym(lib, "XFlush")) : nullptr;
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  ErrorHandler (*set_error_handler)(ErrorHandler) =
      lib ? reinterpret_cast<decltype(set_error_handler)>(dlsym(lib, "XSetErrorHandler")) : nullptr;
  bool ok() const {
    return open && query_tree && fetch_name && attributes && xfree && close && set_error_handler && intern_atom &&
           send_event && flush;
  }
  // Windows come and go while the tree is read: ignore their errors.
  void ignore_errors() { set_error_handler(+[](Display*, XErrorEvent*) { return 0; }); }
};

enum class Seen { Absent, Hidden, Shown };

Display* test_display(X11& x) {
  static Display* d = x.open(nullptr);
  return d;
}

// The top-level window titled `title`, or 0; read over one connection kept
// for the test.
Window find_window(X11& x, const std::string& title) {
  Display* d = test_display(x);
  if (!d) return 0;
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (x.query_tree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (x.fetch_name(d, children[i], &name) && name) {
        if (name == title) found = children[i];
        x.xfree(name);
      }
    }
    if (children) x.xfree(children);
  }
  return found;
}

// Asks the window to close as a window manager does.
void request_close(X11& x, Window w) {
  Display* d = test_display(x);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x.intern_atom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(x.intern_atom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  x.send_event(d, w, False, NoEventMask, &e);
  x.flush(d);
}

// The state of the top-level window titled `title`.
Seen launcher_window(X11& x, const std::string& title = "Varu Launcher") {
  const Window w = find_window(x, title);
  if (!w) return Seen::Absent;
  XWindowAttributes a;
  if (!x.attributes(test_display(x), w, &a)) return Seen::Absent;
  return a.map_state == IsViewable ? Seen::Shown : Seen::Hidden;
}

using Child = varu::testing::LauncherProcess;

Child start_launcher(const fs::path& exe, const fs::path& data, const fs::path& output,
                     const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env{"VARU_LAUNCHER_HOME=" + data.string(), "VARU_LOG=warn,varu_launcher_lib=debug",
                               // Nothing leaves the machine: the service API is off, and the signed
                               // documents and the start-up metadata prefetch are asked of a closed
                               // loopback port.
                               "VARU_API_URL=off", "VARU_MAKER_DOWNLOADS_URL=http://127.0.0.1:9",
                               "VARU_MOJANG_META_URL=http://127.0.0.1:9",
                               // The window shows when the page says it is ready, however slowly
                               // a loaded machine loads it, not when the watchdog gives up on it.
                               "VARU_APP_READY_WAIT_MS=" + std::to_string(timeouts::launcher().count())};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return varu::testing::start_launcher_process(exe, {}, env, output);
}

std::string read_or_empty(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? varu::testing::TempDir::read(p) : std::string();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void save_screenshot(const fs::path& target) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, std::min(w, 1280), std::min(h, 800))) {
    fs::create_directories(target.parent_path());
    gdk_pixbuf_save(shot, target.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

bool launcher_with_front_end() {
  return fs::exists(build_dir() / "varu-launcher") && fs::exists(build_dir() / "web" / "dist" / "index.html");
}

// A tray host on the session bus, answering on a thread of its own: only
// where one shows the icon does closing the window hide it into the tray.
class TrayHost {
 public:
  TrayHost() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> up;
    thread_ = std::thread([this, &up] {
      g_main_context_push_thread_default(context_);
      GError* err = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
      if (err) g_error_free(err);
      node_ = g_dbus_node_info_new_for_xml(
          R"(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
          <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
          </interface></node>)",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* inv, gpointer) { g_dbus_method_invocation_return_value(inv, nullptr); },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer)
              -> GVariant* { return g_variant_new_boolean(TRUE); },
          nullptr,
          {nullptr}};
      if (bus_) {
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
        own_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, nullptr, nullptr, nullptr);
      }
      up.set_value();
      g_main_loop_run(loop_);
      if (own_) g_bus_unown_name(own_);
      if (bus_) g_object_unref(bus_);
      g_dbus_node_info_unref(node_);
      g_main_context_pop_thread_default(context_);
    });
    up.get_future().wait();
  }
  ~TrayHost() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint own_ = 0;
  std::thread thread_;
};

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!launcher_with_front_end()) GTEST_SKIP() << "the launcher wasn't built with its front end";
    ASSERT_TRUE(x.ok()) << "libX11 couldn't be loaded";
    x.ignore_errors();
  }
  X11 x;
};

TEST_F(LauncherEndToEnd, OpensClosesToTrayHandsOverAndQuits) {
  VARU_REQUIRE_DESKTOP();
  const fs::path exe = build_dir() / "varu-launcher";

  varu::testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path log = data / "logs" / "launcher.log";
  const fs::path out = dir / "output.txt";
  TrayHost tray;

  Child first = start_launcher(exe, data, out);
  ASSERT_GT(first.pid(), 0);

  // Until the page calls app_ready the window exists but is not shown.
  Seen first_seen = Seen::Absent;
  bool ready_logged_when_shown = false;
  ASSERT_TRUE(eventually(
      [&] {
        const Seen s = launcher_window(x);
        if (first_seen == Seen::Absent) first_seen = s;
        if (s != Seen::Shown) return false;
        ready_logged_when_shown = read_or_empty(log).find("app_ready ") != std::string::npos;
        return true;
      },
      timeouts::launcher()))
      << read_or_empty(out) << read_or_empty(log);
  EXPECT_TRUE(ready_logged_when_shown) << read_or_empty(log);

  // The page got app_ready's answer: only then does it send tray_words.
  ASSERT_TRUE(
      eventually([&] { return read_or_empty(log).find("tray texts: ") != std::string::npos; }, timeouts::launcher()))
      << read_or_empty(log);
  std::string text = read_or_empty(log);
  EXPECT_NE(text.find("setup done "), std::string::npos) << text;
  EXPECT_EQ(text.find("didn't come within"), std::string::npos) << text;
  EXPECT_NE(text.find("tray texts: Open Varu Launcher / Quit Varu Launcher"), std::string::npos) << text;

  std::this_thread::sleep_for(1500ms);  // let the page paint
  save_screenshot(build_dir() / "test-artefacts" / "launcher-window.png");

  // Closing the window keeps the launcher in the tray (closeToTray is on by
  // default, and a tray host shows the icon).
  const Window w = find_window(x, "Varu Launcher");
  ASSERT_NE(w, 0u);
  request_close(x, w);
  EXPECT_TRUE(eventually([&] { return launcher_window(x) == Seen::Hidden; }, timeouts::launcher()));
  EXPECT_FALSE(first.wait_exit(200ms));

  // A second start hands over, brings the window back and ends without a
  // set-up of its own.
  Child second = start_launcher(exe, data, out);
  ASSERT_GT(second.pid(), 0);
  const auto second_status = second.wait_exit(timeouts::launcher());
  ASSERT_TRUE(second_status) << "the second start didn't end";
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0);
  EXPECT_TRUE(eventually([&] { return launcher_window(x) == Seen::Shown; }, timeouts::launcher()));
  EXPECT_FALSE(first.wait_exit(0ms));
  EXPECT_EQ(count(read_or_empty(log), "setup done "), 1u);

  first.kill(SIGTERM);
  const auto status = first.wait_exit(timeouts::launcher());
  ASSERT_TRUE(status) << "the launcher didn't quit on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_or_empty(out);
  EXPECT_NE(read_or_empty(log).find("signal: quitting"), std::string::npos);
}

TEST_F(LauncherEndToEnd, ClosingWithoutTrayEndsTheLauncher) {
  VARU_REQUIRE_DESKTOP();

  // closeToTray off; and on (the default) with no tray host on the bus,
  // where nothing could bring a hidden window back.
  for (const char* settings : {R"({"closeToTray":false})", R"({})"}) {
    varu::testing::TempDir dir;
    const fs::path data = dir / "data";
    dir.write("data/settings.json", settings);
    Child child = start_launcher(build_dir() / "varu-launcher", data, dir / "output.txt");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(eventually([&] { return launcher_window(x) == Seen::Shown; }, timeouts::launcher()))
        << read_or_empty(dir / "output.txt");
    request_close(x, find_window(x, "Varu Launcher"));
    const auto status = child.wait_exit(timeouts::launcher());
    ASSERT_TRUE(status) << settings << ": closing the window didn't end the launcher (its window "
                        << (launcher_window(x) == Seen::Absent ? "is gone" : "stays") << ")\n"
                        << read_or_empty(dir / "output.txt") << read_or_empty(data / "logs" / "launcher.log");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_or_empty(dir / "output.txt");
  }
}

TEST_F(LauncherEndToEnd, FailedSetUpShowsTheDialogAndExitsWithOne) {
  VARU_REQUIRE_DESKTOP();

  // The log folder is there, but the layout can't be made.
  varu::testing::TempDir dir;
  const fs::path data = dir / "data";
  dir.write("data/instances", "a file where a folder must be");
  fs::create_directories(data / "logs");
  Child child = start_launcher(build_dir() / "varu-launcher", data, dir / "output.txt");
  ASSERT_GT(child.pid(), 0);

  const std::string title = "Varu Launcher couldn't start";
  ASSERT_TRUE(eventually([&] { return launcher_window(x, title) == Seen::Shown; }, timeouts::launcher()))
      << read_or_empty(dir / "output.txt");
  EXPECT_NE(launcher_window(x), Seen::Shown);  // the main window never showed
  EXPECT_FALSE(child.wait_exit(200ms));         // the dialog holds the exit
  request_close(x, find_window(x, title));
  const auto status = child.wait_exit(timeouts::launcher());
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  const std::string log = read_or_empty(data / "logs" / "launcher.log");
  EXPECT_NE(log.find("ERROR varu_launcher_lib: Varu Launcher couldn't start: "), std::string::npos) << log;
  EXPECT_NE(log.find("instances"), std::string::npos) << log;
}

// ---- the control endpoint of the real launcher ----

using varu::testing::curl;
using varu::testing::CurlAnswer;

// Dev mode has the launcher start a dev host, which is made to outlive it.
// At the end of its scope this ends every process whose data folder lies
// under `data` (the host and anything it started) and waits until they are
// gone, so no host outlives the test and its folder.
class DevHostsEnd {
 public:
  explicit DevHostsEnd(fs::path data) : marker_("VARU_LAUNCHER_HOME=" + data.string()) {}
  DevHostsEnd(const DevHostsEnd&) = delete;
  DevHostsEnd& operator=(const DevHostsEnd&) = delete;
  ~DevHostsEnd() {
    std::vector<std::uint32_t> pids;
    for (const auto& p : core::proc::list_pids()) {
      if (p.pid == static_cast<std::uint32_t>(::getpid())) continue;
      for (const auto& entry : core::proc::environ_of(p.pid)) {
        if (entry == marker_ || entry.starts_with(marker_ + "/")) {
          pids.push_back(p.pid);
          break;
        }
      }
    }
    for (const auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGTERM);
    const auto gone = [&] {
      return std::ranges::all_of(pids, [](std::uint32_t pid) {
        const auto st = core::proc::stat_of(pid);
        return !st || st->state == 'Z';
      });
    };
    if (!eventually(gone, timeouts::process())) {
      for (const auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

 private:
  std::string marker_;
};

// The sockets the process listens on over TCP (from its own descriptors).
std::size_t tcp_listeners(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const auto target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::size_t n = 0;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (w.size() > 9 && w[3] == "0A" && inodes.contains(w[9])) ++n;
    }
  }
  return n;
}

TEST_F(LauncherEndToEnd, ControlEndpointServesLocalToolsOnly) {
  VARU_REQUIRE_DESKTOP();
  varu::testing::TempDir dir;
  const fs::path data = dir / "data";
  const DevHostsEnd dev_hosts(data);
  const fs::path info_path = data / "app.json";
  const fs::path log = data / "logs" / "launcher.log";
  Child child = start_launcher(build_dir() / "varu-launcher", data, dir / "output.txt", {"VARU_DEV=1"});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(info_path); }, timeouts::launcher()))
      << read_or_empty(dir / "output.txt");

  struct stat st{};
  ASSERT_EQ(::stat(info_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const auto info = nlohmann::json::parse(read_or_empty(info_path));
  const std::string url = info["url"], token = info["token"];
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) << url;
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(info["pid"], child.pid());
  const std::string port = url.substr(url.rfind(':') + 1);
  const std::string bearer = "Authorization: Bearer " + token;
  const std::string info_body = nlohmann::json{{"pid", info["pid"]}, {"startedAt", info["startedAt"]},
                                               {"url", url}, {"version", info["version"]}}
                                    .dump();

  // Bodies of exactly the limit and of one byte more.
  std::string limit_body = R"({"method":"none","pad":")";
  limit_body += std::string(65536 - limit_body.size() - 2, 'a') + "\"}";
  ASSERT_EQ(limit_body.size(), 65536u);
  dir.write("limit.json", limit_body);
  dir.write("over.json", limit_body + " ");
  const std::string at_limit = "@" + (dir / "limit.json").string(), over = "@" + (dir / "over.json").string();
  const std::string none = R"({"error":{"code":"not_implemented","message":"The launcher has no method \"none\"."},"ok":false})";
  const std::string empty_method = R"({"error":{"code":"not_implemented","message":"The launcher has no method \"\"."},"ok":false})";

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string body = "";  // checked when not empty
    bool bodiless = true;     // a refusal has no body (curl -I writes the head there)
  };
  const std::string o = "-H", post = "--data-binary";
  const std::vector<Case> cases{
      {"info", {o, bearer}, "/api/info", 200, info_body},
      {"info with a query", {o, bearer}, "/api/info?a=1", 200, info_body},
      {"trailing slash", {o, bearer}, "/api/info/", 404},
      {"no token", {}, "/api/info", 401},
      {"no token, unknown path", {}, "/nowhere", 401},
      {"lower-case bearer", {o, "Authorization: bearer " + token}, "/api/info", 401},
      {"Basic", {o, "Authorization: Basic " + token}, "/api/info", 401},
      {"token one longer", {o, bearer + "0"}, "/api/info", 401},
      {"token one shorter", {o, bearer.substr(0, bearer.size() - 1)}, "/api/info", 401},
      {"token between spaces", {o, "Authorization: Bearer   " + token + "   "}, "/api/info", 200, info_body},
      {"origin localhost", {o, bearer, o, "Origin: http://localhost:1"}, "/api/info", 200},
      {"origin 127.0.0.1", {o, bearer, o, "Origin: http://127.0.0.1/"}, "/api/info", 200},
      {"origin ::1", {o, bearer, o, "Origin: http://[::1]:9"}, "/api/info", 200},
      {"origin evil", {o, bearer, o, "Origin: http://evil.example"}, "/api/info", 403},
      {"origin null", {o, bearer, o, "Origin: null"}, "/api/info", 403},
      {"origin LOCALHOST", {o, bearer, o, "Origin: http://LOCALHOST"}, "/api/info", 403},
      {"origin localhost.evil", {o, bearer, o, "Origin: http://localhost.evil.example"}, "/api/info", 403},
      {"origin with a user", {o, bearer, o, "Origin: http://user@localhost"}, "/api/info", 403},
      // The server library drops a header without a value, so an empty
      // Origin counts as none (browsers never send one).
      {"empty origin", {o, bearer, o, "Origin;"}, "/api/info", 200},
      {"rebound name", {o, "Host: evil.example:" + port}, "/api/info", 401},
      {"rebound page", {o, "Host: evil.example:" + port, o, "Origin: http://evil.example:" + port, o, bearer},
       "/api/info", 403},
      {"empty body", {o, bearer, "-X", "POST"}, "/api/call", 400},
      {"body at the limit", {o, bearer, post, at_limit}, "/api/call", 200, none},
      {"body over the limit", {o, bearer, post, over}, "/api/call", 413},
      {"chunked over the limit", {o, bearer, o, "Transfer-Encoding: chunked", post, over}, "/api/call", 413},
      {"chunked at the limit", {o, bearer, o, "Transfer-Encoding: chunked", post, at_limit}, "/api/call", 200, none},
      {"an array", {o, bearer, post, "[1]"}, "/api/call", 200, empty_method},
      {"POST info", {o, bearer, post, "{}"}, "/api/info", 404},
      {"GET call", {o, bearer}, "/api/call", 404},
      {"HEAD info", {o, bearer, "-I"}, "/api/info", 404, "", false},
      {"call from a page", {o, bearer, o, "Origin: http://evil.example", o, "Content-Type: text/plain", post,
                            R"({"method":"client_status"})"}, "/api/call", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CurlAnswer a = curl(dir.path(), c.args, url + c.path);
    EXPECT_EQ(a.status, c.status) << a.head << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
    if (c.status != 200 && c.bodiless) {
      EXPECT_EQ(a.body, "");
    }
    EXPECT_EQ(a.head.find("WWW-Authenticate: Bearer") != std::string::npos, c.status == 401) << a.head;
    EXPECT_EQ(a.body.find(token), std::string::npos);
  }
  const CurlAnswer status = curl(dir.path(), {o, bearer, post, R"({"method":"client_status"})"}, url + "/api/call");
  const auto answer = nlohmann::json::parse(status.body, nullptr, false);
  EXPECT_EQ(answer["ok"], true) << status.body;
  EXPECT_EQ(answer["result"]["pid"], child.pid());
  EXPECT_EQ(answer["result"]["running"], nlohmann::json::array());
  EXPECT_TRUE(answer["result"]["account"].is_null());

  child.kill(SIGINT);
  const auto exited = child.wait_exit(timeouts::launcher());
  ASSERT_TRUE(exited) << "the launcher didn't quit on SIGINT";
  EXPECT_TRUE(WIFEXITED(*exited) && WEXITSTATUS(*exited) == 0) << read_or_empty(dir / "output.txt");
  const std::string text = read_or_empty(log);
  EXPECT_NE(text.find("signal: quitting"), std::string::npos) << text;
  EXPECT_NE(text.find("control API on " + url), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_FALSE(fs::exists(info_path));
}

// A web page in headless Chromium, served from another loopback port and
// also under a name the browser resolves to 127.0.0.1 (the rebinding case),
// posts a launch as text/plain (no preflight), posts one with the token in
// an Authorization header (preflighted) and asks for the info; each of them
// is refused or blocked and the launcher starts nothing: a launch that got
// through would leave the content check's log line for the instance, which
// only the local tool's own call at the end leaves. The page reports what
// it saw to its own server.
TEST_F(LauncherEndToEnd, ControlEndpointRefusesWebPages) {
  VARU_REQUIRE_DESKTOP();
  // The browser's own binary: Debian's wrapper script misreads some machines
  // (a /dev/shm mounted twice reads as two numbers) and fails on its way.
  const char* chromium = nullptr;
  for (const char* exe : {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}) {
    if (::access(exe, X_OK) == 0) {
      chromium = exe;
      break;
    }
  }
  if (!chromium) GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
  varu::testing::TempDir dir;
  const fs::path data = dir / "data";
  const DevHostsEnd dev_hosts(data);
  const fs::path info_path = data / "app.json";
  const fs::path log = data / "logs" / "launcher.log";
  const std::string launch_marker = "health of survival checked";
  ASSERT_TRUE(game::write_config_blocking(core::Paths(data), "survival", game::new_instance_config("Survival", "1.21.1")));
  Child child = start_launcher(build_dir() / "varu-launcher", data, dir / "output.txt", {"VARU_DEV=1"});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(info_path); }, timeouts::launcher()))
      << read_or_empty(dir / "output.txt");
  const auto info = nlohmann::json::parse(read_or_empty(info_path));
  const std::string url = info["url"], token = info["token"];
  const std::string port = url.substr(url.rfind(':') + 1);

  varu::testing::HttpServer pages;
  pages.route("/page.html", varu::testing::Reply{.body = R"(<!doctype html><meta charset="utf-8"><script>
const q = new URLSearchParams(location.search);
const api = "http://" + location.hostname + ":" + q.get("port");
const launch = JSON.stringify({method: "client_launch", params: {instance: "Survival", token: q.get("token")}});
async function seen(request) {
  try {
    const r = await request;
    console.log("status " + r.status);
    return "status " + r.status;
  } catch (e) {
    console.log("blocked: " + e);
    return "blocked";
  }
}
(async () => {
  const report = {
    plain: await seen(fetch(api + "/api/call", {method: "POST", headers: {"Content-Type": "text/plain"}, body: launch})),
    plain_no_cors: await seen(fetch(api + "/api/call", {method: "POST", mode: "no-cors",
                                                        headers: {"Content-Type": "text/plain"}, body: launch})),
    bearer: await seen(fetch(api + "/api/call", {method: "POST",
        headers: {"Content-Type": "text/plain", "Authorization": "Bearer " + q.get("token")}, body: launch})),
    info: await seen(fetch(api + "/api/info")),
    info_bearer: await seen(fetch(api + "/api/info", {headers: {"Authorization": "Bearer " + q.get("token")}})),
  };
  await fetch("/report", {method: "POST", body: JSON.stringify(report)});
})();
</script>)",
                               .content_type = "text/html"});
  pages.route("/report", varu::testing::Reply{.body = "", .content_type = "text/plain"});

  for (const std::string host : {"127.0.0.1", "rebind.test"}) {
    SCOPED_TRACE(host);
    pages.clear_requests();
    const std::string page =
        "http://" + host + ":" + std::to_string(pages.port()) + "/page.html?port=" + port + "&token=" + token;
    std::vector<std::string> argv{chromium,
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--enable-logging=stderr",
                                  "--no-proxy-server",
                                  // A new profile on the session's own bus would ask the
                                  // keyring for its password store, and the keyring waits
                                  // on a prompt no one answers: the page never loads.
                                  "--password-store=basic",
                                  "--user-data-dir=" + (dir / ("profile-" + host)).string(),
                                  "--host-resolver-rules=MAP rebind.test 127.0.0.1",
                                  page};
    // Its singleton folders (org.chromium.Chromium.*) go in a temporary
    // folder of the test's own, removed with it.
    const fs::path browser_tmp = dir / ("tmp-" + host);
    fs::create_directories(browser_tmp);
    std::vector<std::string> env = core::environment_without({"TMPDIR"});
    env.push_back("TMPDIR=" + browser_tmp.string());
    const fs::path browser_log = dir / ("chromium-" + host + ".txt");
    const base::UniqueFd browser_out(::open(browser_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_TRUE(browser_out);
    // Its own group, ended whole.
    auto started = core::ChildProcess::start(
        {.argv = argv, .env = env, .stdout_fd = browser_out.get(), .stderr_fd = browser_out.get(), .own_group = true});
    ASSERT_TRUE(started) << started.error().message();
    Child browser(std::move(*started));
    const bool reported = pages.await_count("/report", 1, timeouts::launcher());
    // Gone before its folders are removed: asked to end, then its group
    // killed (headless, it leaves its singleton folder either way).
    ::kill(-browser.pid(), SIGTERM);
    const bool ended = browser.wait_exit(timeouts::launcher()).has_value();
    ::kill(-browser.pid(), SIGKILL);
    EXPECT_TRUE(ended) << read_or_empty(browser_log);
    bool singleton_inside = false;
    for (const auto& entry : fs::directory_iterator(browser_tmp))
      singleton_inside |= entry.path().filename().string().starts_with("org.chromium.Chromium.");
    EXPECT_TRUE(singleton_inside) << "Chromium made its singleton folder outside its TMPDIR";
    ASSERT_TRUE(reported) << read_or_empty(browser_log) << pages.requests().size();
    const auto report = nlohmann::json::parse(pages.requests("/report").front().body, nullptr, false);
    ASSERT_TRUE(report.is_object()) << pages.requests("/report").front().body;
    // The browser shows the page no answer: it gets no CORS grant, so every
    // read fails, and the no-cors post is opaque.
    EXPECT_EQ(report, nlohmann::json({{"bearer", "blocked"}, {"info", "blocked"}, {"info_bearer", "blocked"},
                                      {"plain", "blocked"}, {"plain_no_cors", "status 0"}}));
  }

  // The browser's preflight gets the gate's refusal and no CORS grant.
  for (const auto& [origin, code] : {std::pair{"http://127.0.0.1:" + std::to_string(pages.port()), 401},
                                     std::pair{"http://rebind.test:" + std::to_string(pages.port()), 403}}) {
    SCOPED_TRACE(origin);
    const CurlAnswer preflight =
        curl(dir.path(), {"-X", "OPTIONS", "-H", "Origin: " + origin, "-H", "Access-Control-Request-Method: POST",
                          "-H", "Access-Control-Request-Headers: authorization,content-type"},
             url + "/api/call");
    EXPECT_EQ(preflight.status, code) << preflight.head;
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.head.find("Access-Control-Allow"), std::string::npos) << preflight.head;
  }

  // Nothing was launched: no launch reached the instance, and the launcher
  // still runs no game.
  EXPECT_EQ(read_or_empty(log).find(launch_marker), std::string::npos) << read_or_empty(log);
  const CurlAnswer status = curl(dir.path(), {"-H", "Authorization: Bearer " + token, "--data-binary",
                                              R"({"method":"client_status"})"}, url + "/api/call");
  const auto answer = nlohmann::json::parse(status.body, nullptr, false);
  EXPECT_EQ(answer["ok"], true) << status.body;
  EXPECT_EQ(answer["result"]["running"], nlohmann::json::array());

  // The same launch from a local tool with the token does reach the instance
  // (and fails there: no account), so the marker above can tell.
  const CurlAnswer launched = curl(dir.path(), {"-H", "Authorization: Bearer " + token, "--data-binary",
                                                R"({"method":"client_launch","params":{"instance":"Survival"}})"},
                                   url + "/api/call");
  EXPECT_EQ(launched.status, 200) << launched.body;
  EXPECT_NE(launched.body.find(R"("ok":false)"), std::string::npos) << launched.body;
  EXPECT_TRUE(
      eventually([&] { return read_or_empty(log).find(launch_marker) != std::string::npos; }, timeouts::launcher()))
      << launched.body << read_or_empty(log);
}

// At start the endpoint runs only when the `devMode` setting is on or
// VARU_DEV is exactly "1"; a discovery file another launcher wrote survives
// this one's exit either way.
TEST_F(LauncherEndToEnd, ControlEndpointAtStartFollowsTheDevModeRule) {
  VARU_REQUIRE_DESKTOP();
  struct Case {
    const char* env;  // null: VARU_DEV unset
    bool setting;
    bool runs;
  } cases[] = {
      {nullptr, false, false}, {"0", false, false}, {"true", false, false},
      {"1", false, true},      {nullptr, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.setting ? ", devMode on" : ", devMode off"));
    varu::testing::TempDir dir;
    const fs::path data = dir / "data";
    const DevHostsEnd dev_hosts(data);
    const fs::path log = data / "logs" / "launcher.log";
    dir.write("data/settings.json", c.setting ? R"({"devMode":true})" : R"({"devMode":false})");
    std::vector<std::string> env;
    if (c.env) env.push_back(std::string("VARU_DEV=") + c.env);
    Child child = start_launcher(build_dir() / "varu-launcher", data, dir / "output.txt", env);
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(
        eventually([&] { return read_or_empty(log).find("setup done ") != std::string::npos; }, timeouts::launcher()))
        << read_or_empty(dir / "output.txt");
    // The endpoint starts on the blocking pool, where its file is written
    // before its log line; without dev mode set-up is done without it.
    if (c.runs) {
      ASSERT_TRUE(eventually([&] { return read_or_empty(log).find("control API on ") != std::string::npos; },
                             timeouts::launcher()))
          << read_or_empty(log);
      EXPECT_TRUE(fs::exists(data / "app.json"));
      EXPECT_EQ(tcp_listeners(child.pid()), 1u);
    } else {
      EXPECT_FALSE(fs::exists(data / "app.json"));
      EXPECT_EQ(tcp_listeners(child.pid()), 0u);
      EXPECT_EQ(read_or_empty(log).find("control API on "), std::string::npos);
    }

    // A file another launcher wrote survives this one's exit.
    const std::string other = R"({"url":"http://127.0.0.1:1","token":"x","pid":1,"version":"0.3.0","startedAt":"s"})";
    dir.write("data/app.json", other);
    child.kill(SIGTERM);
    const auto exited = child.wait_exit(timeouts::launcher());
    ASSERT_TRUE(exited);
    EXPECT_NE(read_or_empty(log).find("signal: quitting"), std::string::npos);
    EXPECT_EQ(read_or_empty(data / "app.json"), other);
  }
}

}  // namespace
}  // namespace varu::app
