/*
 * Looks a game up in the catalogue, settles on an instance for its Minecraft version, then plays
 * that instance or gets it ready. Each VARU_TRY hands the first failure back to the caller, so no
 * later step runs after it.
 */
#include "app/play/catalogue_play.h"

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/optimized_services.h"
#include "app/play/online_state.h"
#include "app/play/play_entry.h"
#include "app/play/play_pipeline.h"
#include "app/usage_events.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/pack/optimized.h"
#include "core/log.h"
#include "desktop/app.h"
#include "game/install/install_task.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_ops.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "online/catalogue/catalogue.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher::play";

// Turns a missing game state into an error, so callers can use the pointer without a null check.
core::Result<std::shared_ptr<game::Game>> game_state(desktop::App& app) {
  auto game = app.state().try_get<game::Game>();
  if (!game) return core::fail(core::CoreError::invalid_input("the game state isn't set up"));
  return game;
}

}  // namespace

core::Result<game::InstanceSummary> play_catalogue_game(desktop::App& app, Online& online, const CataloguePlay& play) {
  const auto found = VARU_TRY(varu::online::find_varu_game(online.service(), play.game_id));
  // Only so that a missing account fails before any instance is chosen or made.
  VARU_TRY(account_sessions(app)(std::nullopt));
  auto game = VARU_TRY(game_state(app));
  // An instance named by the caller is taken as it is, with no check here against the game's
  // version; the shared one is found by that version.
  const game::InstanceSummary instance =
      play.instance_id ? VARU_TRY(game::summary(*game, *play.instance_id))
                       : VARU_TRY(content::instance_for_game(optimized_services(app), found.game_version));
  // A game that runs, or is still being started, answers its summary: a
  // second start would only be refused as already running.
  if (game->is_busy(instance.id)) return instance;

  core::log::info(kTarget, "varu_play {}: {} on {} with {}", found.id, found.game_version, found.address, instance.id);
  auto entry = app.state().try_get<PlayEntry>();
  if (!entry) return core::fail(core::CoreError::invalid_input("the play pipeline isn't set up"));
  game::launch::LaunchOptions options;
  options.quick_play = game::launch::QuickPlayMultiplayer{found.address};
  if (play.src) options.join = game::launch::JoinContext{.src = play.src};
  options.ignore_health = play.ignore_health;
  // A failed start returns here, so neither the usage event nor the joined-games record counts it.
  VARU_TRY_VOID(entry->play(instance.id, options));

  track_usage_event(app, core::telemetry::event::VaruGameJoined{found.id});
  varu::online::record_game_joined(*online.service(), found.id);
  // Read again because `instance` was taken before the start and may no longer match.
  return game::summary(*game, instance.id);
}

core::Result<game::InstanceSummary> prepare_catalogue_game(desktop::App& app, Online& online,
                                                           const std::string& game_id) {
  const auto found = VARU_TRY(varu::online::find_varu_game(online.service(), game_id));
  auto game = VARU_TRY(game_state(app));
  const content::OptimizedServices services = optimized_services(app);
  const game::InstanceSummary instance = VARU_TRY(content::instance_for_game(services, found.game_version));
  // Both conditions must hold: a game that runs, or an instance in any state but Idle, is left
  // alone and only its summary is returned.
  if (!game->running_game(instance.id) && instance.state == game::InstanceState::Idle) {
    // True means the pack set-up was started, and the plain install is then skipped so that the
    // two don't work on one instance together. With false, an instance already installed needs
    // nothing more.
    const bool pack_started = VARU_TRY(content::ensure_optimized_pack(services, instance.id));
    if (!pack_started && !instance.installed) {
      auto game_services = app.state().try_get<GameServices>();
      game::start_install_task(game, game_services ? install_services(game_services) : nullptr, instance.id, false);
    }
  }
  return game::summary(*game, instance.id);
}

}  // namespace varu::app
