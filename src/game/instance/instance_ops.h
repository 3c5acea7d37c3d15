// The operations on whole instances: load, list, summary, create, delete into
// the trash, copy for a duplicate, patch, and the announcement of the changed
// list. Blocking: callers are on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"
#include "game/instance/instance_tasks.h"

namespace varu::game {

// The folder directly in the data folder where deleted instances wait for
// their removal (the next start removes what is left there).
inline constexpr std::string_view kTrashFolder = ".trash";

// The instance's record (`instance_not_found` when it is gone).
core::Result<InstanceConfig> load_instance(const core::Paths& paths, std::string_view id);
core::Result<InstanceConfig> load(const Game& game, std::string_view id);
// Every instance as a summary, in list order.
core::Result<std::vector<InstanceSummary>> list(const Game& game);
core::Result<InstanceSummary> summary(const Game& game, std::string_view id);

// Makes `<data>/instances/<base>` (or base-2, base-3, ...), its `minecraft`
// folder and its record; gives the new id. A failed record write leaves no
// folder behind. The base comes from `slug_from_name` at the callers.
core::Result<std::string> create(const Game& game, std::string_view base, const InstanceConfig& config);

// Refuses while a game of the instance runs or starts (`instance_running`),
// cancels and awaits its task, moves the folder (and its world backups) to
// `<data>/.trash` and removes them in the background. Symbolic links are
// moved or removed as links, never followed.
core::Status delete_instance(const std::shared_ptr<Game>& game, std::string_view id);

// Removes trashed folders; failures are logged only. Blocking.
void remove_trashed(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& backups);

// Sends the freshly read instance list in the background; returns at once.
void notify_changed(const std::shared_ptr<Game>& game);
// The same, on the calling thread: scan, summaries, sort, emit.
void publish_list(const Game& game);

// The duplicate task: registers "duplicate" under `new_id` and copies
// `source_dir` into `new_dir` (see `copy_files`); hands back a running one.
StartedInstanceTask start_duplicate(const std::shared_ptr<Game>& game, std::string new_id, std::filesystem::path source_dir,
                            std::filesystem::path new_dir, core::Phrase title);

// The patch of `instance_update`. For `icon`, a missing key leaves the icon
// and null removes it; for the others a missing key and null both leave the
// record unchanged.
struct InstancePatch {
  std::optional<std::string> name;
  std::optional<InstanceSettings> settings;
  std::optional<std::string> group;
  std::optional<std::optional<std::string>> icon;
};
core::json::Read<InstancePatch> read_instance_patch(const core::json::Value& v);

// The trimmed name, or `instance_name_empty` / `instance_name_too_long`
// (more than 64 Unicode scalar values, param `max` = 64).
core::Result<std::string> validate_instance_name(std::string_view name);

// The body of `instance_update`: checks the name, patches the record under
// the game's config lock, announces the change and answers the summary.
core::Result<InstanceSummary> update_instance(const std::shared_ptr<Game>& game, std::string_view id,
                                              const InstancePatch& patch);

}  // namespace varu::game
