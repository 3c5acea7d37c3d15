#include "content/mrpack/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "content/mrpack/game_way.h"
#include "content/util/move_file.h"
#include "content/util/relative_path.h"
#include "core/ignore.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/temp_sweep.h"
#include "core/util/time.h"
#include "core/util/tree_walk.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace json = core::json;
namespace rows = core::json::rows;

namespace {

constexpr json::RecordRules backup_rules(std::string_view name) { return {.name = name, .positional = false}; }

}  // namespace

// An absent `versionId` or `loaderVersion` left out.
template <json::Over<PackVersion> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = backup_rules("PackVersion"),
          .fields = {
              rows::field("versionId", p.version_id),
              rows::required("versionNumber", p.version_number),
              rows::required("gameVersion", p.game_version),
              rows::variant("loader", p.loader, game::kLoaderNames, rows::Need::Required),
              rows::field("loaderVersion", p.loader_version),
          }};
}

template <json::Over<Change> Self>
json::Description<Self> describe(Self& c) {
  return {.rules = backup_rules("Change"), .fields = {rows::required("from", c.from), rows::required("to", c.to)}};
}

template <json::Over<ReplacedLink> Self>
json::Description<Self> describe(Self& l) {
  return {.rules = backup_rules("ReplacedLink"),
          .fields = {rows::required("path", l.path), rows::required("to", l.to)}};
}

template <json::Over<UpdateReport> Self>
json::Description<Self> describe(Self& r) {
  return {.rules = backup_rules("UpdateReport"),
          .fields = {
              rows::field("added", r.added),
              rows::field("updated", r.updated),
              rows::field("removed", r.removed),
              rows::field("configs", r.configs),
              rows::field("kept", r.kept),
              rows::field("replaced", r.replaced),
              rows::field("skipped", r.skipped),
              rows::field("replacedLinks", r.replaced_links, rows::Omit::Default),
          }};
}

// The saved paths written in ascending order; the written files an object
// of path to checksum, a path given twice refused.
template <json::Over<Backup> Self>
json::Description<Self> describe(Self& b) {
  return {.rules = backup_rules("Backup"),
          .fields = {
              rows::required("format", b.format),
              rows::required("createdAt", b.created_at),
              rows::required("from", b.from),
              rows::required("to", b.to),
              rows::required("record", b.record),
              rows::custom(
                  "saved", b.saved,
                  [](const json::Value& v, std::vector<std::string>& out) { return json::field("saved", out).read(v); },
                  [](json::ordered_json& o, std::vector<std::string> saved) {
                    std::ranges::sort(saved);
                    o["saved"] = std::move(saved);
                  },
                  rows::Need::Required),
              rows::custom(
                  "written", b.written,
                  [](const json::Value& w, std::map<std::string, std::string>& out) -> json::ReadStatus {
                    auto members = VARU_TRY(w.members("struct Backup written"));
                    for (const json::Member m : members) {
                      if (out.contains(std::string(m.key)))
                        return std::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
                      out.emplace(std::string(m.key), VARU_TRY(m.value().string()));
                    }
                    return {};
                  },
                  [](json::ordered_json& o, const std::map<std::string, std::string>& written) {
                    json::ordered_json files = json::ordered_json::object();
                    for (const auto& [path, hash] : written) files[path] = hash;
                    o["written"] = std::move(files);
                  },
                  rows::Need::Required),
              rows::required("report", b.report),
          }};
}

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack::backup";

// What is at `path`, links not followed.
enum class At { Nothing, Folder, File, Other, Unreadable };

At what_is_at(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? At::Nothing : At::Unreadable;
  if (S_ISDIR(st.st_mode)) return At::Folder;
  if (S_ISREG(st.st_mode)) return At::File;
  return At::Other;
}

core::Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  return with_path_error(ec, file.parent_path());
}

core::Status delete_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(core::CoreError::io_errno(path, errno));
  return {};
}

