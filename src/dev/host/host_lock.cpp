#include "dev/host/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace varu::dev {

HostLock& HostLock::operator=(HostLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HostLock::~HostLock() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<std::optional<HostLock>> acquire_host_lock(const std::filesystem::path& path,
                                                        std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      return core::fail(core::CoreError::io(path, std::error_code(err, std::generic_category())));
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
      int cut;
      do {
        cut = ::ftruncate(fd, 0);
      } while (cut != 0 && errno == EINTR);
      (void)::lseek(fd, 0, SEEK_SET);
      const std::string text = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, text.data(), text.size());
      return std::optional<HostLock>(HostLock(fd));
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<HostLock>();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace varu::dev
