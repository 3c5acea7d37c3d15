/*
 * Turns a content file on or off by renaming it, then brings the index in line with the disk. The
 * content lock is held for the whole sequence, and the index is loaded only after the rename, so a
 * refused name or a failed rename leaves both as they were. The entry gets its new key before the
 * refresh, which therefore works on names that match the disk.
 */
#include "content/content/toggle.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "content/content/refresh.h"

namespace varu::content {

namespace fs = std::filesystem;

std::optional<core::CoreError> invalid_file_name(std::string_view name) {
  if (auto reason = content_file_name_ok(name))
    return core::CoreError::invalid_input(fmt::format("Invalid file name \"{}\" ({}).", name, *reason));
  return std::nullopt;
}

core::CoreError content_name_taken(std::string_view name, bool different) {
  const std::string_view which = different ? "different " : "";
  return core::CoreError::area("content_name_taken", fmt::format("A {}file named \"{}\" is already there.", which, name),
                               {{"file", std::string(name)}});
}

core::Result<ContentItem> content_set_enabled(const ContentTarget& target, ContentFolder folder,
                                              std::string_view name, bool enabled) {
  const fs::path path = content_index_path(target.meta_dir);
  const ContentLockGuard held = content_index_lock(path);
  const std::string given(name);
  if (auto invalid = invalid_file_name(given)) return core::fail(std::move(*invalid));
  // Stripping first makes a repeated call harmless: turning off "a.jar.disabled" gives the base
  // "a.jar", wants "a.jar.disabled" again and so renames nothing.
  const std::string base(without_disabled_suffix(given));
  const std::string wanted = enabled ? base : base + std::string(kDisabledSuffix);
  if (wanted != given) {
    const fs::path dir = content_folder_path(target, folder);
    const fs::path from = dir / given;
    const fs::path to = dir / wanted;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(from, errno));
    // A rename would silently replace a file at the new name, so that name is looked at first;
    // lstat sees a dangling link there too.
    if (::lstat(to.c_str(), &st) == 0) return core::fail(content_name_taken(wanted));
    if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(core::CoreError::io_errno(to, errno));
  }
  Index index = load_content_index(path);
  auto entry = index.files.extract(content_index_key(folder, given));
  if (!entry.empty()) {
    // Inserting a node does nothing when its key exists, so a stale entry under the new name must
    // go first or the moved one would be lost.
    index.files.erase(content_index_key(folder, wanted));
    entry.key() = content_index_key(folder, wanted);
    index.files.insert(std::move(entry));
  }
  const RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, folder));
  VARU_TRY_VOID(write_content_index(index, path));
  for (ContentItem& item : content_items(target, index, refreshed.items, folder))
    if (item.file == wanted) return std::move(item);
  // Reached after the rename and the index write, neither of which is undone.
  return core::fail(core::CoreError::not_found("\"" + wanted + "\""));
}

core::Result<ContentItem> content_set_enabled(const ContentTarget& target, std::string_view name, bool enabled) {
  return content_set_enabled(target, ContentFolder::Mods, name, enabled);
}

}  // namespace varu::content
