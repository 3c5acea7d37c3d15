// The desktop application: one GTK application (unique over D-Bus when the
// single-instance plugin is registered), its web view windows, the
// front end served from memory under "<app_scheme>://localhost", the command
// channel ("ipc://localhost/<command>"), named events, managed state,
// custom URI schemes and plugins.
//
// Typical use, all on the main thread:
//   App app(config, assets);
//   app.add_plugin(std::make_unique<SingleInstancePlugin>(...));  // in order
//   app.register_command("greet", [](Invocation call) { call.resolve(...); });
//   app.on_setup([](App& a) { ...; });  // first loop turn, before any call
//   return app.run(argc, argv);
//
// With a display, run() starts the first window's page loading in a view of
// its own before it registers on the bus, so the web process starts while
// the bus answers. At the start of the first copy: plugins' on_start, then
// the configured windows are created (the first takes that view; the pages
// of the others start loading; hidden ones stay hidden), then the set-up
// hook runs, all before the loop handles any call. The loop ends through
// exit(), or with code 0 when the last window is destroyed.
//
// Calls from the front end: a call to "plugin:<group>|<name>" is checked
// against the permission set, then goes to that plugin; any other name goes
// to the registered command, else to the command entry; a call nothing takes
// is rejected with "Command {} not found". Calls are accepted only from the
// application's own origin.
#pragma once

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/asset_scope.h"
#include "desktop/csp.h"
#include "desktop/invocation.h"
#include "desktop/permissions.h"
#include "desktop/plugin.h"
#include "desktop/state_store.h"
#include "desktop/uri_scheme.h"
#include "desktop/window.h"

namespace varu::desktop {

struct Asset {
  std::string mime;
  std::string body;
};
// The front end's files by path ("/index.html", "/assets/app.js").
using AssetProvider = std::function<std::optional<Asset>(std::string_view path)>;

struct AppConfig {
  std::string product_name;
  std::string version;
  // Reverse-domain identifier: the D-Bus name of the single instance and the
  // name of the per-user data and configuration folders.
  std::string identifier;
  std::string app_scheme = "app";
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  // The application's data folder; empty: the platform's per-user data
  // folder joined with the identifier.
  std::filesystem::path data_dir;
  // The asset scheme ("asset://localhost/<percent-encoded path>"); off when
  // it has no patterns. "$APPDATA" stands for app_data_dir().
  AssetScope asset_scope;
  Permissions permissions;
  // PNG bytes of the default window icon (and of the tray icon).
  std::string icon_png;
  // A web context that writes nothing to disk (tests).
  bool ephemeral = false;
  // Lets WebKit's WebDriver drive the first window: the web context allows
  // automation and hands that window's view to the automation session. Only
  // for a launcher started for automation by a test; off by default.
  bool automation = false;
};

// PageEnded: the web process of the window's page ended (a crash, a kill);
// the page is loaded again, at once or once the user chooses to, and
// starts over.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, PageEnded };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set by the handler to keep the window.
  bool prevent_close = false;
};

using CommandHandler = std::function<void(Invocation)>;
// `payload` is JSON text.
using EventListener = std::function<void(const std::string& payload)>;

class App {
 public:
  App(AppConfig config, AssetProvider assets);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Set-up, before run().
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void register_command(std::string name, CommandHandler handler);
  // Takes calls no registered command took; returns whether it handled one.
  void set_command_entry(std::function<bool(Invocation&)> entry);
  // A custom scheme answered asynchronously ("vthumb", ...).
  void register_uri_scheme(std::string scheme, SchemeHandler handler);
  void on_setup(std::function<void(App&)> hook);
  void on_window_event(std::function<void(Window&, WindowEvent&)> handler);
  void on_exit(std::function<void(App&)> hook);

  // Runs the event loop; returns its exit code. A second start of a single
  // instance application hands its command line over and returns at once.
  int run(int argc, char** argv);
  // Ends the loop with `code` (any thread).
  void exit(int code);
  // Ends the loop with the restart code and, once this process has gone,
  // starts its executable again with the same arguments (any thread).
  // Outside the loop the exit hook runs at once, the new process is started
  // and the process exits.
  void restart();
  bool running() const { return running_; }

  StateStore& state() { return state_; }
  const AppConfig& config() const { return config_; }
  // Main thread only.
  Window* window(std::string_view label);
  std::vector<Window*> windows();

  // Sends a named event (name of letters, digits, '-', '/', ':', '_') with a
  // JSON payload to every window and to the back end's listeners. Any thread;
  // false for an invalid name.
  bool emit(std::string_view event, const nlohmann::json& payload);
  bool emit(std::string_view event, const nlohmann::ordered_json& payload);
  // `payload_json` must be JSON text (false otherwise).
  bool emit_text(std::string_view event, std::string payload_json);
  // Back-end listeners run on the main thread; listen and unlisten are
  // called there too. Returns an id for unlisten.
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

  // The data folder (the configured one, else the platform's per-user data
  // folder joined with the identifier) and the per-user configuration
  // folder joined with the identifier; the folders themselves aren't created.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_config_dir() const;

  // The first registered plugin of type P, or null.
  template <class P>
  P* plugin() {
    for (auto& p : plugins_)
      if (auto* q = dynamic_cast<P*>(p.get())) return q;
    return nullptr;
  }
  bool uses_single_instance() const;

  // Opens the display if it isn't open yet; false when there is none.
  static bool display_available();

  struct Impl;  // GTK side, defined in app.cpp

 private:
  void start_again();
  friend struct Impl;
  void dispatch(Invocation call, Window* window);
  void deliver_event(const std::string& event, const std::string& payload);

  AppConfig config_;
  AssetProvider assets_;
  StateStore state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  std::function<bool(Invocation&)> entry_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::function<void(App&)> setup_;
  std::function<void(Window&, WindowEvent&)> window_event_;
  std::function<void(App&)> exit_hook_;
  std::multimap<std::string, std::pair<std::uint64_t, EventListener>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<Impl> impl_;
  bool running_ = false;
  int exit_code_ = 0;
  std::atomic<bool> restart_{false};
  std::vector<std::string> argv_;
};

// Framework commands of the core groups (app, event, window): what the
// front end's own title bar and event calls need.
bool handle_core_command(App& app, Window* window, std::string_view group, std::string_view command,
                         const Invocation& call);

}  // namespace varu::desktop
