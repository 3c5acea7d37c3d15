#include "core/util/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace varu::core {

Result<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& file, std::optional<mode_t> mode) {
  for (unsigned n = 0; n < 10000; ++n) {
    auto target = file;
    target += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      if (mode && ::chmod(target.c_str(), *mode) != 0) return fail(CoreError::io_errno(target, errno));
      return target;
    }
    if (errno != EEXIST) return fail(CoreError::io_errno(file, errno));
  }
  return fail(CoreError::io_errno(file, EEXIST));
}

}  // namespace varu::core
