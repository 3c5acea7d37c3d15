/*
 * Turns a share link's recipe into a modpack file in the cache and lets the modpack code install
 * or update an instance from it. start_share_install creates a new instance, run_share_plan
 * previews a move to the link's current version, and start_share_pull applies that move. The
 * received record names the link an instance follows, and the pack record tells which files were
 * installed; planning and pulling need both. Quick checks run before a task starts, while the pack
 * work and the game installation run inside it.
 */
#include "online/share_links/install.h"

#include <fmt/format.h>

#include "content/mrpack/install.h"
#include "content/mrpack/record.h"
#include "content/share/holders.h"
#include "content/share/pack.h"
#include "content/share/records.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/run_as_task.h"
#include "core/util/slug.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/loader.h"
#include "online/launcher_servers.h"
#include "online/share_links/events.h"

namespace varu::online {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = core::log::kShareLinksTarget;

// Pairs each available entry with its download address, SHA-512 and size. Unavailable entries
// aren't among the pairs, but share.spec still lists them.
content::PackInfo pack_of(const OpenedShare& share) {
  std::vector<std::pair<content::SpecContent, content::ShareVersionFile>> pairs;
  for (const AvailableContent& a : share.available)
    pairs.push_back({a.entry, content::ShareVersionFile{a.file.url, a.file.hashes.sha512, a.file.size}});
  return content::share_spec_to_entries(share.spec, pairs, share.version);
}

// The timestamp is taken when this is called, so it marks the moment the record was built and not
// when the link was fetched.
content::Received received_of(const std::string& code, const OpenedShare& share) {
  return content::Received{code, share.version, share.spec.server, core::now_rfc3339()};
}

// The pack file of the link version, written unless `reuse` and one is there.
core::Result<fs::path> write_pack(const core::Paths& paths, const std::string& code, const OpenedShare& share,
                                  bool reuse) {
  // The version is part of the file name, so versions 4 and 5 of one link get separate files and a
  // reused file can't belong to another version.
  const fs::path path = content::share_pack_path(paths.cache_dir(), code, share.version);
  std::error_code ec;
  // With an error code passed in, a path that can't be examined counts as absent and the pack is
  // written again instead of an exception being thrown.
  if (reuse && fs::is_regular_file(path, ec)) return path;
  VARU_TRY(content::write_share_pack(share.spec, pack_of(share), path));
  return path;
}

core::Phrase install_title(const std::string& name) {
  return core::Phrase{"install", {{"name", name}}, fmt::format("Installing {}", name)};
}

// Used for a missing received record and for a missing pack record alike, since following a link
// is impossible without either.
core::CoreError no_record() { return content::err_share_no_record(); }

// The pack part of an install: the pack file, its files, the records.
core::Status install_pack(const content::ModpackTaskServices& services, const game::InstanceTaskRun& run,
                          const std::string& code, const OpenedShare& share) {
  const core::Paths& paths = services.game->paths();
  // Written afresh even when a file for this version is already in the cache.
  const fs::path pack = VARU_TRY(write_pack(paths, code, share, false));
  const fs::path game_dir = game::instance_game_dir(paths, run.key);
  const fs::path share_dir = content::instance_share_dir(paths, run.key);
  const content::InstallOptions options{.leave_out = {}, .allow_foreign_hosts = false, .from_modrinth = true};
  content::PackInfo installed = VARU_TRY(content::install_modpack_files(
      *services.install, pack_of(share), pack, game_dir, run.handle, options, services.free_space));
  // Has to come after the files are installed, because it works on what is in the game folder.
  content::turn_off_disabled(share.spec, game_dir);
  // The records are written last, so an installation that fails earlier leaves neither. The
  // received record comes after the pack record: an instance that names its link then also has the
  // file list an update starts from.
  VARU_TRY(content::write_pack_record(share_dir, content::PackRecord{.info = std::move(installed)}));
  return content::write_received(share_dir, received_of(code, share));
}

// The link's server in the new instance's server list, under its name
// (else its address), so the game lists it; a list that can't be written
// costs only the entry.
void add_link_server(game::Game& game, const std::string& id, const content::SpecServer& server) {
  const std::string name = server.name.value_or(server.address);
  if (auto added = add_instance_server(game, id, name, server.address); !added)
    core::log::warn(kTarget, "{}: the link's server {} isn't in its server list: {}", id, server.address,
                    added.error().to_string());
}

}  // namespace

