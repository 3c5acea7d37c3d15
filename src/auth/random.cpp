#include "auth/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace varu::auth {

core::Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::area("auth_random", "This computer couldn't provide secure random numbers.",
                                              {}, std::string(std::strerror(errno))));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace varu::auth
