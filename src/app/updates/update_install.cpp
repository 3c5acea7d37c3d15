/*
 * Installs a release that has already been downloaded and staged. `update_install` is the guarded
 * way in: it refuses early, takes the release out of `Updates`, and hands it to
 * `install_staged_update`, which reads the file and passes its bytes to `install_update_bytes`.
 * Errors travel back up through the returned `Status`, and only `update_install` turns one into a
 * shown status.
 */
#include "app/updates/update_install.h"

#include <system_error>

#include "app/updates/update_check.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/fs.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = core::log::kUpdatesTarget;

}  // namespace

bool any_game_running(desktop::App& app) {
  auto game = app.state().try_get<game::Game>();
  return game && !game->running_games().empty();
}

core::Status install_update_bytes(desktop::App& app, const Updates& updates, const AvailableUpdate& update,
                                  std::string_view bytes) {
  auto updater = VARU_TRY(make_updater(app, updates, update.target));
  if (auto installed = updater.install(update, bytes); !installed)
    return core::fail(updater_error_to_core(installed.error()));
  return {};
}

core::Status install_staged_update(desktop::App& app, const Updates& updates, const StagedUpdate& staged) {
  const std::string bytes = VARU_TRY(core::read_whole_file(staged.path, kPackageLimit));
  VARU_TRY_VOID(install_update_bytes(app, updates, staged.update, bytes));
  std::error_code ec;
  // Reached only after a successful install, so a failed one leaves the file on disk. The
  // `error_code` overload reports a failed removal in `ec` instead of throwing.
  std::filesystem::remove(staged.path, ec);
  return {};
}

core::Status update_install(desktop::App& app, Updates& updates, const std::function<void()>& restart) {
  if (any_game_running(app))
    return core::fail(core::CoreError::area("update_game_running",
                                            "Close your game first: the update installs when the launcher restarts."));
  // Taken only after the game check, so a refusal for a running game leaves the release staged for
  // a later call. From here nothing puts it back: after a failed install, the next call answers
  // `update_not_ready` until a release is staged again.
  auto staged = updates.take_staged();
  if (!staged) return core::fail(core::CoreError::area("update_not_ready", "No update is ready to install."));
  const std::string version = staged->update.version;
  auto installed = install_staged_update(app, updates, *staged);
  if (!installed) {
    core::log::warn(kTarget, "couldn't install Varu Launcher {}: {}", version, installed.error().to_string());
    change_update_status(app, updates, [&](UpdateStatus& s) { set_update_failed(s, installed.error(), version); });
    return installed;
  }
  core::log::info(kTarget, "installed Varu Launcher {}: restarting", version);
  if (restart) restart();
  return {};
}

}  // namespace varu::app
