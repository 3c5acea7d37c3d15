#include "dev/records/server_folder_sweep.h"

#include "core/util/beneath.h"
#include "core/util/temp_sweep.h"

namespace varu::dev {

std::size_t sweep_server_folder_temps(const std::filesystem::path& server_dir) {
  const auto folder = core::FolderHandle::open(server_dir);
  if (!folder) return 0;
  return core::sweep_write_temps_beneath(folder->fd(), folder->path());
}

}  // namespace varu::dev
