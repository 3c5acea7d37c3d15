/*
 * Joins the server folder's identity check to the core temp sweep, handing over the opened
 * descriptor.
 */
#include "dev/records/server_folder_sweep.h"

#include "core/util/beneath.h"
#include "core/util/temp_sweep.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

std::size_t sweep_server_folder_temps(const std::filesystem::path& server_dir,
                                      const std::filesystem::path& record_folder) {
  const auto folder = open_server_folder(server_dir, record_folder);
  // A folder refused as moved gives 0, just as one with nothing to remove; the error is dropped.
  if (!folder) return 0;
  return core::sweep_write_temps_beneath(folder->fd(), folder->path());
}

}  // namespace varu::dev
