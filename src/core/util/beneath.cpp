#include "core/util/beneath.h"

#include <sys/stat.h>

#include "core/async/blocking.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/real_path.h"

namespace varu::core {
namespace fs = std::filesystem;

Result<bool> write_private_file_within(const fs::path& folder, const fs::path& name, std::string_view bytes) {
  async::assert_blocking_allowed();
  fs::path target = folder / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(target, ec);
    const fs::path root = canonical_or_given(folder);
    if (ec || resolved == root || !path_begins_with(resolved, root)) return false;
    target = resolved;
  }
  VARU_TRY_VOID(write_private_file(target, bytes));
  return true;
}

}  // namespace varu::core
