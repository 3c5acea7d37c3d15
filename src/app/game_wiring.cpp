/*
 * Builds one shared `GameServices` from the core state and hands it out as game hooks, as install
 * services made per call, and as start-up work. `game_services` has to run first, because the
 * option hooks and both makers of install services read from its result. The handles and hooks
 * made from it share its ownership, so raw pointers into it stay valid while they are held.
 * Interrupted updates are put back on two paths, an instance task per affected folder and a sweep
 * in the start-up job, and both take the same content lock before they touch files.
 */
#include "app/game_wiring.h"

#include <fmt/format.h>

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "content/content/datapacks.h"
#include "content/content/index.h"
#include "content/content/install.h"
#include "content/content/open_target.h"
#include "content/content/security.h"
#include "content/content/store.h"
#include "content/modrinth/client.h"
#include "content/mrpack/backup.h"
#include "content/pack/managed_sync.h"
#include "content/share/holders.h"
#include "core/async/runtime.h"
#include "core/util/fs.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/java/runtime_store.h"
#include "game/launch/game_start.h"
#include "game/launch/launch.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/local_sources.h"
#include "game/meta/manifest_fetch.h"
#include "game/state/game.h"
#include "game/sync/sync_pass.h"

namespace varu::app {

namespace {

// The version list, the prefetch and the other hook users take a copy up to
// two minutes old.
constexpr auto kManifestMaxAge = std::chrono::seconds(120);

// An install's services together with what they point at.
struct HeldInstallServices {
  // Keeps the core state and the probe cache alive, since `services` holds only raw pointers to
  // the HTTP service and to the cache.
  std::shared_ptr<const GameServices> owner;
  // The core state can change to another downloader when its settings change, so the one named in
  // `services` needs a share of its own.
  std::shared_ptr<const core::Downloader> downloader;
  // Declared last, so it is destroyed before the owners its pointers refer to.
  game::InstallServices services;
};

// For every instance, an update of its modpack or of its share pull that a
// kill or a crash cut short gives the player's files back, under the
// instance's content lock. An instance that can't be read is passed over.
void recover_interrupted_updates(const game::Game& game) {
  auto instances = game::list(game);
  // A failed listing ends only the recovery; the job that called it goes on to its maintenance.
  if (!instances) return;
  for (const game::InstanceSummary& instance : *instances) {
    const auto config = game::load(game, instance.id);
    if (!config) continue;
    const content::ContentTarget target = content::content_target_for_instance(game.paths(), instance.id, *config);
    // Taken anew in each round and released at its end. One lock covers both recoveries because
    // they restore into the same game folder, though their records lie in different ones.
    const content::ContentLockGuard held = content::content_index_lock(content::content_index_path(target.meta_dir));
    content::recover_interrupted_update(target.meta_dir, target.game_dir);
    content::recover_interrupted_update(content::instance_share_dir(game.paths(), instance.id), target.game_dir);
  }
}

// The update of the instance's modpack or share pull left unfinished: a
// staging folder in either record folder.
bool interrupted_update_in(const core::Paths& paths, const std::string& id) {
  // The error code form keeps a missing folder from throwing, and it counts as nothing staged.
  // Links aren't followed, so even a dangling link of that name counts as present.
  const auto staged = [](const std::filesystem::path& record_dir) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(record_dir / content::kBackupStaging, ec));
  };
  return staged(game::instance_varu_dir(paths, id)) || staged(content::instance_share_dir(paths, id));
}

}  // namespace

void hold_interrupted_updates(const std::shared_ptr<game::Game>& game) {
  for (const std::filesystem::path& folder :
       core::folder_paths(game->paths().instances_dir(), core::EntryKinds::Folders)) {
    // The folder name serves as the id, without reading a config first. An instance whose config
    // can't be read is therefore still held, and its task ends with the config's error.
    const std::string id = folder.filename().string();
    if (!interrupted_update_in(game->paths(), id)) continue;
    const std::string name = game::instance_display_name(*game, id);
    const core::Phrase title{"modpackRecover", {{"name", name}}, fmt::format("Putting back the files of {}", name)};
    // The task owns a share of the game, as it can outlast this call. The id comes back to it as
    // `run.key`.
    game::start_instance_task(game, id, {"modpack_recover", title}, [game](const game::InstanceTaskRun& run) {
      const auto config = game::load(*game, run.key);
      if (!config) return core::Status(std::unexpected(config.error()));
      const content::ContentTarget target = content::content_target_for_instance(game->paths(), run.key, *config);
      const content::ContentLockGuard held = content::content_index_lock(content::content_index_path(target.meta_dir));
      content::recover_interrupted_update(target.meta_dir, target.game_dir);
      content::recover_interrupted_update(content::instance_share_dir(game->paths(), run.key), target.game_dir);
      return core::Status{};
    });
  }
}

