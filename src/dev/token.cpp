#include "dev/token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace varu::dev {

namespace {

core::CoreError random_failed(int err) {
  return core::CoreError::area("random_source_failed", "the OS random source failed", {},
                               std::string(std::strerror(err)));
}

// The random device, for kernels without getrandom(2).
core::Status read_random_device(std::span<std::uint8_t> out) {
  int fd = -1;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::fail(random_failed(errno));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return core::fail(random_failed(err));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

core::Status os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return read_random_device(out.subspan(got));
      return core::fail(random_failed(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

core::Result<std::string> random_hex_token(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  VARU_TRY_VOID(os_random_bytes(bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace varu::dev