core::Result<content::CreatedInstance> start_share_install(const content::ModpackTaskServices& services,
                                                           std::shared_ptr<ShareLinks> links, std::string_view link,
                                                           const std::optional<std::string>& name) {
  const std::shared_ptr<game::Game>& game = services.game;
  const std::string code = VARU_TRY(parse_share_link(link));
  // Parsing and fetching come before anything is created, so a bad link or an unreachable service
  // leaves no instance behind.
  const SharedOpenedShare share = VARU_TRY(fetch_share_cached(*links, *services.install->modrinth, code));
  // A missing name and one of only white space end up the same: "  " trims to an empty string and
  // the recipe's name is used, while " My pack " becomes "My pack".
  std::string instance_name = name ? std::string(core::trim_unicode(*name)) : std::string();
  if (instance_name.empty()) instance_name = share->spec.name;
  game::InstanceConfig config = game::new_instance_config(
      instance_name, share->spec.minecraft,
      game::InstanceLoader{content::spec_game_loader(share->spec.loader.kind), share->spec.loader.version});
  config.icon = share->spec.icon;
  // create returns the id it settled on; the code below uses that id and not the slug passed in.
  const std::string id = VARU_TRY(game::create(*game, core::slug_from_name(instance_name), config));
  // The summary is taken before the task starts, so the answer shows the instance as it was
  // created, without the pack's files.
  game::InstanceSummary made = VARU_TRY(game::summary(*game, id));
  if (services.instance_created) services.instance_created(config.game_version, game::loader_name(config.loader.kind));
  core::log::info(kTarget, "{}: from link {} version {} ({} files, {} unavailable)", id, code, share->version,
                  share->available.size(), share->unavailable.size());
  // The lambda owns copies of the services, the code and both shared pointers, because it runs on
  // after this function has returned.
  auto started =
      game::start_instance_task(game, id, {"share_install", install_title(instance_name)},
                                [services, links, code, share](const game::InstanceTaskRun& run) -> core::Status {
                                  if (auto pack = install_pack(services, run, code, *share); !pack) {
                                    // Only a failed pack part removes the new instance. Later
                                    // failures, such as a game installation that doesn't finish,
                                    // keep it with its files and records.
                                    content::remove_failed_instance(services.game->paths(), run.key);
                                    return pack;
                                  }
                                  if (share->spec.server) add_link_server(*services.game, run.key, *share->spec.server);
                                  if (!services.install_game) return core::fail(game::task_unavailable("install"));
                                  VARU_TRY(services.install_game(run));
                                  // Reached only after the pack and the game are both installed,
                                  // so a failed or abandoned installation isn't counted.
                                  count_share_event(*links, code, ShareEventKind::Install);
                                  return {};
                                });
  return content::created_instance_answer(game, std::move(made), started);
}

core::Result<content::UpdatePreview> run_share_plan(const content::ModpackTaskServices& services, ShareLinks& links,
                                                    const content::ContentTarget& target,
                                                    std::string_view instance_id) {
  game::Game& game = *services.game;
  const game::InstanceConfig config = VARU_TRY(game::load(game, instance_id));
  const fs::path share_dir = content::instance_share_dir(game.paths(), instance_id);
  // Read before the task is made, so an instance without a link is refused without a task
  // appearing.
  const auto received = VARU_TRY(content::read_received(share_dir));
  if (!received) return core::fail(no_record());
  core::TaskSpec spec{
      .kind = "share_plan",
      .title = core::Phrase{"shareRead", {{"name", config.name}}, fmt::format("Reading the link of {}", config.name)},
      .instance_id = std::string(instance_id)};
  // The body captures by reference and uses this function's locals, so it must finish before
  // run_as_task returns, as it does by handing back the preview.
  return core::run_as_task(
      game.options().tasks.get(), std::move(spec),
      [&](const core::TaskHandle& task) -> core::Result<content::UpdatePreview> {
        // Goes past the cache on purpose: a preview has to show the link's current version. The
        // fetch also stores its result, which start_share_pull can then pick up.
        const SharedOpenedShare share = VARU_TRY(fetch_share(links, *services.install->modrinth, received->code));
        const fs::path pack = VARU_TRY(write_pack(game.paths(), received->code, *share, false));
        const auto record = VARU_TRY(content::read_pack_record(share_dir));
        if (!record) return core::fail(no_record());
        // Compares the recorded files with the new pack. The pack record and the received record
        // are left as they are, so a plan can be repeated or dropped.
        return content::check_player_mods(*services.install, target, *record, std::nullopt, std::nullopt, pack,
                                          task);
      });
}

