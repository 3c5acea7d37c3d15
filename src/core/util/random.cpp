/*
 * Fills a caller's buffer from the kernel, looping because one call may be interrupted or deliver
 * fewer bytes than asked for. Only ENOSYS switches to the device, which is handed just the
 * unfilled rest, so bytes already received stay. Any other error is returned at once, and the
 * buffer may then be partly written.
 */
#include "core/util/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace varu::core {

namespace {

std::unexpected<std::error_code> failed(int err) { return std::unexpected(std::error_code(err, std::system_category())); }

// The random device, for kernels without getrandom(2).
std::expected<void, std::error_code> read_random_device(std::span<std::uint8_t> out) {
  base::UniqueFd fd;
  do {
    fd.reset(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return failed(errno);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so end of file gets EIO instead of a stale code; treated as
    // progress, it would loop forever.
    if (n <= 0) return failed(n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return read_random_device(out.subspan(got));
      return failed(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace varu::core
