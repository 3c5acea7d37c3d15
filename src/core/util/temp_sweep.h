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
// later is swept without being named here.
std::size_t sweep_data_folder_temps(const Paths& paths);

// `sweep_stale_temp_files`, but at most once per folder in this process:
// for folders swept as they are opened (instance folders).
std::size_t sweep_stale_temp_files_once(const std::filesystem::path& folder);

}  // namespace varu::core
