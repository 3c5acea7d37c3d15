// Writing a pack's override folders into a game folder: every file below
// "overrides/", then below "client-overrides/" (which wins for the same
// path), in archive order. Folder entries are passed over; links and unsafe
// paths are skipped with a warning and the rest is written. Each file is
// written beneath the game folder, held open: its folders are reached and
// made relative to that handle (`find_game_file`), a link on the way is
// followed while it stays inside, one leading out never is, and a file
// without a place (a link out or to nothing on its way, a file where a
// folder is needed) is skipped with a warning, the rest written; the file
// goes through a temporary sibling (created exclusively, never through a
// link) renamed over its name, with its SHA-512 taken in the same pass.
// Whatever stands at the name is replaced, never written through: a link
// there goes (whoever made it, wherever it leads) and is named.
//
// Before the first file is written, the sizes the archive states for the
// override files are summed: more than the game folder's free space less
// 512 MiB refuses the pack with `modpack_insufficient_space`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mrpack/pack_info.h"
#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/task.h"
#include "core/util/beneath.h"

namespace varu::content {

// Free bytes of the file system holding a folder; none when unknown. Tests
// hand in a small figure.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
FreeSpace disk_free_space();

// Kept free beyond what the pack needs.
inline constexpr std::uint64_t kSpaceMargin = 512ull << 20;

// `modpack_insufficient_space` "Not enough disk space: this modpack needs {}
// and {} is free." (params `needed`, `free`) when `needed` is more than the
// free space of `dir`'s file system less the margin; an unknown figure
// passes.
core::Status check_free_space(std::uint64_t needed, const std::filesystem::path& dir, const FreeSpace& free_space);

// Hands the bytes of one entry to a sink; read failures are `Io` on the path
// given.
using EntryReader = std::function<core::Status(const std::filesystem::path& io_path,
                                               const std::function<core::Status(std::string_view)>& sink)>;

// One override file written: its SHA-512 hex and, when a link stood at its
// name and was replaced, what that link held.
struct WrittenEntry {
  std::string sha512;
  std::optional<std::string> replaced_link;
};

// Writes one file below the held game folder `root` at `relative`
// (checked, "/"-separated), its way found as `find_game_file` finds it.
// Answers what was written, or nothing when the file has no place there
// (an unsafe path, a link on the way leading out or to nothing, a file where
// a folder is needed, a folder at its name): that file is skipped, with the
// warning "skipping {}: {}" giving why ("Unsafe path {} (leaves {})." for a
// way out), and the caller goes on with the next. `Io` on the target when
// creating, reading, writing or renaming fails (the temporary file is
// removed). A link at the name is replaced, with the warning "replaced the
// link {} (to {}) with the modpack's file". An entry inflating past its
// stated size is "This modpack is damaged.".
core::Result<std::optional<WrittenEntry>> write_override_entry(const core::FolderHandle& root,
                                                               std::string_view relative, const EntryReader& read);

// An override entry passed over (a link, an unsafe path): its path below its
// override folder as the archive names it.
using SkippedOverride = std::function<void(const std::string& relative)>;

// One override file of a pack: its path below its override folder
// ("/"-separated, checked) and the reader of its bytes.
using OverrideVisit =
    std::function<core::Status(const std::string& relative, std::uint64_t stated_size, const EntryReader& read)>;

// Walks the override files of `pack` in the order every reader takes them:
// "overrides/" then "client-overrides/", each in archive order, folder
// entries passed over, links and unsafe paths passed over with their
// warnings (and handed to `skipped`, when given). `before_first`, when
// given, is handed the sum of the files' stated sizes before the first visit
// and may refuse. `cancel` is read
// before every entry. `Io` when the pack can't be opened, "This modpack is
// damaged." when it is no archive or an entry can't be opened; a visit's
// error ends the walk.
core::Status walk_override_files(const std::filesystem::path& pack, const core::async::CancelToken& cancel,
                                 const std::function<core::Status(std::uint64_t)>& before_first,
                                 const OverrideVisit& visit, const SkippedOverride& skipped = {});

// Writes both override folders of `pack` into `game_dir` and answers what
// was written, one record per relative path, sorted by path; the files
// passed over go into the task's record (`skipped`), and so do those that
// replaced a link at their name (`replaced_links`). The task's
// cancel flag is read before every entry (`Cancelled`; what was written
// stays). `Io` when the pack can't be opened, "This modpack is damaged."
// when it is no archive or an entry can't be opened.
core::Result<std::vector<WrittenOverride>> extract_overrides(const std::filesystem::path& pack,
                                                             const std::filesystem::path& game_dir,
                                                             const core::TaskHandle& task,
                                                             const FreeSpace& free_space = disk_free_space());

}  // namespace varu::content
