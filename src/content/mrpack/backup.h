// The backup a modpack update leaves in an instance's record folder (`.varu`
// for a modpack, `.varu/share` for a share pull): `modpack-backup` holds
// `backup.json` and, below `files`, the earlier content of every path the
// update removed or overwrote. `modpack-backup.new` is the backup of an
// update under way; it becomes `modpack-backup` when the update succeeds.
//
// Everything here blocks; the update and the commands call it from the
// blocking pool. Log target `varu_content::mrpack::backup`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/mrpack/record.h"
#include "core/error.h"

namespace varu::content {

inline constexpr std::string_view kBackupFolder = "modpack-backup";
inline constexpr std::string_view kBackupStaging = "modpack-backup.new";
inline constexpr std::string_view kBackupFile = "backup.json";
inline constexpr std::string_view kBackupFiles = "files";
// In the staging folder: a line for each path the update is about to keep a
// copy of ("s"), to change ("t"), found nothing at ("n", after its look) and
// has written ("w" with its SHA-512), appended before the change, for the
// recovery of a killed update.
inline constexpr std::string_view kBackupJournal = "journal";

// One version of a pack, before or after an update.
struct PackVersion {
  std::optional<std::string> version_id;  // the Modrinth version, when known
  std::string version_number;             // the pack's own label
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;
  bool operator==(const PackVersion&) const = default;
};

// The version a record or a pack stands for: its own label as the version
// number, with the Modrinth version when known.
PackVersion pack_version_of(const PackInfo& info, std::optional<std::string> version_id);

// A file an update changed, from the path it had to the path it has.
struct Change {
  std::string from;
  std::string to;
  bool operator==(const Change&) const = default;
};

// A link of the player's at a name where the pack's file went (or, in a
// plan, goes) instead: the file's path and what the link held, as written.
struct ReplacedLink {
  std::string path;
  std::string to;
  bool operator==(const ReplacedLink&) const = default;
};

// What an update did (or, in a plan, would do) to the pack's files.
struct UpdateReport {
  std::vector<std::string> added;
  std::vector<Change> updated;
  std::vector<std::string> removed;
  std::uint64_t configs = 0;
  std::vector<std::string> kept;
  std::vector<std::string> replaced;
  std::vector<std::string> skipped;
  std::vector<ReplacedLink> replaced_links;  // "replacedLinks": [{"path", "to"}], left out when empty
  bool operator==(const UpdateReport&) const = default;
};

struct Backup {
  std::uint32_t format = 1;
  std::string created_at;
  PackVersion from;
  PackVersion to;
  PackRecord record;
  std::vector<std::string> saved;              // ascending
  std::map<std::string, std::string> written;  // path -> SHA-512 hex
  UpdateReport report;
  bool operator==(const Backup&) const = default;
};

// The JSON forms, keys in their fixed order; an absent `versionId` or
// `loaderVersion` is left out. The plan answer writes them compact, the
// backup indented.
nlohmann::ordered_json pack_version_json(const PackVersion& version);
nlohmann::ordered_json update_report_json(const UpdateReport& report);
core::Result<std::string> backup_text(const Backup& backup);

// `backup.json` in `folder`: `Io` when it can't be read, `Json` (context:
// the file's path) when it doesn't parse as a backup,
// `modpack_backup_unreadable` for a format other than 1.
core::Result<Backup> read_backup(const std::filesystem::path& folder);

// The live backup in `record_dir`, or nothing: no `backup.json` is nothing
// quietly; an unreadable one is nothing with the warning "ignoring the
// modpack backup in {}: {}".
std::optional<Backup> load_backup(const std::filesystem::path& record_dir);

// The backup of an update under way, from `begin_backup` until
// `finish_backup` or `abandon_backup` consumes it.
struct PendingBackup {
  std::filesystem::path game_dir;
  std::filesystem::path record_dir;
  std::filesystem::path staging;  // record_dir / "modpack-backup.new"
  PackVersion from;
  PackVersion to;
  PackRecord record;
  std::set<std::string> saved;
  std::map<std::string, std::string> written;
};

// Recovers what an interrupted update left (`recover_interrupted_update`),
// removes what remains of `modpack-backup.new` (a link as a link) and makes
// its `files` folder. `Io` on the staging folder. The live backup stays.
core::Result<PendingBackup> begin_backup(const std::filesystem::path& record_dir, const std::filesystem::path& game_dir,
                                         PackVersion from, PackVersion to, PackRecord record);

// Keeps a copy of the regular file at `relative` (links and folders are
// passed over, a missing file too, and one whose way has no place in the
// game folder as `find_game_file` finds it: a file beyond a link out isn't
// the update's); the first copy kept for a path stays.
core::Status copy_into_backup(PendingBackup& backup, std::string_view relative);

// Keeps a copy of every regular file below the folder `relative`, in byte
// order; a folder that can't be listed is passed over, as is one linked out
// of the game folder (a shared `config`), whose files the update never
// changes.
core::Status copy_folder_into_backup(PendingBackup& backup, std::string_view relative);

// Frees `relative` for the update: the file moves into the backup (or is
// deleted when its earlier content is already kept). A folder there is
// `modpack_update_conflict` "A folder is in the way of {}." (param `path`).
core::Status set_aside(PendingBackup& backup, std::string_view relative);

// Notes what the update wrote at `relative`; a later call for the path wins.
void record_written(PendingBackup& backup, std::string relative, std::string sha512);

// Writes `backup.json`, then `next` (when given) as `modpack.json`, and makes
// the staging folder the live backup (the earlier one is removed first).
// Errors come back as they are; the game folder stays as the update left it.
core::Status finish_backup(PendingBackup&& backup, const UpdateReport& report, const PackRecord* next = nullptr);

// Puts the game folder back as far as it can: removes what the update
// wrote, moves every kept file back, then removes the staging folder. Never
// fails; each problem is a warning. When a kept file can't be put back, the
// staging folder (its only copy) is renamed to
// `modpack-backup.failed-{unix seconds}`, named in the warning, and left for
// the player: nothing removes it by itself.
void abandon_backup(PendingBackup&& backup);

// A `modpack-backup.new` left by an update that was killed (or whose
// launcher died) before it finished or was abandoned: puts the game folder
// back as it was before that update from the staging folder's journal and
// kept files, as `abandon_backup` does: removes what the update wrote where
// nothing was (unless changed since its write; a path it touched without a
// note of its write only when it noted finding nothing there), never through
// a link out of the game folder, moves every whole kept file back (never
// through a link out of `files`), then removes the staging folder, or keeps it as
// `modpack-backup.failed-{unix seconds}` when a kept file can't be put back.
// A staging folder that holds a finished `backup.json` (killed before it
// became the live backup) is undone from it, and its record written back
// as `modpack.json`; one without either puts back every file below `files`.
// Answers whether there was an interrupted update. Never fails; each
// problem is a warning. Called before each update and roll-back and, for
// every instance, at the launcher's start.
bool recover_interrupted_update(const std::filesystem::path& record_dir, const std::filesystem::path& game_dir);

struct RollbackOutcome {
  Backup backup;
  std::vector<std::string> kept;  // written by the update, changed since: left in place
};

// Recovers an interrupted update first (`recover_interrupted_update`), then
// undoes the last update from the live backup: removes the files it wrote
// that are unchanged since (also under ".disabled"), puts the kept files
// back, writes the backup's record as `modpack.json` in `record_dir` and
// removes the backup. Every path is reached by the rule the update took
// (`find_game_file`): a written file beyond a link out is left alone, and a
// kept path whose way has no place now (a link out or to nothing, a file
// where a folder is needed) refuses the roll-back before anything changes:
// `InvalidInput` "{path} can't be put back: {why}". `modpack_no_backup`
// "There's no update to roll back." without `backup.json`. A kept path
// whose copy is gone from `files` is passed over with a warning before
// anything at its destination is deleted.
core::Result<RollbackOutcome> roll_back_update(const std::filesystem::path& record_dir,
                                               const std::filesystem::path& game_dir);

// Removes the live backup (a link as a link); none is success. `Io` on the
// backup folder.
core::Status discard_backup(const std::filesystem::path& record_dir);

struct BackupSummary {
  std::string created_at;
  PackVersion from;
  PackVersion to;
  UpdateReport report;
  std::uint64_t size_bytes = 0;
};

// The live backup's summary, or nothing when there is no readable one.
std::optional<BackupSummary> backup_status(const std::filesystem::path& record_dir);

// The bytes below `path`, links counted by their own size, unreadable
// entries as 0. Never fails.
std::uint64_t folder_size(const std::filesystem::path& path);

}  // namespace varu::content
