// Which mount an open file or folder lies on, so that a walk of a tree can
// stop where another file system (or a bind mount of the same one, which
// has the same device number) is mounted inside it. Blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace varu::core {

struct MountIdentity {
  // The kernel's id of the mount, when it could be told.
  std::optional<std::uint64_t> id;
  dev_t device = 0;
};

// The mount of the open `fd` (an `O_PATH` handle will do): its id by statx
// (STATX_MNT_ID), else by /proc/self/fdinfo, else by name_to_handle_at,
// with its device number. Nothing when even fstat fails.
std::optional<MountIdentity> mount_identity(int fd);

// Whether two lie on the same mount: the same device, and the same mount id
// where both have one.
bool same_mount(const MountIdentity& a, const MountIdentity& b);

namespace internal {
// Each road to the mount id alone, for the tests.
std::optional<std::uint64_t> mount_id_by_statx(int fd);
std::optional<std::uint64_t> mount_id_by_fdinfo(int fd);
std::optional<std::uint64_t> mount_id_by_handle(int fd);
}  // namespace internal

}  // namespace varu::core
