#include "dev/records/owner_only.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/atomic_write.h"
#include "core/util/fs.h"
#include "core/util/real_path.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kShared = S_IRWXG | S_IRWXO;

core::Status chmod_private(const fs::path& path, mode_t mode) {
  while (::chmod(path.c_str(), mode & ~kShared) != 0) {
    if (errno != EINTR) return core::fail(core::CoreError::io_errno(path, errno));
  }
  return {};
}

}  // namespace

core::Status make_owner_only_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(folder, errno));
  // A folder someone else owns (a shared one given as the dev folder) is theirs to set.
  if (st.st_uid != ::geteuid() || (st.st_mode & kShared) == 0) return {};
  return chmod_private(folder, st.st_mode & 07777);
}

core::Status make_owner_only_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::fail(core::CoreError::io_errno(file, errno));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & kShared) == 0) return {};
  return chmod_private(file, st.st_mode & 07777);
}

core::Status write_with_mode(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
  auto written =
      base::write_atomic(target, bytes, {.owner_only = true, .mode = mode, .temp = core::temp_path_for(target)});
  if (!written) return core::fail(core::CoreError::io(written.error().path, written.error().code));
  return {};
}

core::Result<bool> rewrite_kept_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  fs::path target = folder / name;
  struct stat st {};
  std::optional<unsigned> mode;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path resolved = fs::canonical(target, ec);
      const fs::path root = core::canonical_or_given(folder);
      if (ec || resolved == root || !core::path_begins_with(resolved, root)) return false;
      target = resolved;
      if (::stat(target.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(target, errno));
    }
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return core::fail(core::CoreError::io_errno(target, errno));
  }
  VARU_TRY_VOID(write_with_mode(target, bytes, mode));
  return true;
}

}  // namespace varu::dev
