/*
 * Closes descriptors for their owner and wraps both ends of a new pipe.
 */
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace varu::base {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // `fd_` is emptied before the result is known, so the destructor can't close the number again
  // after a failure.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

std::expected<PipeFds, int> make_pipe(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return std::unexpected(errno);
  return PipeFds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace varu::base
