// A plugin of the desktop layer. Plugins are registered in order before the
// application runs; each hook is called in that order, on the main thread.
// A plugin's commands are the framework commands "plugin:<name()>|<command>",
// checked against the permission set before they reach `handle`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varu::desktop {

class App;
class Invocation;
class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The command group, e.g. "opener" or "deep-link".
  virtual std::string_view name() const = 0;
  // The application starts: `args` is its own command line.
  virtual void on_start(App&, const std::vector<std::string>& /*args*/) {}
  virtual void on_window_created(App&, Window&) {}
  // A second start handed its command line to this process.
  virtual void on_second_instance(App&, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {}
  // A window is about to be destroyed, or is hidden on a close request.
  virtual void on_window_closing(App&, Window&) {}
  // The event loop has ended; windows still exist.
  virtual void on_exit(App&) {}
  // Runs the plugin command `command` (without the "plugin:<name>|" prefix);
  // false when the plugin has no such command.
  virtual bool handle(App&, Window*, std::string_view /*command*/, const Invocation&) { return false; }
};

}  // namespace varu::desktop