std::shared_ptr<GameServices> game_services(std::shared_ptr<CoreState> core, const core::Endpoints& endpoints) {
  auto s = std::make_shared<GameServices>();
  // Reads `core` before the next line moves it away; from there on only `s->core` may be used.
  s->probes = std::make_shared<game::java::ProbeCache>(core::Paths{core->root()}.cache_dir() / "java-probes.json");
  s->core = std::move(core);
  s->endpoints = endpoints;
  s->java_urls.mojang_meta = endpoints.base(core::Endpoint::MojangMeta);
  s->java_urls.adoptium_api = endpoints.base(core::Endpoint::Adoptium);
  s->modrinth = content::modrinth_client_new(s->core->http().client);
  return s;
}

std::shared_ptr<const game::InstallServices> install_services(const std::shared_ptr<const GameServices>& services) {
  auto held = std::make_shared<HeldInstallServices>();
  held->owner = services;
  // Fetched once and kept, then the raw pointer is taken from this share. A second call to
  // `downloader()` could name a different one that nothing here keeps alive.
  held->downloader = services->core->downloader();
  auto& s = held->services;
  s.http = &services->core->http();
  s.downloader = held->downloader.get();
  s.endpoints = services->endpoints;
  s.loaders = game::LoaderSources::from(services->core->http(), services->endpoints);
  s.java_urls = services->java_urls;
  s.probes = services->probes.get();
  s.local = game::local_sources();
  // The aliasing constructor: the caller sees only the inner services, but its reference counts
  // for the whole `HeldInstallServices`.
  return std::shared_ptr<const game::InstallServices>(held, &held->services);
}

std::shared_ptr<const content::InstallServices> content_install_services(
    const std::shared_ptr<const GameServices>& services, std::shared_ptr<content::ModrinthClient> client) {
  struct Held {
    std::shared_ptr<const GameServices> owner;
    content::InstallServices services;
  };
  auto held = std::make_shared<Held>();
  held->owner = services;
  // The downloader goes in as a shared pointer and needs no field beside it. The endpoints are a
  // raw pointer into `services`, which `owner` keeps valid.
  held->services = content::InstallServices{client ? std::move(client) : services->modrinth,
                                            services->core->downloader(), &services->endpoints};
  return std::shared_ptr<const content::InstallServices>(held, &held->services);
}

void wire_game_options(game::GameOptions& options, const std::shared_ptr<const GameServices>& services) {
  options.tasks = services->core->tasks();
  options.mods = content::security_mods_provider(core::Paths{services->core->root()});
  // Gets a function rather than a finished handle, so the services are put together when it is
  // called, with the downloader current at that time.
  options.managed_updater = content::managed_mods_updater(core::Paths{services->core->root()},
                                                          [services] { return content_install_services(services); });
  options.fetch_version_manifest = [services]() {
    return game::fetch_version_manifest(core::Freshness::max_age(kManifestMaxAge.count()), services->core->http(),
                                        services->endpoints);
  };
  // The index itself is dropped and only success or the error goes back. The return type is
  // spelled out because `{}` gives the lambda nothing to deduce it from.
  options.fetch_runtime_index = [services]() -> core::Status {
    auto index = game::java::fetch_runtime_index(services->core->http(), services->java_urls);
    if (!index) return core::fail(std::move(index.error()));
    return {};
  };
  options.java_display_path = [](const core::Paths& paths, const std::string& java) {
    return game::java::stable_java_path(paths, java).string();
  };
}

void wire_launch_neighbours(game::launch::LaunchNeighbours& neighbours) {
  neighbours.sync_settings = game::sync::write_instance_settings;
  neighbours.place_data_packs = content::place_datapacks;
}

void start_game_jobs(BackgroundJobs& jobs, const std::shared_ptr<game::Game>& game,
                     std::function<void(const std::vector<game::InstanceSummary>&)> listed) {
  // The job shares ownership of the game, so the caller may let go of its own pointer before the
  // job ends.
  jobs.spawn([game, listed = std::move(listed)] {
    // Modpack updates a kill or a crash cut short give the player's files back first.
    recover_interrupted_updates(*game);
    game::launch::run_start_maintenance(game, {.server_time_backfill = true, .listed = listed});
  });
}

}  // namespace varu::app