// Appends one line to the staging folder's journal: a kind letter, the
// fields, the path last (paths never hold a line feed: `join_relative`
// refuses control characters). Not flushed to the device: it guards against
// a killed process, whose written bytes the system keeps.
core::Status journal(const PendingBackup& backup, char kind, std::string_view relative, std::string_view hash = {}) {
  std::string line(1, kind);
  line += ' ';
  if (!hash.empty()) {
    line += hash;
    line += ' ';
  }
  line += relative;
  line += '\n';
  const fs::path file = backup.staging / kBackupJournal;
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return core::fail(core::CoreError::io_errno(file, errno));
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::io_errno(file, errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Puts the kept file of `relative` from `files` back into the game folder;
// whatever is there (a folder excepted, which makes the move fail) goes. The
// kept copy is taken only from inside `files` (itself no link), links
// resolved, so that no link below it is followed out; a kept link (the
// update set one aside) moves back as the link.
core::Status put_back(const fs::path& files, const fs::path& game_dir, std::string_view relative) {
  const fs::path source = VARU_TRY(join_relative(files, relative));
  const At kept = what_is_at(source);
  if (what_is_at(files) != At::Folder || (kept != At::File && kept != At::Other))
    return core::fail(core::CoreError::invalid_input(fmt::format("No kept file at {}.", source.string())));
  VARU_TRY(ensure_within(files, source));
  const fs::path dest = VARU_TRY(join_relative(game_dir, relative));
  VARU_TRY(ensure_within(game_dir, dest));
  const At there = what_is_at(dest);
  if (there != At::Nothing && there != At::Folder) VARU_TRY(delete_file(dest));
  if (kept == At::File) return move_file(source, dest);
  std::error_code ec;
  fs::rename(source, dest, ec);
  return with_path_error(ec, dest);
}

// Keeps a staging folder whose files couldn't all be put back where nothing
// removes it by itself, and says where.
void keep_failed_staging(const fs::path& staging, const fs::path& record_dir, const core::CoreError& first) {
  core::log::warn(kTarget, "undoing a modpack update: {}", first.to_string());
  const fs::path kept = record_dir / fmt::format("{}.failed-{}", kBackupFolder, core::now_unix_secs());
  std::error_code ec;
  fs::rename(staging, kept, ec);
  core::log::warn(kTarget, "undoing a modpack update: the files not restored are kept in {}",
                  (ec ? staging : kept).string());
}

// Removes the file the update left at `relative` when it lies inside the
// game folder, links resolved; warns otherwise.
void remove_written(const fs::path& game_dir, const std::string& relative, const fs::path& path) {
  if (auto inside = ensure_within(game_dir, path); !inside) {
    core::log::warn(kTarget, "undoing a modpack update: {} not removed: {}", relative, inside.error().to_string());
    return;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    core::log::warn(kTarget, "undoing a modpack update: {} not removed: {}", relative,
                    std::system_category().message(errno));
}

// What the journal of a staging folder says: the paths kept in `files`, the
// paths the update changed (or was about to), those where it found nothing
// ("n", noted after the look; journals of earlier versions have none), and
// the hashes it wrote.
struct Journal {
  std::set<std::string> saved;
  std::set<std::string> touched;
  std::set<std::string> empty;
  std::map<std::string, std::string> written;
};

Journal read_journal(std::string_view text) {
  Journal out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line cut short by the kill has no line feed: it is left out.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.size() < 3 || line[1] != ' ') continue;
    const std::string_view rest = line.substr(2);
    if (line[0] == 's') {
      out.saved.emplace(rest);
    } else if (line[0] == 't') {
      out.touched.emplace(rest);
    } else if (line[0] == 'n') {
      out.empty.emplace(rest);
    } else if (line[0] == 'w') {
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string path(rest.substr(space + 1));
      out.written.insert_or_assign(path, std::string(rest.substr(0, space)));
      out.touched.insert(path);
    }
  }
  return out;
}

// The regular files below `folder`, as paths relative to it; for a staging
// folder without a journal.
void files_below(const fs::path& folder, const std::string& prefix, std::set<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!core::utf8_valid(name)) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const At there = what_is_at(entry.path());
    if (there == At::Folder) {
      files_below(entry.path(), relative, out);
    } else if (there == At::File) {
      out.insert(relative);
    }
  }
}

