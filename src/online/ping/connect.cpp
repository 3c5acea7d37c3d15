/*
 * Turns a host and port into socket addresses, then races non-blocking connects over them until
 * one succeeds. resolve_target yields the list in the resolver's order, and connect_first reorders
 * it through interleave_families and drives all attempts from one poll loop on the calling thread.
 * Name lookup alone moves to the blocking pool, because getaddrinfo takes no time limit of its
 * own. No state outlives a call: addresses and the winning socket are handed back by value.
 */
#include "online/ping/connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "online/server_address.h"

namespace varu::online {

using core::async::Clock;

std::string SockAddr::ip_text() const {
  // Zeroed, so an address of neither family gives an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
  } else if (family() == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::uint16_t SockAddr::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

SockAddr SockAddr::from_ip(std::string_view ip, std::uint16_t port) {
  SockAddr out;
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    return out;
  }
  // The IPv6 try starts from zeroed storage, so flow info and scope id are 0. Text that is no
  // literal of either family leaves family and length at 0.
  out.storage = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
  }
  return out;
}

namespace {

struct Lookup {
  int rc = 0;
  // errno as getaddrinfo left it, of use only when rc is EAI_SYSTEM.
  int err = 0;
  std::vector<SockAddr> addresses;
};

Lookup system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type, and the race would
  // try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  Lookup out;
  const std::string service = std::to_string(port);
  out.rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // errno belongs to the thread, so it is copied here on the pool thread; the thread that joins
  // would read its own value.
  out.err = errno;
  if (out.rc != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    SockAddr s;
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    out.addresses.push_back(s);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

Resolved resolve_target(const std::string& host, std::uint16_t port, core::async::Deadline limit) {
  if (is_ip_literal(host)) return Resolved{.outcome = Resolved::Outcome::Addresses, .addresses = {SockAddr::from_ip(host, port)}};
  std::string name = host;
  while (name.ends_with('.')) name.pop_back();
  // The lambda owns copies of the name and port, so the lookup does not depend on this frame,
  // which is left when the wait times out.
  auto handle = core::async::spawn_blocking([name, port] { return system_lookup(name, port); });
  auto got = handle.join(core::async::Until(limit));
  if (!got) {
    if (got.error() == core::async::WaitError::TimedOut) return Resolved{.outcome = Resolved::Outcome::TimedOut};
    return Resolved{.outcome = Resolved::Outcome::Failed, .error = handle.abandon_reason()};
  }
  if (got->rc != 0) {
    // EAI_SYSTEM only says that the cause is in errno; the other codes have a text of their own.
    const std::string text = got->rc == EAI_SYSTEM ? std::strerror(got->err) : ::gai_strerror(got->rc);
    if (is_unknown_host(text)) return Resolved{.outcome = Resolved::Outcome::UnknownHost};
    return Resolved{.outcome = Resolved::Outcome::Failed, .error = text};
  }
  if (got->addresses.empty()) return Resolved{.outcome = Resolved::Outcome::UnknownHost};
  return Resolved{.outcome = Resolved::Outcome::Addresses, .addresses = std::move(got->addresses)};
}

std::vector<SockAddr> interleave_families(const std::vector<SockAddr>& addresses) {
  if (addresses.empty()) return {};
  std::vector<SockAddr> same, other;
  for (const auto& a : addresses) (a.family() == addresses.front().family() ? same : other).push_back(a);
  std::vector<SockAddr> out;
  out.reserve(addresses.size());
  // The longer list sets the number of rounds, and the shorter one just runs out: three of the
  // first family and one of the other give s0, o0, s1, s2.
  for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
    if (i < same.size()) out.push_back(same[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

std::optional<SockAddr> peer_address(const Socket& socket) {
  SockAddr out;
  // In: the room in storage. Out: the size of the address written.
  out.length = sizeof out.storage;
  if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&out.storage), &out.length) != 0) return std::nullopt;
  return out;
}

namespace {

int set_nodelay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : errno;
}

struct Attempt {
  Socket socket;
  Clock::time_point started;
  SockAddr to;
};

}  // namespace

std::variant<Connected, ConnectFailed> connect_first(const std::vector<SockAddr>& addresses,
                                                      core::async::Deadline deadline,
                                                      Clock::duration attempt_timeout, Clock::duration stagger) {
  core::async::assert_blocking_allowed();
  const std::vector<SockAddr> order = interleave_families(addresses);
  std::size_t next = 0;
  std::vector<Attempt> running;
  int last_error = 0;
  // Read only while addresses remain. start_next stops short of the list's end only after setting
  // this or winning, so the initial value is never used.
  Clock::time_point last_start{};
  std::optional<Connected> won;

  // Starts the next attempt; a connect that fails or succeeds at once is
  // settled here (a failure moves on to the following address).
  const auto start_next = [&] {
    while (next < order.size() && !won) {
      const SockAddr& to = order[next++];
      Socket s(::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!s.is_open()) {
        last_error = errno;
        continue;
      }
      const auto now = Clock::now();
      if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0) {
        if (int err = set_nodelay(s.fd())) {
          last_error = err;
          continue;
        }
        won = Connected{std::move(s), to};
        return;
      }
      // EINPROGRESS is the normal start of a non-blocking connect; poll reports how it ends.
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      running.push_back(Attempt{std::move(s), now, to});
      last_start = now;
      return;
    }
  };

  start_next();
  while (!won) {
    // An empty address list ends here at once, with last_error 0 and so Unreachable.
    if (running.empty() && next >= order.size())
      return ConnectFailed{last_error == ECONNREFUSED ? ConnectFailed::Kind::Refused : ConnectFailed::Kind::Unreachable};
    auto now = Clock::now();
    if (now >= deadline) return ConnectFailed{ConnectFailed::Kind::TimedOut};
    // Sleeps until the earliest event. With a 5 s deadline, a 3 s attempt limit and a 250 ms
    // stagger, the first wake is at 250 ms while another address waits, else at 3 s.
    auto wake = deadline;
    if (next < order.size()) wake = std::min(wake, last_start + stagger);
    for (const auto& a : running) wake = std::min(wake, a.started + attempt_timeout);
    std::vector<pollfd> fds;
    for (const auto& a : running) fds.push_back(pollfd{.fd = a.socket.fd(), .events = POLLOUT, .revents = 0});
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(wake));
    // After an interrupted poll the round goes on with revents still 0, so it only checks the
    // times.
    if (ready < 0 && errno != EINTR) return ConnectFailed{ConnectFailed::Kind::Unreachable};
    now = Clock::now();
    int failed = 0;
    std::vector<Attempt> still;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Attempt& a = running[i];
      // Any event counts, since a failed connect may show as an error or hang-up; SO_ERROR then
      // tells success (0) from failure.
      if (!won && fds[i].revents) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(a.socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) err = set_nodelay(a.socket.fd());
        if (err == 0) {
          won = Connected{std::move(a.socket), a.to};
          continue;
        }
        last_error = err;
        ++failed;
        continue;
      }
      if (now >= a.started + attempt_timeout) {
        last_error = ETIMEDOUT;
        ++failed;
        continue;
      }
      still.push_back(std::move(a));
    }
    running = std::move(still);
    if (won) break;
    // Each failure starts the next attempt at once; otherwise the stagger does.
    for (int i = 0; i < failed; ++i) start_next();
    if (failed == 0 && next < order.size() && now >= last_start + stagger) start_next();
  }
  return std::move(*won);
}

}  // namespace varu::online
