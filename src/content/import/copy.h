// Copying an instance's game folder out of another launcher: first the
// checks (the folder is still there, no game runs from it, the destination
// is empty, the disk has room), then one scan that leaves out what imports
// never copy, then the copy itself with byte progress, checked for a cancel
// before each entry. The source folder is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/task.h"

namespace varu::content {

struct CopyReport {
  std::vector<std::string> notices;  // "symlink_skipped" once, when a link was left out
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t links = 0;  // links copied as the file they lead to
  // The names in the destination where a link stood and the copy replaced
  // it (one put there while the copy ran), in copy order.
  std::vector<std::string> replaced_links;
  bool operator==(const CopyReport&) const = default;
};

// Free bytes for a canonical folder: those of the mounted file system whose
// mount point is its longest prefix; none when no mount point matches.
// Tests hand in a small figure.
using MountFreeBytes = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
MountFreeBytes mount_free_bytes();

// Kept free on top of what the copy needs.
inline constexpr std::uint64_t kCopySpaceMargin = 536'870'912;

// True when a process whose name holds "java" (ASCII case aside) was started
// with `--gameDir` followed by this folder (compared canonically).
bool game_folder_in_use(const std::filesystem::path& folder);

// Copies `source` into `destination` (missing or empty), leaving out what
// `skip_entry` names. Everything is made beneath the destination, held
// open: folders one at a time in their held parent, files through a
// temporary created exclusively in their held folder and renamed over the
// name, with the source's permission bits and modification time. A link
// standing at a name the copy writes is replaced, never written through or
// followed (the report's and the task's `replaced_links` name it), and a
// folder on the way that leads out is not followed (that entry left out,
// with the notice "symlink_skipped"; every entry left out is named in the
// task's `skipped`, in copy order). A link to a regular
// file inside `source` (links resolved) is copied as that file's content;
// any other link (out of the source, to a folder, dangling) is left out
// with the warning "import: skipping the link {} (…)" and the notice
// "symlink_skipped": no link is made, so nothing the import copied leads
// to the user's other files. Errors:
// `import_source_not_found` (the folder is gone), `import_source_in_use`,
// "{} isn't empty." (`InvalidInput`), `import_insufficient_space`, `Io` on
// the path that failed, `Cancelled` (what was copied stays).
core::Result<CopyReport> copy_game_folder(const std::filesystem::path& source, const std::filesystem::path& destination,
                                          bool include_saves, bool include_screenshots, const core::TaskHandle& task,
                                          const MountFreeBytes& free_bytes = mount_free_bytes());

}  // namespace varu::content