// Removes beside each path of the journal the temporary files its writes
// left when the kill cut one short (an override's, a move's copy across
// file systems): the start-up sweep leaves the game folder's folders alone,
// and only the update knows which files it was writing there. Folders that
// aren't there, or lead out of the game folder, are passed over.
void remove_cut_writes(const fs::path& game_dir, const Journal& journal) {
  std::map<fs::path, std::vector<std::string>> by_folder;
  for (const std::set<std::string>* paths : {&journal.touched, &journal.saved})
    for (const std::string& relative : *paths)
      if (auto path = join_relative(game_dir, relative))
        by_folder[path->parent_path()].push_back(path->filename().string());
  for (const auto& [folder, files] : by_folder) {
    if (what_is_at(folder) != At::Folder || !ensure_within(game_dir, folder / files.front())) continue;
    const std::vector<std::string_view> names(files.begin(), files.end());
    core::sweep_stale_write_temps(folder, names);
  }
}

}  // namespace

PackVersion pack_version_of(const PackInfo& info, std::optional<std::string> version_id) {
  return PackVersion{.version_id = std::move(version_id),
                     .version_number = info.version_id,
                     .game_version = info.game_version,
                     .loader = info.loader,
                     .loader_version = info.loader_version};
}

ordered_json pack_version_json(const PackVersion& version) { return core::json::write_as(version); }

ordered_json update_report_json(const UpdateReport& report) { return core::json::write_as(report); }

core::Result<std::string> backup_text(const Backup& backup) {
  return core::json::write_pretty(core::json::write_as(backup), "modpack backup");
}

core::Result<Backup> read_backup(const fs::path& folder) {
  const fs::path file = folder / kBackupFile;
  const std::string bytes = VARU_TRY(core::read_whole_file(file));
  Backup backup = VARU_TRY(core::json::read_document(bytes, file.string(), core::json::read_as<Backup>));
  if (backup.format != 1)
    return core::fail(
        core::CoreError::area("modpack_backup_unreadable", "This backup was made by another version of the launcher."));
  return backup;
}

std::optional<Backup> load_backup(const fs::path& record_dir) {
  const fs::path folder = record_dir / kBackupFolder;
  std::error_code ec;
  (void)fs::status(folder / kBackupFile, ec);
  if (ec) return std::nullopt;
  auto backup = read_backup(folder);
  if (!backup) {
    core::log::warn(kTarget, "ignoring the modpack backup in {}: {}", folder.string(), backup.error().to_string());
    return std::nullopt;
  }
  return std::move(*backup);
}

core::Result<PendingBackup> begin_backup(const fs::path& record_dir, const fs::path& game_dir, PackVersion from,
                                         PackVersion to, PackRecord record) {
  PendingBackup backup{.game_dir = game_dir,
                       .record_dir = record_dir,
                       .staging = record_dir / kBackupStaging,
                       .from = std::move(from),
                       .to = std::move(to),
                       .record = std::move(record)};
  recover_interrupted_update(record_dir, game_dir);
  VARU_TRY(remove_path(backup.staging));
  std::error_code ec;
  fs::create_directories(backup.staging / kBackupFiles, ec);
  VARU_TRY(with_path_error(ec, backup.staging));
  return backup;
}

core::Status copy_into_backup(PendingBackup& backup, std::string_view relative) {
  const std::string key(relative);
  if (backup.saved.contains(key)) return {};
  VARU_TRY(join_relative(backup.game_dir, relative));
  // Reached as the update's writes reach it (`find_game_file`): a file
  // through a link out of the game folder isn't the update's to change,
  // and a roll-back couldn't put it back.
  const auto root = core::FolderHandle::open(backup.game_dir);
  if (!root) return {};
  const GameFile found = VARU_TRY(find_game_file(*root, relative, false));
  if (!found.place || !found.place->existing || !S_ISREG(found.place->existing->st_mode)) return {};
  const fs::path source = found.place->path(*root);
  const fs::path dest = VARU_TRY(join_relative(backup.staging / kBackupFiles, relative));
  VARU_TRY(make_parent(dest));
  VARU_TRY(journal(backup, 's', relative));
  // Copied beside the kept files and renamed in, so that a kept file is
  // always whole: the recovery of a killed update puts back what it finds.
  const fs::path temp = backup.staging / "copying";
  (void)::unlink(temp.c_str());
  if (const int err = copy_into_new_file(source, temp); err != 0)
    return core::fail(core::CoreError::io_errno(dest, err));
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return core::fail(core::CoreError::io_errno(dest, err));
  }
  backup.saved.insert(key);
  return {};
}

