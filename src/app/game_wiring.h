// The game side's services, filled from `CoreState`: installs run with the
// downloader current when each one starts (`install_services`), the
// metadata hooks fetch through the shared HTTP cache, and one Java probe
// cache serves the whole process.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/endpoints.h"
#include "game/instance/instance_summary.h"
#include "game/java/probe.h"
#include "game/java/runtime_sources.h"

namespace varu::content {
struct InstallServices;  // content/content/install.h
class ModrinthClient;    // content/modrinth/client.h
}  // namespace varu::content

namespace varu::game {
class Game;              // game/state/game.h
struct GameOptions;      // game/state/game.h
struct InstallServices;  // game/install/pipeline.h
}  // namespace varu::game

namespace varu::game::launch {
struct LaunchNeighbours;  // game/launch/launch.h
}  // namespace varu::game::launch

namespace varu::app {

struct BackgroundJobs;  // app/background_jobs.h
class CoreState;        // app/core_state.h

// What the game hooks share, one per process.
struct GameServices {
  std::shared_ptr<CoreState> core;
  core::Endpoints endpoints;
  game::java::JavaSourceUrls java_urls;
  // "cache/java-probes.json" of the data folder.
  std::shared_ptr<game::java::ProbeCache> probes;
  // The process's one Modrinth client (the application manages the same).
  std::shared_ptr<content::ModrinthClient> modrinth;
};

// The services for `core`, every base URL from `endpoints`.
std::shared_ptr<GameServices> game_services(std::shared_ptr<CoreState> core,
                                            const core::Endpoints& endpoints = core::Endpoints::process());

// The install services as of now: the handle keeps the downloader it names
// alive for as long as it is held.
std::shared_ptr<const game::InstallServices> install_services(const std::shared_ptr<const GameServices>& services);

// The content installs' services as of now (the current downloader), with
// `client`, or the services' own Modrinth client when it is null.
std::shared_ptr<const content::InstallServices> content_install_services(
    const std::shared_ptr<const GameServices>& services, std::shared_ptr<content::ModrinthClient> client = nullptr);

// Fills the task list, mods provider (the content side's security marks),
// managed mods updater, metadata fetches and Java display hooks of `options`.
void wire_game_options(game::GameOptions& options, const std::shared_ptr<const GameServices>& services);

// Fills the launch's neighbours: the settings sync written into an instance
// before its game, and its data packs put into its worlds.
void wire_launch_neighbours(game::launch::LaunchNeighbours& neighbours);

// Holds each instance whose modpack update (or share pull) a kill or a
// crash cut short, from the set-up on, before any command can reach it: an
// instance task "modpack_recover" titled `modpackRecover` "Putting back the
// files of {name}" puts its files back under its content lock. The instance
// shows as installing with that task running, and a launch waits for the
// task, as for an install. Lists the instances folder and looks for the
// staging folders only; the recovery itself runs on the blocking pool.
void hold_interrupted_updates(const std::shared_ptr<game::Game>& game);

// The game side's start-up maintenance, a task of `jobs` (the exit waits
// for it): the recovery of interrupted modpack updates, then
// `launch::run_start_maintenance`; `listed` gets the instance list it read.
void start_game_jobs(BackgroundJobs& jobs, const std::shared_ptr<game::Game>& game,
                     std::function<void(const std::vector<game::InstanceSummary>&)> listed = {});

}  // namespace varu::app
