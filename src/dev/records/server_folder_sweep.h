// The start's sweep of what writes cut short left in a server's folder.
// Blocking file work.
#pragma once

#include <cstddef>
#include <filesystem>

namespace varu::dev {

// Removes every atomic write's temporary (".{file}.{pid}-{n}.tmp", a
// regular file) whose writer is gone from the server folder `server_dir`
// (opened with `open_server_folder`, its record folder `record_folder`)
// and every folder below it: the Files tab may save any file there, the
// secrets among them, so a save cut short may leave a copy anywhere. The
// folder is held once and every step made through it, no link followed; a
// live writer's temporary stays (one of this very process may be a save
// under way). Gives how many went.
std::size_t sweep_server_folder_temps(const std::filesystem::path& server_dir,
                                      const std::filesystem::path& record_folder);

}  // namespace varu::dev