core::Status copy_folder_into_backup(PendingBackup& backup, std::string_view relative) {
  std::vector<std::string> stack{std::string(relative)};
  std::vector<std::string> files;
  // The folder as the update's writes reach it: one linked out of the game
  // folder (a shared `config`) holds nothing the update changes.
  const auto root = core::FolderHandle::open(backup.game_dir);
  if (!root) return {};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    const auto reached = find_game_folder(*root, folder);
    if (!reached) continue;
    const fs::path dir = backup.game_dir / *reached;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!core::utf8_valid(name)) continue;
      const std::string child = folder + "/" + name;
      std::error_code type_ec;
      const fs::file_status st = entry.symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(st)) {
        stack.push_back(child);
      } else if (fs::is_regular_file(st)) {
        files.push_back(child);
      }
    }
  }
  std::ranges::sort(files);
  for (const std::string& file : files) VARU_TRY(copy_into_backup(backup, file));
  return {};
}

core::Status set_aside(PendingBackup& backup, std::string_view relative) {
  const fs::path path = VARU_TRY(join_relative(backup.game_dir, relative));
  // Noted before anything changes at the path: the update writes there next.
  VARU_TRY(journal(backup, 't', relative));
  const At there = what_is_at(path);
  // Noted after the look: the recovery removes a file it finds at such a
  // path even when the update was killed before noting its write.
  if (there == At::Nothing) return journal(backup, 'n', relative);
  if (there == At::Unreadable) return {};
  if (there == At::Folder)
    return core::fail(core::CoreError::area("modpack_update_conflict",
                                            fmt::format("A folder is in the way of {}.", relative),
                                            {{"path", std::string(relative)}}));
  const std::string key(relative);
  if (backup.saved.contains(key)) return delete_file(path);
  const fs::path dest = VARU_TRY(join_relative(backup.staging / kBackupFiles, relative));
  VARU_TRY(make_parent(dest));
  VARU_TRY(journal(backup, 's', relative));
  VARU_TRY(move_file(path, dest));
  backup.saved.insert(key);
  return {};
}

void record_written(PendingBackup& backup, std::string relative, std::string sha512) {
  // Lets the recovery of a killed update tell the update's file from a
  // later change; without the line it takes the file as the update's.
  if (auto noted = journal(backup, 'w', relative, sha512); !noted)
    core::log::warn(kTarget, "modpack update journal: {}", noted.error().to_string());
  backup.written.insert_or_assign(std::move(relative), std::move(sha512));
}

core::Status finish_backup(PendingBackup&& backup, const UpdateReport& report, const PackRecord* next) {
  Backup record{.format = 1,
                .created_at = core::now_rfc3339(),
                .from = std::move(backup.from),
                .to = std::move(backup.to),
                .record = std::move(backup.record),
                .saved = {backup.saved.begin(), backup.saved.end()},
                .written = std::move(backup.written),
                .report = report};
  const std::string text = VARU_TRY(backup_text(record));
  VARU_TRY(core::write_atomic(backup.staging / kBackupFile, text));
  // The record says it all now; a kill from here on recovers from it.
  (void)::unlink((backup.staging / kBackupJournal).c_str());
  // The new record before the swap: a kill before the swap puts the files
  // and the record of before back, one after it leaves both new.
  if (next) VARU_TRY(write_pack_record(backup.record_dir, *next));
  const fs::path live = backup.record_dir / kBackupFolder;
  VARU_TRY(remove_path(live));
  std::error_code ec;
  fs::rename(backup.staging, live, ec);
  return with_path_error(ec, live);
}

