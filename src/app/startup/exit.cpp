/*
 * Runs the shutdown as a fixed sequence over states looked up in `app` with `try_get`, so a state
 * that was never managed just drops its work. A step's name is reported even then, so a listener
 * hears the same seven names either way. The staged install comes after the background jobs are
 * stopped and before the usage data goes out.
 */
#include "app/startup/exit.h"

#include <system_error>

#include "app/background_jobs.h"
#include "app/control/control_state.h"
#include "app/play/play_entry.h"
#include "app/service_api.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "app/updates/update_state.h"
#include "core/log.h"
#include "core/telemetry/recording.h"
#include "core/util/fs.h"
#include "dev/clients/live_view.h"
#include "game/instance/instance_watchers.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib";

}  // namespace

void install_staged_update_at_exit(desktop::App& app) {
  auto updates = app.state().try_get<Updates>();
  if (!updates) return;
  if (updates->installation.bundle != desktop::BundleType::AppImage || !updates->installation.appimage) return;
  if (any_game_running(app)) return;
  // Taken only after the checks above, so a running game or another package format leaves the
  // release staged; from here on a failure doesn't put it back.
  auto staged = updates->take_staged();
  if (!staged) return;
  const std::string& version = staged->update.version;
  // The lambda gives VARU_TRY a function to return from: a failed read lands in `installed` just
  // as a failed install does, and both reach the one warning below.
  core::Status installed = [&]() -> core::Status {
    const std::string bytes = VARU_TRY(core::read_whole_file(staged->path, kPackageLimit));
    return install_update_bytes(app, *updates, staged->update, bytes);
  }();
  if (!installed) {
    core::log::warn(kTarget, "couldn't install Varu Launcher {} on the way out: {}", version,
                    installed.error().to_string());
    return;
  }
  core::log::info(kTarget, "installed Varu Launcher {} on the way out", version);
  // With an error code `remove` doesn't throw, so a file that can't be deleted doesn't disturb the
  // exit.
  std::error_code ec;
  std::filesystem::remove(staged->path, ec);
}

void on_app_exit(desktop::App& app, const ExitLimits& limits, const std::function<void(std::string_view)>& step_done) {
  const auto done = [&](std::string_view step) {
    // Calling an empty std::function would throw, and `step_done` is empty by default.
    if (step_done) step_done(step);
  };
  // A pending save of the time played per server is written now.
  if (auto game = app.state().try_get<game::Game>()) game->server_time()->flush();
  done("server_time");
  // Live views of test clients end with no end message.
  if (auto watches = app.state().try_get<dev::ClientWatches>()) dev::stop_client_watches(*watches);
  done("client_watches");
  // Instance deletions that also delete a link end first, for a bounded time.
  if (auto links = app.state().try_get<ShareLinksState>())
    online::wait_share_link_deletions(*links, limits.share_link_deletions);
  done("share_link_deletions");
  if (auto control = app.state().try_get<ControlState>()) control->remove_info_at_exit();
  done("control_info");
  stop_background_jobs(app);
  if (auto watchers = app.state().try_get<game::InstanceWatchers>()) watchers->stop_all();
  // A game still starting records no launch usage data and hides no window.
  if (auto play = app.state().try_get<PlayEntry>()) play->stop_follow_ups();
  done("background_jobs");
  install_staged_update_at_exit(app);
  done("staged_update");
  if (auto telemetry = app.state().try_get<core::telemetry::Telemetry>())
    core::telemetry::usage_data_exit_flush(telemetry, limits.usage_upload);
  done("usage_data");
}

}  // namespace varu::app
