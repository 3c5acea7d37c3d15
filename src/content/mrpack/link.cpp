/*
 * Reports and moves an instance's modpack link, which can sit in two places: the `source` of its
 * config and the `link` of its pack record. Unlinking copies the first into the second and then
 * clears the first; relinking copies it back and leaves the record as it is. Both write the config
 * through `change_instance_record` and finish in `changed`, which notifies and then builds the
 * summary from the stored state.
 */
#include "content/mrpack/link.h"

#include <nlohmann/json.hpp>

#include <variant>

#include "content/mrpack/record.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = core::log::kModpackTarget;

fs::path state_dir(const core::Paths& paths, std::string_view id) { return game::instance_varu_dir(paths, id); }

// The result points into `config`, so the config has to outlive it. Null means either no source at
// all or a source of another kind.
const game::SourceModrinth* modrinth_source(const game::InstanceConfig& config) {
  return config.source ? std::get_if<game::SourceModrinth>(&*config.source) : nullptr;
}

core::CoreError not_linked(std::string message) {
  return core::CoreError::area("modpack_not_linked", std::move(message));
}

// Called once the config is written. The notification goes out first, so it is sent even when
// building the summary then fails.
core::Result<game::InstanceSummary> changed(const std::shared_ptr<game::Game>& game, std::string_view id) {
  game::notify_changed(game);
  return game::summary(*game, id);
}

}  // namespace

// `name` and `versionNumber` are written even when empty, while an unset id or backup gives no key
// at all.
nlohmann::ordered_json modpack_status_json(const ModpackStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["linked"] = status.linked;
  if (status.project_id) out["projectId"] = *status.project_id;
  if (status.version_id) out["versionId"] = *status.version_id;
  out["name"] = status.name;
  out["versionNumber"] = status.version_number;
  out["updatable"] = status.updatable;
  if (status.backup) {
    const BackupSummary& b = *status.backup;
    nlohmann::ordered_json backup = nlohmann::ordered_json::object();
    backup["createdAt"] = b.created_at;
    backup["from"] = pack_version_json(b.from);
    backup["to"] = pack_version_json(b.to);
    backup["sizeBytes"] = b.size_bytes;
    backup["report"] = update_report_json(b.report);
    out["backup"] = std::move(backup);
  }
  return out;
}

core::Result<std::optional<ModpackStatus>> modpack_status(const game::Game& game, std::string_view instance_id) {
  const game::InstanceConfig config = VARU_TRY(game::load(game, instance_id));
  const fs::path dir = state_dir(game.paths(), instance_id);
  std::optional<PackRecord> record;
  if (auto read = read_pack_record(dir)) {
    record = std::move(*read);
  } else {
    core::log::warn(kLogTarget, "{}: {}", instance_id, read.error().to_string());
  }
  const game::SourceModrinth* source = modrinth_source(config);
  // Either one is enough: an unlinked instance still has its record, and a linked one may have
  // lost its record or hold a damaged one.
  if (!record && !source) return std::optional<ModpackStatus>{};
  ModpackStatus status{.linked = source != nullptr, .updatable = true};
  // The source wins over the record's link, which stays behind after a relink and can be older.
  // With version "b" in the source and "a" in the record, the status gives "b".
  if (source) {
    status.project_id = source->project_id;
    status.version_id = source->version_id;
  } else if (record->link) {
    status.project_id = record->link->project_id;
    status.version_id = record->link->version_id;
  }
  status.name = record ? record->info.name : config.name;
  // The version number comes from the record alone, so a linked instance without a record shows an
  // empty one even though `version_id` is set.
  status.version_number = record ? record->info.version_id : std::string();
  status.backup = backup_status(dir);
  return std::optional<ModpackStatus>{std::move(status)};
}

core::Result<game::InstanceSummary> unlink_modpack(const std::shared_ptr<game::Game>& game,
                                                   std::string_view instance_id) {
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  const game::SourceModrinth* source = modrinth_source(config);
  if (!source) return core::fail(not_linked("This instance doesn't follow a Modrinth modpack."));
  const fs::path dir = state_dir(game->paths(), instance_id);
  // The link is saved before the source is cleared; in the other order, a failed write would lose
  // the link from both places. Without a record nothing is saved, and a later relink has no link
  // to find.
  if (auto record = VARU_TRY(read_pack_record(dir))) {
    record->link = PackLink{source->project_id, source->version_id};
    VARU_TRY(write_pack_record(dir, *record));
  }
  // The change touches only `source` on a newly loaded config. Writing back the `config` loaded
  // above would undo edits to other fields made since then.
  VARU_TRY(change_instance_record(*game, instance_id, [](game::InstanceConfig& c) { c.source.reset(); }));
  return changed(game, instance_id);
}

core::Result<game::InstanceSummary> relink_modpack(const std::shared_ptr<game::Game>& game,
                                                   std::string_view instance_id) {
  const game::InstanceConfig config = VARU_TRY(game::load(*game, instance_id));
  // Any kind of source stops the relink, not just a Modrinth one, because setting the link would
  // overwrite it.
  if (config.source)
    return core::fail(
        core::CoreError::area("modpack_relink_source", "This instance already comes from somewhere else."));
  // Unlike in `modpack_status`, a record that can't be read is an error here, since the link can
  // come from nowhere else.
  const auto record = VARU_TRY(read_pack_record(state_dir(game->paths(), instance_id)));
  if (!record || !record->link) return core::fail(not_linked("This instance has no modpack to follow again."));
  const PackLink link = *record->link;
  VARU_TRY(change_instance_record(*game, instance_id, [&](game::InstanceConfig& c) {
    c.source = game::SourceModrinth{link.project_id, link.version_id};
  }));
  return changed(game, instance_id);
}

core::Result<ModpackVersionList> followed_pack_versions(const game::Game& game, ModrinthClient& client,
                                                        std::string_view instance_id, bool fresh) {
  const game::InstanceConfig config = VARU_TRY(game::load(game, instance_id));
  const game::SourceModrinth* source = modrinth_source(config);
  if (!source) return core::fail(not_linked("This instance doesn't follow a Modrinth modpack."));
  // The reset has to come before the list is requested, or the list could be answered from the old
  // cache. It follows the link check, so an instance without a link leaves the client's caches
  // alone.
  if (fresh) modrinth_cache_reset(client);
  return modpack_version_list(client, source->project_id, source->version_id);
}

core::Status discard_modpack_backup(const core::Paths& paths, std::string_view instance_id) {
  return discard_backup(state_dir(paths, instance_id));
}

core::Status change_instance_record(game::Game& game, std::string_view id,
                                    const std::function<void(game::InstanceConfig&)>& change) {
  // The guard lives until the function returns, covering load, change and write together. If one
  // caller sets the source while another renames the instance, the second loads what the first
  // wrote and both edits survive. The wait has no time limit; getting no guard is reported as
  // cancelled, with nothing written.
  auto guard = game.config_lock().lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  game::InstanceConfig config = VARU_TRY(game::load(game, id));
  change(config);
  return game::write_config(game.paths(), id, config);
}

}  // namespace varu::content
