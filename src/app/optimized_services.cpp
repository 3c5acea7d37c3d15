/*
 * Fills the service bundle in two ways: the game state and the probes are read once, while the
 * bundle is built, and the install services are looked up by callbacks each time they are asked
 * for. The callbacks keep a reference to the app, so the app must outlive the bundle.
 */
#include "app/optimized_services.h"

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/usage_events.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/pack/optimized.h"
#include "desktop/app.h"
#include "game/install/pipeline.h"
#include "game/launch/launch.h"
#include "game/state/game.h"

namespace varu::app {

content::OptimizedServices optimized_services(desktop::App& app) {
  content::OptimizedServices services;
  // Null when no game state is registered yet; the bundle is returned all the same.
  services.game = app.state().try_get<game::Game>();
  if (auto game_services = app.state().try_get<GameServices>()) services.probes = game_services->probes;
  services.game_install = [&app]() -> std::shared_ptr<const game::InstallServices> {
    auto game_services = app.state().try_get<GameServices>();
    return game_services ? install_services(game_services) : nullptr;
  };
  services.content_install = [&app]() -> std::shared_ptr<const content::InstallServices> {
    auto modrinth = app.state().try_get<content::ModrinthClient>();
    auto game_services = app.state().try_get<GameServices>();
    // Both parts are needed: with either one missing the caller gets null, not half a service.
    if (!modrinth || !game_services) return nullptr;
    return content_install_services(game_services, std::move(modrinth));
  };
  services.created = [&app](std::string_view game_version, std::string_view loader) {
    track_usage_event_loader(app, std::string(game_version), loader);
  };
  return services;
}

}  // namespace varu::app
