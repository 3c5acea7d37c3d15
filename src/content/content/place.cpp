#include "content/content/place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/check.h"
#include "content/content/toggle.h"
#include "content/util/hash_text.h"
#include "content/util/move_file.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

bool something_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Why `name` can't be taken as one entry of a folder, or none. Looser than
// `content_file_name_ok`: a name the index holds may come from the user's
// own files (`a:b.jar`), but must not lead out of the folder.
std::optional<std::string_view> folder_entry_fault(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "empty, . or .. component";
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return "separator or NUL character";
  return std::nullopt;
}

std::optional<core::CoreError> check_names(const StagedFile& file) {
  if (auto invalid = invalid_file_name(file.name)) return invalid;
  if (file.replaces)
    if (auto reason = folder_entry_fault(*file.replaces))
      return core::CoreError::invalid_input(fmt::format("Invalid file name \"{}\" ({}).", *file.replaces, *reason));
  return std::nullopt;
}

std::optional<std::string> lower_hash(const std::optional<std::string>& text, core::HashKind kind) {
  if (!text) return std::nullopt;
  return hash_text_lower(*text, kind);
}

// Places one file without a predecessor; gives an error when the name is
// held by something else.
core::Status place_new(const fs::path& dest, const StagedFile& file, const std::optional<std::string>& sha1) {
  if (!something_at(dest)) return move_file(file.staged, dest);
  auto there = core::hash_file_hex(dest);
  const std::optional<std::string> there_sha1 = there ? std::optional(there->sha1) : std::nullopt;
  if (there_sha1 != sha1) return core::fail(content_name_taken(file.name, true));
  std::error_code ignored;
  fs::remove(file.staged, ignored);
  return {};
}

}  // namespace

fs::path content_staging_dir(const ContentTarget& target) { return target.meta_dir / "staging"; }

namespace {

// Puts `staged` in the place of `old_name` in `folder` under `new_name`:
// refuses a `new_name` other than `old_name` that something already holds
// (`content_name_taken`, before anything is touched, so the older backup
// stays), deletes the backup `old_entry` records and any "{old_name}.old",
// renames the old file to "{old_name}.old" (`Io` on that path), then moves
// the staged file in; when that move fails the old file is renamed back and
// the move's error returned. Gives the new name.
core::Result<std::string> replace_content_file(const fs::path& folder, std::string_view old_name,
                                               const IndexEntry& old_entry, std::string_view new_name,
                                               const fs::path& staged) {
  if (new_name != old_name && something_at(folder / new_name)) return core::fail(content_name_taken(new_name));
  std::error_code ignored;
  // A recorded backup name that leads out of the folder is left alone.
  if (old_entry.replaced && !folder_entry_fault(*old_entry.replaced)) fs::remove(folder / *old_entry.replaced, ignored);
  const fs::path old_path = folder / old_name;
  const fs::path backup = folder / (std::string(old_name) + ".old");
  fs::remove(backup, ignored);
  if (::rename(old_path.c_str(), backup.c_str()) != 0) return core::fail(core::CoreError::io_errno(backup, errno));
  if (auto moved = move_file(staged, folder / new_name); !moved) {
    ::rename(backup.c_str(), old_path.c_str());
    return core::fail(std::move(moved.error()));
  }
  return std::string(new_name);
}

}  // namespace

core::Result<InstallReport> place_staged_files(const ContentTarget& target, std::vector<StagedFile> files,
                                               const ProjectNames& titles, std::vector<std::string> kept,
                                               ContentLockGuard guard) {
  ContentLockGuard held = std::move(guard);
  VARU_DCHECK(held.owns_lock());
  const fs::path index_path = content_index_path(target.meta_dir);
  for (const StagedFile& file : files)
    if (auto invalid = check_names(file)) return core::fail(std::move(*invalid));
  Index index = load_content_index(index_path);
  InstallReport report;
  report.kept = std::move(kept);
  for (const StagedFile& file : files) {
    const fs::path folder = content_folder_path(target, file.folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail(core::CoreError::io(folder, ec));
    const std::optional<std::string> sha1 = lower_hash(file.sha1, core::HashKind::Sha1);
    std::string placed = file.name;
    if (!file.replaces) VARU_TRY_VOID(place_new(folder / file.name, file, sha1));
    IndexEntry old_entry;
    if (file.replaces) {
      const std::string old_key = content_index_key(file.folder, *file.replaces);
      const auto old = index.files.find(old_key);
      if (file.update && (old == index.files.end() || !something_at(folder / *file.replaces))) continue;
      if (old != index.files.end()) old_entry = old->second;
      if (without_disabled_suffix(*file.replaces).size() != file.replaces->size())
        placed += kDisabledSuffix;
      VARU_TRY_VOID(replace_content_file(folder, *file.replaces, old_entry, placed, file.staged));
      index.files.erase(old_key);
    }
    const SizeMtime stamp = VARU_TRY(file_size_mtime(folder / placed));
    IndexEntry entry;
    entry.size = stamp.size;
    entry.mtime_ns = stamp.mtime_ns;
    entry.sha1 = sha1;
    entry.sha512 = lower_hash(file.sha512, core::HashKind::Sha512);
    entry.modrinth = identified_with_names(file.version, titles);
    if (file.update && old_entry.modrinth) {
      entry.modrinth->slug = old_entry.modrinth->slug;
      entry.modrinth->title = old_entry.modrinth->title;
    }
    if (file.replaces) entry.replaced = *file.replaces + ".old";
    const std::string key = content_index_key(file.folder, placed);
    index.files.insert_or_assign(key, std::move(entry));
    report.installed.push_back(key);
    if (std::find(report.projects.begin(), report.projects.end(), file.version.project_id) == report.projects.end())
      report.projects.push_back(file.version.project_id);
  }
  VARU_TRY_VOID(write_content_index(index, index_path));
  ::rmdir(content_staging_dir(target).c_str());
  return report;
}

}  // namespace varu::content
