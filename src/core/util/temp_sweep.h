// Sweeping the temporary files and folders this system leaves behind when
// its process dies in the middle of a write (a kill, a crash, a power cut).
// Their names carry the id of the process that made them, so a name whose
// process is gone can be removed at the next start without touching the
// work of a running process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace varu::core {

struct Paths;

// The process id carried by one of this system's temporary names, or
// nothing when `name` isn't one:
//   ".{file}.{pid}-{n}.tmp"   a file being written atomically
//   ".tmp-{folder}-{pid}"     natives being unpacked
//   ".old-{folder}-{pid}"     a folder moved aside while being replaced
//   ".varu-{tag}-{pid}-{n}"   world backup and restore work
std::optional<pid_t> temp_name_owner(std::string_view name);

// Removes, directly in `folder`, every temporary name whose process is gone
// (folders with their content); links are removed, never followed. Failures
// are logged and skipped. Gives how many names went.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder);

// The same in `folder` and every folder below it (links not followed).
std::size_t sweep_stale_temp_tree(const std::filesystem::path& folder);

// The whole data folder's tree at start-up: every store writes below it
// (settings, the store, java, meta, cache, skins, secrets, dev, sync, logs,
// the instances with their `.varu` and game folders), so a store added
// later is swept without being named here. The temporary files marked as
// written outside it (`OutsideTempMark`) are swept first.
std::size_t sweep_data_folder_temps(const Paths& paths);

// The folder of the marks below the data folder's cache: "temp-marks".
inline constexpr std::string_view kTempMarksFolder = "temp-marks";

// A temporary file this process writes outside the data folder (an export
// beside the player's chosen output), which no sweep of the data folder
// finds: noted in `marks` as a file "{pid}-{n}" that holds the temporary
// path (absolute, its folder's links resolved), so that the next start
// removes what a killed process left there.
// The mark goes with this object. Blocking.
class OutsideTempMark {
 public:
  OutsideTempMark() = default;
  // Writes the mark; a mark that can't be written is a warning, and the
  // write goes on without it. An empty `marks` marks nothing.
  OutsideTempMark(const std::filesystem::path& marks, const std::filesystem::path& temp);
  OutsideTempMark(OutsideTempMark&& other) noexcept;
  OutsideTempMark& operator=(OutsideTempMark&&) = delete;
  ~OutsideTempMark();

 private:
  std::filesystem::path mark_;
};

// For every mark in `marks` whose process is gone: removes its temporary
// file and the files made beside it under its name and a suffix
// ("{name}.{suffix}", the ZIP writer's own temporary), then the mark. Only
// regular files whose names are temporary names of the mark's process go
// (the name before the suffix), through their folder opened once; links are
// never followed, a folder that is a link is not opened, and a mark whose
// text doesn't read back as an absolute path in normal form (one holding a
// NUL or a line feed) removes only itself. Gives how many files went.
std::size_t sweep_outside_temp_marks(const std::filesystem::path& marks);

// `sweep_stale_temp_files`, but at most once per folder in this process:
// for folders swept as they are opened (instance folders).
std::size_t sweep_stale_temp_files_once(const std::filesystem::path& folder);

}  // namespace varu::core
