#include "content/content/remove.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/toggle.h"
#include "core/async/run_blocking.h"

namespace varu::content {

namespace fs = std::filesystem;

core::Status content_remove(const ContentTarget& target, ContentFolder folder, std::vector<std::string> names) {
  const fs::path path = content_index_path(target.meta_dir);
  ContentLockGuard guard = content_index_lock(path);
  return core::async::run_blocking(
      [target, folder, names = std::move(names), path, guard = std::move(guard)]() mutable -> core::Status {
        ContentLockGuard held = std::move(guard);
        const fs::path dir = content_folder_path(target, folder);
        Index index = load_content_index(path);
        for (const std::string& name : names) {
          if (auto invalid = invalid_file_name(name)) return core::fail(std::move(*invalid));
          const fs::path file = dir / name;
          struct stat st;
          if (::lstat(file.c_str(), &st) != 0) {
            if (errno != ENOENT) return core::fail(core::CoreError::io_errno(file, errno));
          } else {
            std::error_code ec;
            // remove_all removes a link met inside as a link, never its target.
            if (S_ISDIR(st.st_mode)) {
              fs::remove_all(file, ec);
            } else {
              fs::remove(file, ec);
            }
            if (ec) return core::fail(core::CoreError::io(file, ec));
          }
          index.files.erase(content_index_key(folder, name));
        }
        return write_content_index(index, path);
      });
}

}  // namespace varu::content
