/*
 * Carries out a planned managed mods update. When a loader move is asked for, a stable Fabric
 * version is picked first, because the updater is told which loader the mods must suit. The
 * updater then runs, its notes and mod list are logged, and the instance record is rewritten last.
 * Failures up to and including the updater return success with a warning, so the record keeps its
 * old loader.
 */
#include "game/managed/managed_update.h"

#include "core/async/wait.h"
#include "core/log.h"
#include "game/install/game_files.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/loaders/loader_profile.h"
#include "game/prelaunch/prepared_game.h"

namespace varu::game {

namespace {

constexpr std::string_view kTarget = "varu_game::managed";

// The newest stable Fabric loader for the game version, checked installable.
core::Result<std::string> stable_fabric(const InstallServices& services, const std::string& minecraft) {
  // The id is checked before it is used in any loader request.
  VARU_TRY_VOID(validate_version_id(minecraft));
  if (services.loaders.http == nullptr) return core::fail(task_unavailable("install"));
  const auto versions = VARU_TRY(loader_versions_for(services.loaders, minecraft, Loader::Fabric));
  for (const LoaderVersionInfo& v : versions) {
    // The first stable entry is taken, so the result is the newest one only while the list is
    // ordered newest first.
    if (!v.stable) continue;
    // Only success matters here; the profile itself is dropped. A failure ends the search with
    // that error, and older stable entries are not tried.
    VARU_TRY_VOID(fetch_loader_profile(services.loaders, minecraft, v.version, Loader::Fabric));
    return v.version;
  }
  return core::fail(core::CoreError::area("loader_unavailable",
                                          fmt::format("Fabric isn't available for Minecraft {}.", minecraft),
                                          {{"loader", "Fabric"}, {"minecraft", minecraft}}));
}

std::string message_of(const core::CoreError& e) { return e.to_string(); }

}  // namespace

core::Status managed_update(const std::string& instance_id, const InstanceConfig& config,
                            const std::vector<ManagedMod>& wanted, bool move_loader,
                            const std::shared_ptr<Game>& game, const InstallServices& services,
                            const core::TaskHandle& task, std::atomic<bool>& reload) {
  const auto& updater = game->options().managed_updater;
  // Without an updater there is nothing to run, and a requested loader move is skipped too.
  if (!updater) return {};
  std::optional<std::string> loader_version = config.loader.version;
  if (move_loader) {
    auto stable = stable_fabric(services, config.game_version);
    if (!stable) {
      core::log::warn(kTarget, "managed mods not updated, launching as before: no Fabric loader ({})",
                      message_of(stable.error()));
      return {};
    }
    loader_version = *stable;
  }
  // Stays empty when there are no probes, or when preparation fails or finds no prepared game. The
  // updater is called all the same.
  std::optional<std::uint32_t> java;
  if (services.probes != nullptr)
    if (auto prepared = prepare_installed_game(*game, *services.probes, instance_id, config); prepared && *prepared)
      java = (*prepared)->java.major;

  // `loader_version` is the new one when a move is due, though the instance record still names the
  // old one at this point.
  auto outcome = updater(ManagedUpdate{instance_id, config.game_version, loader_version, java, wanted, task});
  if (!outcome) {
    core::log::warn(kTarget, "managed mods not updated, launching as before: {}", message_of(outcome.error()));
    return {};
  }
  for (const std::string& note : outcome->notes) core::log::info(kTarget, "managed mods: {}", note);
  std::string listed;
  for (const auto& [project, version] : outcome->mods) listed += (listed.empty() ? "" : ", ") + project + " " + version;
  core::log::info(kTarget, "managed mods {}: {}", outcome->changed ? "updated" : "checked",
                  listed.empty() ? "none" : listed);
  // An outcome without mods leaves the loader alone, since nothing was put in that needs the newer
  // one.
  if (move_loader && !outcome->mods.empty()) {
    core::log::info(kTarget, "moved to Fabric {} for its managed mods", loader_version.value_or("?"));
    {
      // Held from the read to the write, so another holder of this lock can't change the record in
      // between. The inner block releases it before notify_changed runs.
      auto lock = game->config_lock().lock(core::async::Until::forever());
      if (!lock) return core::fail(core::CoreError::cancelled());
      // Read afresh instead of reusing `config`, which was passed in before the update ran;
      // writing that copy back could undo later changes to other fields.
      InstanceConfig record = VARU_TRY(load(*game, instance_id));
      record.loader = InstanceLoader{Loader::Fabric, loader_version};
      VARU_TRY_VOID(write_config(game->paths(), instance_id, record));
    }
    notify_changed(game);
    // Reached only after the write succeeded; an earlier return leaves the caller's flag as it
    // was.
    reload = true;
  }
  return {};
}

}  // namespace varu::game