core::Result<content::ModpackTaskStart> start_share_pull(const content::ModpackTaskServices& services,
                                                         std::shared_ptr<ShareLinks> links,
                                                         const content::ContentTarget& target,
                                                         std::string_view instance_id,
                                                         const content::UpdateChoices& choices) {
  const std::shared_ptr<game::Game>& game = services.game;
  // Covers a game that is already running and one still being launched, which has a launch token
  // but may have no running game yet.
  if (game->running_game(instance_id) != nullptr || game->launch_token(instance_id).has_value())
    return core::fail(core::CoreError::area("share_game_running", "Close the game before updating it from its link."));
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  const fs::path share_dir = content::instance_share_dir(game->paths(), instance_id);
  const auto received = VARU_TRY(content::read_received(share_dir));
  if (!received) return core::fail(no_record());
  // Copied out of the record because the task needs the code after this function's locals are
  // gone.
  const std::string code = received->code;
  const core::Phrase title{
      "shareUpdate", {{"name", config.name}}, fmt::format("Updating {} from its link", config.name)};
  auto started = game::start_instance_task(
      game, std::string(instance_id), {"share_update", title},
      [services, links, target, code, choices, share_dir](const game::InstanceTaskRun& run) -> core::Status {
        const std::shared_ptr<game::Game>& game = services.game;
        // Takes the cached link if it is still fresh, so a pull soon after a plan applies the
        // version that was previewed. If the plan fetched version 5 and the maker publishes 6 two
        // minutes later, this still applies 5; from 600 s on, the link is fetched again.
        const SharedOpenedShare share = VARU_TRY(fetch_share_cached(*links, *services.install->modrinth, code));
        // Reuses the pack file a plan wrote for the same version, and writes it if the cache no
        // longer has it.
        const fs::path pack = VARU_TRY(write_pack(game->paths(), code, *share, true));
        const content::Received next = received_of(code, *share);
        // Read inside the task and not before it, so the update starts from the files recorded at
        // the time it runs.
        const auto record = VARU_TRY(content::read_pack_record(share_dir));
        if (!record) return core::fail(no_record());
        const content::UpdateRequest request{.target = target,
                                             .record_dir = share_dir,
                                             .link = std::nullopt,
                                             .pack = pack,
                                             .current = *record,
                                             .choices = choices};
        // share_dir serves as the record folder, so the pack record in it is the update's to
        // maintain; this function writes only the received record.
        const content::UpdateOutcome outcome =
            VARU_TRY(content::apply_modpack_update(*services.install, request, run.handle, services.free_space));
        // Written only after the update has been applied. If the update fails, the old version
        // stays recorded and share_newer goes on offering the new one.
        VARU_TRY(content::write_received(share_dir, next));
        core::log::info(kTarget, "{}: updated from link {} to version {}: added {}, updated {}, removed {}, kept {}",
                        run.key, code, share->version, content::quoted_list(outcome.report.added),
                        outcome.report.updated.size(), content::quoted_list(outcome.report.removed),
                        content::quoted_list(outcome.report.kept));
        {
          // The lock covers the load, the change and the write together; without it, a setting
          // saved in between would be overwritten. The braces release it before the notification
          // and the long game installation.
          auto guard = game->config_lock().lock(core::async::Until::forever());
          if (!guard) return core::fail(core::CoreError::cancelled());
          // Loaded again instead of using the config read before the task, which may be out of
          // date by now. Only the game version and loader change, so a new name or other setting
          // survives.
          game::InstanceConfig config = VARU_TRY(game::load(*game, run.key));
          config.game_version = outcome.record.info.game_version;
          config.loader = game::InstanceLoader{outcome.record.info.loader, outcome.record.info.loader_version};
          VARU_TRY(game::write_config(game->paths(), run.key, config));
        }
        // Sent before the game installation, so listeners see the new version and loader even if
        // that step fails.
        game::notify_changed(game);
        if (!services.install_game) return core::fail(game::task_unavailable("install"));
        return services.install_game(run);
      });
  // A snapshot of the task just started; the outcome of the update is reported through the task
  // itself.
  return content::ModpackTaskStart{core::snapshot(*started.entry.task)};
}

}  // namespace varu::online
