/*
 * Answers by really binding and listening; each trial socket closes when can_listen returns, so
 * the loopback trial never meets the first one.
 */
#include "dev/machine/port_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/unique_fd.h"

namespace varu::dev {

namespace {

bool can_listen(std::uint16_t port, in_addr_t address) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  if (fd < 0) return false;
  // Without this option, connections left in TIME_WAIT would make bind fail.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
}

}  // namespace

// A failed first trial skips the second.
bool port_is_free(std::uint16_t port) { return can_listen(port, INADDR_ANY) && can_listen(port, INADDR_LOOPBACK); }

}  // namespace varu::dev
