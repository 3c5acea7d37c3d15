/*
 * Tells which mount an open descriptor lies on by trying three kernel interfaces in turn, and
 * compares two such answers. The device number comes from fstat and is required, while the mount
 * id may stay empty.
 */
#include "core/util/mount_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "base/regular_file.h"

namespace varu::core {

namespace internal {

std::optional<std::uint64_t> mount_id_by_statx(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) != 0)
    return std::nullopt;
  // A kernel that doesn't know this field can still report success; the returned mask says whether
  // the id was filled in.
  if ((stx.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return stx.stx_mnt_id;
}

// Scans the lines of the descriptor's fdinfo entry for "mnt_id:" and parses the number after it.
std::optional<std::uint64_t> mount_id_by_fdinfo(int fd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  const auto read = base::read_regular_file(path.c_str(), 4096);
  if (!read) return std::nullopt;
  const std::string_view text = *read;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // May step past the end of the text, which ends the loop.
    at = end + 1;
    if (!line.starts_with("mnt_id:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t id = 0;
    // from_chars skips no white space, hence the trimming above.
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (ec != std::errc() || ptr == line.data()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mount_id_by_handle(int fd) {
  alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<struct file_handle*>(storage);
  // Tells the kernel how much room follows the struct.
  handle->handle_bytes = MAX_HANDLE_SZ;
  int id = -1;
  // The mount id comes back even where the file system gives no handle.
  if (::name_to_handle_at(fd, "", handle, &id, AT_EMPTY_PATH) != 0 && errno != EOVERFLOW && errno != EOPNOTSUPP)
    return std::nullopt;
  // Still -1 when the call failed without storing an id.
  if (id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

}  // namespace internal

std::optional<MountIdentity> mount_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  MountIdentity out{.device = st.st_dev};
  out.id = internal::mount_id_by_statx(fd);
  if (!out.id) out.id = internal::mount_id_by_fdinfo(fd);
  if (!out.id) out.id = internal::mount_id_by_handle(fd);
  return out;
}

// With an id missing on either side the device alone decides, so two bind mounts of one file
// system then count as the same.
bool same_mount(const MountIdentity& a, const MountIdentity& b) {
  if (a.device != b.device) return false;
  return !a.id || !b.id || *a.id == *b.id;
}

}  // namespace varu::core
