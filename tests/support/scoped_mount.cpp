/*
 * Makes a bind or tmpfs mount for a test and undoes it when its object goes. Both factories check
 * the namespace, create the folder and mount, leaving either a reason in `refused_` or the path in
 * `at_`. The destructor goes by `at_` alone.
 */
#include "tests/support/scoped_mount.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "tests/support/mount_namespace.h"

namespace varu::testing {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> made(int result) {
  if (result == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

// Only a test's own mount namespace takes its mounts: a test that forgot
// VARU_IN_PRIVATE_MOUNT_NAMESPACE() fails rather than mount in the host's.
std::optional<std::string> outside_own_namespace() {
  if (in_private_mount_namespace()) return std::nullopt;
  ADD_FAILURE()
      << "a test mounts only in a private mount namespace of its own: VARU_IN_PRIVATE_MOUNT_NAMESPACE() first";
  return "not in the test's own mount namespace";
}

}  // namespace

ScopedMount ScopedMount::bind(const fs::path& from, const fs::path& at) {
  ScopedMount m;
  if ((m.refused_ = outside_own_namespace())) return m;
  std::error_code ec;
  // An error here is dropped: a folder still missing makes the mount below fail with its own
  // reason.
  fs::create_directories(at, ec);
  m.refused_ = made(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr));
  if (!m.refused_) m.at_ = at;
  return m;
}

ScopedMount ScopedMount::tmpfs(const fs::path& at) {
  ScopedMount m;
  if ((m.refused_ = outside_own_namespace())) return m;
  std::error_code ec;
  fs::create_directories(at, ec);
  m.refused_ = made(::mount("varu-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755"));
  if (!m.refused_) m.at_ = at;
  return m;
}

// exchange surely empties the source's path, which a plain move needn't, so just one object
// unmounts.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : at_(std::exchange(other.at_, {})), refused_(std::move(other.refused_)) {}

ScopedMount::~ScopedMount() {
  // Detaching works even while files below are still open.
  if (!at_.empty()) (void)::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace varu::testing