void abandon_backup(PendingBackup&& backup) {
  for (const auto& [relative, hash] : backup.written) {
    auto path = join_relative(backup.game_dir, relative);
    if (!path || what_is_at(*path) == At::Nothing) continue;
    remove_written(backup.game_dir, relative, *path);
  }
  const fs::path files = backup.staging / kBackupFiles;
  std::optional<core::CoreError> first;
  for (const std::string& relative : backup.saved) {
    if (auto back = put_back(files, backup.game_dir, relative); !back) {
      core::log::warn(kTarget, "{} not restored from the modpack backup: {}", relative, back.error().to_string());
      if (!first) first = back.error();
    }
  }
  if (!first) {
    (void)remove_path(backup.staging);
    return;
  }
  // The files not put back have their only copy here: keep it where the next
  // update's start doesn't remove it.
  keep_failed_staging(backup.staging, backup.record_dir, *first);
}

bool recover_interrupted_update(const fs::path& record_dir, const fs::path& game_dir) {
  const fs::path staging = record_dir / kBackupStaging;
  const At there = what_is_at(staging);
  if (there == At::Nothing) return false;
  if (there != At::Folder) {
    (void)remove_path(staging);
    return false;
  }
  Journal journal;
  bool noted = false;
  // A backup finished but not made live: the record may be the new one.
  std::optional<PackRecord> record_before;
  const fs::path journal_file = staging / kBackupJournal;
  const fs::path files = staging / kBackupFiles;
  if (what_is_at(journal_file) == At::File) {
    if (auto text = core::read_whole_file(journal_file)) {
      noted = true;
      journal = read_journal(*text);
    } else {
      core::log::warn(kTarget, "the journal of an interrupted modpack update: {}", text.error().to_string());
    }
  } else if (auto finished = read_backup(staging)) {
    noted = true;
    journal.saved = {finished->saved.begin(), finished->saved.end()};
    for (const auto& [path, hash] : finished->written) journal.touched.insert(path);
    journal.written = finished->written;
    record_before = std::move(finished->record);
  }
  // Without a journal (or one that can't be read) every kept file goes back.
  if (!noted) files_below(files, "", journal.saved);
  if (journal.saved.empty() && journal.touched.empty()) {
    (void)remove_path(staging);
    return false;
  }

  core::log::warn(kTarget, "a modpack update in {} was interrupted: putting back the files it changed",
                  game_dir.string());
  remove_cut_writes(game_dir, journal);
  // What the update wrote where nothing of the player's was goes; a file
  // changed since is kept. A path only touched is removed when the update
  // found nothing there (a kill between its look and its note leaves the
  // player's file in place); otherwise it stays, at worst an extra file.
  for (const std::string& relative : journal.touched) {
    if (journal.saved.contains(relative)) continue;
    auto path = join_relative(game_dir, relative);
    if (!path || what_is_at(*path) != At::File) continue;
    if (const auto hash = journal.written.find(relative); hash != journal.written.end()) {
      const auto now = core::hash_file_hex(*path);
      if (!now || now->sha512 != hash->second) {
        core::log::warn(kTarget, "undoing a modpack update: {} changed since, kept", relative);
        continue;
      }
    } else if (!journal.empty.contains(relative)) {
      core::log::warn(kTarget, "undoing a modpack update: {} was not written by it, kept", relative);
      continue;
    }
    remove_written(game_dir, relative, *path);
  }
  // A kept file is whole once it is in `files`; one that isn't there never
  // left the game folder.
  std::optional<core::CoreError> first;
  for (const std::string& relative : journal.saved) {
    auto source = join_relative(files, relative);
    if (!source || what_is_at(*source) != At::File) continue;
    if (auto back = put_back(files, game_dir, relative); !back) {
      core::log::warn(kTarget, "{} not restored from the modpack backup: {}", relative, back.error().to_string());
      if (!first) first = back.error();
    }
  }
  if (first) {
    keep_failed_staging(staging, record_dir, *first);
    return true;
  }
  if (record_before)
    if (auto written = write_pack_record(record_dir, *record_before); !written)
      core::log::warn(kTarget, "undoing a modpack update: the record not restored: {}", written.error().to_string());
  (void)remove_path(staging);
  return true;
}

