// The control endpoint's managed state: started and stopped one at a time
// (the switch lock), the running server and the path of the discovery file
// it wrote. Starting a running endpoint changes nothing (its port and token
// stay); stopping closes the listener, so only connections accepted before
// are still served, and removes `app.json` when it names this process.
// Failures are logged as "control API didn't start: {} {}" and never reach
// a caller.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/control/control_info.h"
#include "app/control/control_server.h"
#include "app/settings_effects.h"
#include "base/thread_annotations.h"
#include "desktop/app.h"

namespace varu::app {

class ControlState : public ControlEndpointSwitch {
 public:
  // `data_dir` holds `app.json`; `app` runs the methods.
  ControlState(desktop::App& app, std::filesystem::path data_dir) : app_(app), data_dir_(std::move(data_dir)) {}
  ~ControlState() override;

  // On: starts unless running. Off: stops if running. Blocking.
  void set_running(bool on) override;
  // At exit: removes `app.json` when one was written and names this process.
  void remove_info_at_exit();

  // The running endpoint's record (tests), or nothing.
  std::optional<ControlInfo> info() const;

 private:
  struct Running {
    std::filesystem::path path;
    std::shared_ptr<ControlServer> server;
    std::shared_ptr<const ControlInfo> info;
  };

  desktop::App& app_;
  std::filesystem::path data_dir_;
  base::Mutex switch_mutex_;  // held for a whole start or stop
  mutable base::Mutex running_mutex_ VARU_ACQUIRED_AFTER(switch_mutex_);  // a look, a swap or a take
  std::optional<Running> running_ VARU_GUARDED_BY(running_mutex_);
};

// Registers the state (also as the settings' endpoint switch) and starts the
// endpoint when dev mode is on (`dev_mode_wanted`).
void control_endpoint_setup(desktop::App& app, const std::filesystem::path& data_dir, bool dev_mode);

}  // namespace varu::app
