#include "app/control/control_state.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/control/control_router.h"
#include "app/dev_mode.h"
#include "base/check.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/random_token.h"
#include "core/util/time.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib::control";

void log_failure(const core::CoreError& e) {
  core::log::warn(kTarget, "control API didn't start: {} {}", core::error_user_message(e),
                  core::error_detail(e).value_or(""));
}

}  // namespace

ControlState::~ControlState() {
  base::MutexLock lock(running_mutex_);
  if (running_) running_->server->stop_accepting();
}

void ControlState::set_running(bool on) {
  base::MutexLock switching(switch_mutex_);
  if (on) {
    {
      base::MutexLock lock(running_mutex_);
      if (running_) return;
    }
    auto server = ControlServer::bind();
    if (!server) return log_failure(server.error());
    auto info = std::make_shared<ControlInfo>(ControlInfo{
        .url = "http://127.0.0.1:" + std::to_string((*server)->port()),
        .token = core::random_hex_token(32),
        .pid = static_cast<std::uint32_t>(::getpid()),
        .version = std::string(core::kLauncherVersion),
        .started_at = core::now_rfc3339(),
    });
    const auto path = data_dir_ / "app.json";
    if (auto written = control_info_write(path, *info); !written) {
      (*server)->stop_accepting();
      return log_failure(written.error());
    }
    core::log::info(kTarget, "control API on {}", info->url);
    desktop::App* app = &app_;
    (*server)->serve(info, [app](std::string_view method, const std::optional<core::json::Value>& params) {
      return control_router(*app, method, params);
    });
    base::MutexLock lock(running_mutex_);
    // Only a start, under the switch lock, sets it: a server replaced here
    // would never be stopped.
    VARU_DCHECK(!running_);
    running_ = Running{path, std::move(*server), std::move(info)};
    return;
  }
  std::optional<Running> was;
  {
    base::MutexLock lock(running_mutex_);
    was.swap(running_);
  }
  if (!was) return;
  was->server->stop_accepting();
  control_info_remove(was->path);
  core::log::info(kTarget, "control API stopped");
}

void ControlState::remove_info_at_exit() {
  base::MutexLock lock(running_mutex_);
  if (running_) control_info_remove(running_->path);
}

std::optional<ControlInfo> ControlState::info() const {
  base::MutexLock lock(running_mutex_);
  if (!running_) return std::nullopt;
  return *running_->info;
}

void control_endpoint_setup(desktop::App& app, const std::filesystem::path& data_dir, bool dev_mode) {
  auto state = std::make_shared<ControlState>(app, data_dir);
  app.state().manage(state);
  app.state().manage(std::static_pointer_cast<ControlEndpointSwitch>(state));
  if (!dev_mode_wanted(dev_mode)) return;
  auto registered = app.state().try_get<ControlState>();
  core::async::Runtime::current_or_global().blocking_pool().submit([registered] { registered->set_running(true); });
}

}  // namespace varu::app