core::Result<RollbackOutcome> roll_back_update(const fs::path& record_dir, const fs::path& game_dir) {
  recover_interrupted_update(record_dir, game_dir);
  const fs::path folder = record_dir / kBackupFolder;
  std::error_code ec;
  (void)fs::status(folder / kBackupFile, ec);
  if (ec) return core::fail(core::CoreError::area("modpack_no_backup", "There's no update to roll back."));
  Backup backup = VARU_TRY(read_backup(folder));
  const std::set<std::string> saved(backup.saved.begin(), backup.saved.end());
  // Every path by the rule the update took (`find_game_file`). A kept file
  // whose way has no place now (changed since into a link out or to
  // nothing, or a file in the way) refuses the roll-back before anything
  // changes, the backup kept.
  const core::FolderHandle root = VARU_TRY(core::FolderHandle::open_made(game_dir));
  for (const std::string& relative : backup.saved) {
    if (!split_relative_path(relative)) continue;
    const GameFile found = VARU_TRY(find_game_file(root, relative, false));
    if (found.no_place)
      return core::fail(core::CoreError::invalid_input(fmt::format("{} can't be put back: {}", relative, found.why)));
  }
  std::vector<std::string> kept;
  for (const auto& [relative, hash] : backup.written) {
    if (!split_relative_path(relative)) continue;
    // The update's file, or its ".disabled" name; one reached only through
    // a link out of the game folder isn't there for the roll-back.
    std::optional<core::FolderHandle::Place> place;
    for (const std::string& name : {relative, relative + ".disabled"}) {
      GameFile found = VARU_TRY(find_game_file(root, name, false));
      if (found.place && found.place->existing && S_ISREG(found.place->existing->st_mode)) {
        place = std::move(found.place);
        break;
      }
    }
    if (!place) continue;
    const fs::path candidate = place->path(root);
    const auto now = core::hash_file_hex(candidate);
    if (now && now->sha512 == hash) {
      if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0 && errno != ENOENT)
        return core::fail(core::CoreError::io_errno(candidate, errno));
    } else if (!saved.contains(relative)) {
      kept.push_back(relative);
    }
  }
  const fs::path files = folder / kBackupFiles;
  std::optional<core::CoreError> first;
  for (const std::string& relative : backup.saved) {
    auto source = join_relative(files, relative);
    if (source && what_is_at(*source) == At::Nothing) {
      core::log::warn(kTarget, "{} not restored from the modpack backup: its copy is gone from {}", relative,
                      files.string());
      continue;
    }
    if (auto back = put_back(files, game_dir, relative); !back) {
      core::log::warn(kTarget, "{} not restored from the modpack backup: {}", relative, back.error().to_string());
      if (!first) first = back.error();
    }
  }
  if (first) return core::fail(std::move(*first));
  VARU_TRY(write_pack_record(record_dir, backup.record));
  VARU_TRY(discard_backup(record_dir));
  return RollbackOutcome{.backup = std::move(backup), .kept = std::move(kept)};
}

core::Status discard_backup(const fs::path& record_dir) { return remove_path(record_dir / kBackupFolder); }

std::optional<BackupSummary> backup_status(const fs::path& record_dir) {
  auto backup = load_backup(record_dir);
  if (!backup) return std::nullopt;
  return BackupSummary{.created_at = std::move(backup->created_at),
                       .from = std::move(backup->from),
                       .to = std::move(backup->to),
                       .report = std::move(backup->report),
                       .size_bytes = folder_size(record_dir / kBackupFolder)};
}

std::uint64_t folder_size(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  base::UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return 0;
  // At any depth, each folder by its name in the one above (core::TreeWalk).
  std::uint64_t total = 0;
  const core::TreeWalk::Visit visit{
      .entry = [&](int dir, const core::TreeEntry& e, std::string_view) -> core::Result<std::optional<base::UniqueFd>> {
        if (!S_ISDIR(e.st.st_mode)) {
          total += static_cast<std::uint64_t>(e.st.st_size);
          return std::nullopt;
        }
        base::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::nullopt;
        return sub;
      },
  };
  core::ignore(core::TreeWalk::run(std::move(top), path, visit), "a size is told as far as it was counted");
  return total;
}

}  // namespace varu::content
