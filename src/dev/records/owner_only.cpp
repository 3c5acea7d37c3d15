#include "dev/records/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "core/log.h"
#include "core/util/beneath.h"
#include "core/util/real_path.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::owner_only";
constexpr mode_t kShared = S_IRWXG | S_IRWXO;

core::Status chmod_private(const fs::path& path, mode_t mode) {
  while (::chmod(path.c_str(), mode & ~kShared) != 0) {
    if (errno != EINTR) return core::fail(core::CoreError::io_errno(path, errno));
  }
  return {};
}

}  // namespace

std::size_t sweep_secret_file_temps(const fs::path& server_dir, const fs::path& record_folder) {
  std::map<fs::path, std::vector<std::string_view>> by_folder;
  for (const ServerFolderFile& f : kServerFolderFiles) {
    if (f.secret.empty()) continue;
    const std::size_t slash = f.path.rfind('/');
    by_folder[fs::path(f.path).parent_path()].push_back(slash == std::string_view::npos ? f.path
                                                                                        : f.path.substr(slash + 1));
  }
  auto folder = open_server_folder(server_dir, record_folder);
  if (!folder) return 0;
  std::size_t removed = 0;
  for (const auto& [relative, names] : by_folder) removed += folder->sweep_write_temps(relative, names);
  return removed;
}

core::Status make_owner_only_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const fs::path resolved = core::canonical_or_given(folder);
    const fs::path parent = core::canonical_or_given(folder.parent_path());
    if (!core::path_begins_with(resolved, parent) || resolved == parent) {
      core::log::warn(kTarget, "{} is a link to {}, outside {}: its permissions are left as they are", folder.string(),
                      resolved.string(), parent.string());
      return {};
    }
  }
  if (::stat(folder.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(folder, errno));
  // A folder someone else owns (a shared one given as the dev folder) is theirs to set.
  if (st.st_uid != ::geteuid() || (st.st_mode & kShared) == 0) return {};
  return chmod_private(folder, st.st_mode & 07777);
}

core::Status make_owner_only_file(const fs::path& file) {
  // Opened once, never through a link, and changed through that descriptor:
  // a link put at the name meanwhile is never followed.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return {};
    return core::fail(core::CoreError::io_errno(file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(core::CoreError::io_errno(file, errno));
  // A file someone else owns is theirs to set.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & kShared) == 0) return {};
  while (::fchmod(fd.get(), st.st_mode & 07777 & ~kShared) != 0) {
    if (errno != EINTR) return core::fail(core::CoreError::io_errno(file, errno));
  }
  return {};
}

}  // namespace varu::dev
