#include "dev/host/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"
#include "core/async/wait.h"
#include "core/ignore.h"

namespace varu::dev {

core::Result<std::optional<HostLock>> acquire_host_lock(const std::filesystem::path& path,
                                                        std::chrono::milliseconds patience) {
  const auto deadline = core::async::deadline_after(patience);
  for (;;) {
    base::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    const int fd = file.get();
    if (fd < 0) return core::fail(core::CoreError::io(path, std::error_code(errno, std::generic_category())));
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
      int cut;
      do {
        cut = ::ftruncate(fd, 0);
      } while (cut != 0 && errno == EINTR);
      core::ignore(::lseek(fd, 0, SEEK_SET), "a file cut to nothing writes at its start all the same");
      const std::string text = std::to_string(::getpid()) + "\n";
      core::ignore(::write(fd, text.data(), text.size()), "the lock is held all the same; the pid is for readers");
      return std::optional<HostLock>(HostLock(std::move(file)));
    }
    file.reset();
    if (core::async::Clock::now() >= deadline) return std::optional<HostLock>();
    // Another host holds the lock: look again soon, on the runtime's clock.
    core::ignore(core::async::sleep_for(std::chrono::milliseconds(20)), "a nap with no token ends only at its time");
  }
}

}  // namespace varu::dev
