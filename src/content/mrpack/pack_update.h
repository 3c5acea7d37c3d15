// Moving an instance to another version of its modpack, and back.
//
// The update reads the target version, compares it with the instance,
// downloads what it needs into `modpack-staging` and only then changes the
// game folder, in one apply step that keeps a backup of everything it
// overwrites or removes: a failure or cancel inside it puts every file back.
// The roll-back undoes the last update from that backup.
//
// The record folder holds `modpack.json`, the staging folder and the
// backups: `.varu` for a modpack, `.varu/share` for a share pull, so one
// never replaces the other's backup and a roll-back writes the record back
// where it was read.
//
// Locks: the apply step and the roll-back's file work hold the instance's
// content lock (it is not re-entrant: identification, the game's install and
// the security check run outside it); `instance.json` changes only under the
// instance-record lock, read afresh; neither is held across a download.
// Everything blocks: instance tasks run on the blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/install.h"
#include "content/content/target.h"
#include "content/mrpack/backup.h"
#include "content/mrpack/compare.h"
#include "content/mrpack/new_instance.h"
#include "content/mrpack/overrides.h"
#include "content/mrpack/preview.h"
#include "content/mrpack/record.h"
#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

inline constexpr std::string_view kStagingFolder = "modpack-staging";

struct UpdateOutcome {
  PackRecord record;
  UpdateReport report;
};

// `[` items in double quotes (`"`, `\` and control characters escaped by a
// backslash), separated by ", " `]`: how log lines print a list of paths.
std::string quoted_list(const std::vector<std::string>& items);

struct ApplyStep {
  std::filesystem::path record_dir;
  std::filesystem::path game_dir;
  std::filesystem::path pack;
  std::filesystem::path staging;
  const UpdatePlan* plan = nullptr;
  const std::vector<PackFile>* target_files = nullptr;
  PackVersion from;
  PackVersion to;
  PackRecord current;
  PackRecord next;
  FreeSpace free_space = disk_free_space();
  // Told of each override written where a link stood (set aside with the
  // player's files), by its path in the game folder.
  std::function<void(const std::string&)> replaced_link;
  // Told of each override left out for having no place in the game folder
  // (`find_game_file`: a link to nothing inside on its way, a file where a
  // folder is needed, a folder at its name), by its path there.
  std::function<void(const std::string&)> skipped;
};

// The apply step: refuses a path through a folder linked out of the game
// folder before anything moves (`modpack_update_linked_folder` "{folder} is
// a link to a folder outside the game folder: the update won't change files
// there.", param `folder`; a link inside, relative or absolute, is inside),
// takes the backup, sets aside what goes, places the downloads, writes the
// overrides (one without a place in the game folder skipped and named in
// `skipped` and the backup's report), removes the staging folder, then
// either finishes the backup and writes the new record, or abandons the
// backup (every file back) and answers the failure.
core::Status apply_update_files(ApplyStep step, const core::async::CancelToken& cancel);

struct UpdateRequest {
  ContentTarget target;              // the instance: its game and metadata folders
  std::filesystem::path record_dir;  // where `modpack.json` and the backups live
  std::optional<PackLink> link;      // the target version on Modrinth, when it is one
  std::filesystem::path pack;        // the target version's `.mrpack`
  PackRecord current;
  UpdateChoices choices;
  // The Modrinth version the instance follows, for the backup's `from` when
  // the record names none (a record installed from Modrinth has no link),
  // so that a roll-back points the instance back at it.
  std::optional<std::string> followed_version;
};

// Identifies the content, reads the target version, compares, downloads
// into the staging folder (nothing in the game folder changes before every
// download arrived whole), then runs the apply step under the content lock.
core::Result<UpdateOutcome> apply_modpack_update(const InstallServices& services, const UpdateRequest& request,
                                                 const core::TaskHandle& task,
                                                 const FreeSpace& free_space = disk_free_space());

// The commands' checks and their keyed tasks. Each refuses while the
// instance's game runs or starts (`modpack_game_running`) and, when a task
// of the instance already runs, answers that task instead of starting one.
struct ModpackTaskStart {
  core::TaskRecord task;
};

// `modpack_update`: the instance must follow a Modrinth modpack
// (`modpack_not_linked`), its record read (`modpack_record_unreadable` when
// damaged), the version one of the same project (`modpack_wrong_project`).
// The task re-reads the record, fetches the pack, applies it, logs the
// summary, points `instance.json` at the new version and installs the game.
core::Result<ModpackTaskStart> start_modpack_update(const ModpackTaskServices& services, std::string_view instance_id,
                                                    std::string_view version_id, const UpdateChoices& choices);

// Rebuilds a lost record: fetches the version the instance follows
// (`modpack_wrong_project` when it belongs to another project), surveys the
// game folder against it (step "comparing"), logs the summary and writes
// the record as `modpack.json`. The import uses it for instances that came
// from a Modrinth modpack.
core::Result<PackRecord> compare_with_modpack(const InstallServices& services, std::string_view instance_id,
                                              const PackLink& link, const ContentTarget& target,
                                              const core::TaskHandle& task);

// `modpack_plan`: the checks of `modpack_update` but the running game, then
// an unkeyed task "modpack_plan" that gets the record, fetches the chosen
// version's pack and previews the update; the preview is the answer.
core::Result<UpdatePreview> run_modpack_plan(const ModpackTaskServices& services, std::string_view instance_id,
                                             std::string_view version_id);

// `modpack_rollback`: `modpack_no_backup` when there is no readable backup.
// The task restores the files, points `instance.json` back at the version
// before the update (its source only when it follows a Modrinth modpack)
// and installs that game.
core::Result<ModpackTaskStart> start_modpack_rollback(const ModpackTaskServices& services,
                                                      std::string_view instance_id);

}  // namespace varu::content
