// Test support: bare TCP sockets on 127.0.0.1, for tests that speak to a
// server byte by byte or stand up a listener of their own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace varu::testing {

// A connection to 127.0.0.1:`port`; an empty descriptor when the connect
// fails (errno says why).
inline base::UniqueFd connect_loopback(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int why = errno;
    fd.reset();
    errno = why;
  }
  return fd;
}

// A listener on 127.0.0.1 at a port the system picks, with room for
// `backlog` waiting connections, and the port.
inline std::pair<base::UniqueFd, std::uint16_t> listen_loopback(int backlog = 64) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(listener.get(), backlog), 0);
  socklen_t len = sizeof sa;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  return {std::move(listener), ntohs(sa.sin_port)};
}

// A port on 127.0.0.1 where a connection is refused. A socket is bound there
// and never listens, and it is held until the test program ends: a port
// freed again could be taken by another program's listener before the test
// connects.
inline std::uint16_t refused_loopback_port() {
  static std::mutex lock;
  static std::vector<base::UniqueFd> held;
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  const std::scoped_lock guard(lock);
  held.push_back(std::move(fd));
  return ntohs(sa.sin_port);
}

// Sends all of `bytes`; false when the connection takes no more.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// All that `fd` reads until its peer closes (or the read fails).
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace varu::testing
