/*
 * Deletes the named items of one content folder and drops their index entries as a single
 * load-change-save, with the content lock held from before the load until the write has returned.
 */
#include "content/content/remove.h"

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/toggle.h"
#include "content/util/move_file.h"

namespace varu::content {

namespace fs = std::filesystem;

core::Status content_remove(const ContentTarget& target, ContentFolder folder, std::vector<std::string> names) {
  const fs::path path = content_index_path(target.meta_dir);
  const ContentLockGuard held = content_index_lock(path);
  const fs::path dir = content_folder_path(target, folder);
  Index index = load_content_index(path);
  for (const std::string& name : names) {
    // Checked before the name is joined to the folder path, so a refused name never reaches
    // remove_path.
    if (auto invalid = invalid_file_name(name)) return core::fail(std::move(*invalid));
    VARU_TRY_VOID(remove_path(dir / name));
    index.files.erase(content_index_key(folder, name));
  }
  return write_content_index(index, path);
}

core::Status content_remove(const ContentTarget& target, std::vector<std::string> names) {
  return content_remove(target, ContentFolder::Mods, std::move(names));
}

}  // namespace varu::content
