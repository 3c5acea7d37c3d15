#include "tests/support/scoped_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace varu::testing {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> made(int result) {
  if (result == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

}  // namespace

ScopedMount ScopedMount::bind(const fs::path& from, const fs::path& at) {
  ScopedMount m;
  std::error_code ec;
  fs::create_directories(at, ec);
  m.refused_ = made(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr));
  if (!m.refused_) m.at_ = at;
  return m;
}

ScopedMount ScopedMount::tmpfs(const fs::path& at) {
  ScopedMount m;
  std::error_code ec;
  fs::create_directories(at, ec);
  m.refused_ = made(::mount("varu-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755"));
  if (!m.refused_) m.at_ = at;
  return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : at_(std::exchange(other.at_, {})), refused_(std::move(other.refused_)) {}

ScopedMount::~ScopedMount() {
  if (!at_.empty()) (void)::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace varu::testing
