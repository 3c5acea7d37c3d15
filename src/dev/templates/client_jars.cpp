/*
 * Filters jar names and changes a mods folder on disk. Both folder operations create the folder
 * first, then delete, then copy through copy_into_folder, which relies on the folder being there
 * already. The first failure ends the operation with its error and leaves the steps already done
 * in place.
 */
#include "dev/templates/client_jars.h"

#include <system_error>

#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "core/util/staged_file.h"
#include "dev/templates/template_identity.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Looks for a marker anywhere in the name, not just before the ending: "tools-devkit+1.21.4.jar"
// holds "-dev" and is therefore no mod jar.
bool has_build_marker(std::string_view name) {
  for (std::string_view marker : {"-sources", "-javadoc", "-dev"}) {
    if (name.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

core::Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  return {};
}

}  // namespace

bool is_mod_jar_name(std::string_view name) { return name.ends_with(".jar") && !has_build_marker(name); }

bool is_steward_client_jar_name(std::string_view name) {
  return name.starts_with("steward-") && !name.starts_with("steward-server") && is_mod_jar_name(name);
}

// NUL is refused along with the slash because system calls read a path only up to the first NUL,
// so the rest of such a name would be ignored.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

core::Status copy_into_folder(const fs::path& file, const fs::path& folder) {
  const fs::path target = folder / jar_file_name(file);
  // Opened before the staged file, so an unreadable source leaves no temporary file and the old
  // target untouched.
  auto in = core::open_regular_file(file);
  if (!in) return core::fail(std::move(in).error());
  core::StagedFile staged = VARU_TRY(core::StagedFile::open(target, {.sync = false, .create_parents = false}));
  if (auto copied = core::copy_remaining_bytes(in->get(), staged.fd()); !copied)
    return core::fail(core::CoreError::io_errno(staged.temp(), copied.error()));
  return staged.place();
}

core::Status place_steward_client_jar(const fs::path& jar, const fs::path& mods) {
  VARU_TRY_VOID(create_folder(mods));
  const std::string own = jar_file_name(jar);
  core::FolderListing listing = core::list_folder(mods);
  if (listing.error) return core::fail(core::CoreError::io(mods, listing.error));
  std::vector<fs::path> older;
  for (const fs::directory_entry& entry : listing.entries) {
    const std::string name = entry.path().filename().string();
    // The jar's own name is spared: an earlier copy of it stays until the rename replaces it, even
    // when the copy fails.
    if (name != own && is_steward_client_jar_name(name)) older.push_back(entry.path());
  }
  std::error_code ec;
  for (const fs::path& path : older) {
    // fs::remove returns false both for a file already gone and for a failure; only the failure
    // sets ec.
    if (!fs::remove(path, ec) && ec) return core::fail(core::CoreError::io(path, ec));
  }
  return copy_into_folder(jar, mods);
}

core::Status sync_mods_folder(const std::vector<fs::path>& copy, const std::vector<std::string>& remove,
                              const fs::path& mods) {
  VARU_TRY_VOID(create_folder(mods));
  for (const std::string& name : remove) {
    // The names come from a record on disk: never follow one out of the folder.
    if (!is_plain_file_name(name)) continue;
    const fs::path path = mods / name;
    std::error_code ec;
    if (!fs::remove(path, ec) && ec) return core::fail(core::CoreError::io(path, ec));
  }
  // Copying comes after deleting, so a name in both lists ends up present. Of two jars with the
  // same file name the later one wins.
  for (const fs::path& jar : copy) VARU_TRY_VOID(copy_into_folder(jar, mods));
  return {};
}

}  // namespace varu::dev
