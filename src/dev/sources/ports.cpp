#include "dev/sources/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace varu::dev::sources {

namespace {

bool can_bind(std::uint16_t port, in_addr_t address) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  return bound;
}

}  // namespace

bool port_is_free(std::uint16_t port) { return can_bind(port, INADDR_ANY) && can_bind(port, INADDR_LOOPBACK); }

core::Result<std::vector<std::uint16_t>> find_free_ports(std::size_t count, std::uint16_t base,
                                                         const std::set<std::uint16_t>& taken) {
  const std::uint32_t end = base >= 63536 ? 65535 : static_cast<std::uint32_t>(base) + 2000;
  std::vector<std::uint16_t> found;
  for (std::uint32_t p = base; p < end && found.size() < count; ++p) {
    const auto port = static_cast<std::uint16_t>(p);
    if (!taken.contains(port) && port_is_free(port)) found.push_back(port);
  }
  if (found.size() < count)
    return core::fail(core::CoreError::area("dev_no_free_port", "No free port was found for the server.", {},
                                            fmt::format("needed {} ports in {}..{}", count, base, end)));
  return found;
}

}  // namespace varu::dev::sources
