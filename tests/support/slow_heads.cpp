#include "tests/support/slow_heads.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "tests/support/timeouts.h"

namespace varu::testing {

namespace {

constexpr std::string_view kHeadStart = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\n";

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A blocking connection to the port; empty when it can't be made.
base::UniqueFd connect_to(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  return fd;
}

// A connection holding the start of a head; empty when it can't be made.
base::UniqueFd slow_head(std::uint16_t port) {
  base::UniqueFd fd = connect_to(port);
  if (fd && !send_all(fd.get(), kHeadStart)) return {};
  return fd;
}

}  // namespace

SlowHeads::SlowHeads(std::uint16_t port, std::size_t count) : port_(port) {
  auto pipe = base::make_pipe(O_CLOEXEC);
  if (pipe) {
    wake_read_ = std::move(pipe->read);
    wake_write_ = std::move(pipe->write);
  }
  thread_ = std::thread([this, count] { run(count); });
}

SlowHeads::~SlowHeads() {
  const char byte = 0;
  if (wake_write_ && ::write(wake_write_.get(), &byte, 1) < 0) {
    // The thread then ends at its next wake-up at the latest.
  }
  thread_.join();
}

void SlowHeads::run(std::size_t count) {
  std::vector<base::UniqueFd> heads;
  for (std::size_t i = 0; i < count; ++i) {
    heads.push_back(slow_head(port_));
    if (heads.back()) ++holding_;
  }
  std::vector<pollfd> polled(count + 1);
  for (;;) {
    polled[0] = {wake_read_.get(), POLLIN, 0};
    for (std::size_t i = 0; i < count; ++i) polled[i + 1] = {heads[i].get(), POLLIN, 0};
    // A connection that couldn't be made is tried again at the next round.
    if (::poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (heads[i] && polled[i + 1].revents == 0) continue;
      if (heads[i]) {
        // An answer (a refusal) is read and dropped; the end comes after it.
        char sink[4096];
        const ssize_t n = ::recv(heads[i].get(), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
        heads[i].reset();
        --holding_;
      }
      heads[i] = slow_head(port_);
      if (heads[i]) {
        ++holding_;
        ++reconnects_;
      }
    }
  }
}

std::string exchange_once(std::uint16_t port, std::string_view request, std::chrono::milliseconds bound) {
  const base::UniqueFd fd = connect_to(port);
  if (!fd || !send_all(fd.get(), request)) return {};
  std::string out;
  const auto until = std::chrono::steady_clock::now() + bound;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    pollfd p{fd.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string> paced_exchanges(std::uint16_t port, std::string_view request, std::size_t calls,
                                         const SlowHeads& heads, std::chrono::milliseconds bound) {
  std::vector<std::string> answers;
  const std::size_t full = heads.holding();
  for (std::size_t i = 0; i < calls; ++i) {
    const std::size_t before = heads.reconnects();
    answers.push_back(exchange_once(port, request, bound));
    // A server that had room closed no head: the next call goes at the bound.
    static_cast<void>(eventually([&] { return heads.reconnects() > before && heads.holding() >= full; }, bound));
  }
  return answers;
}

}  // namespace varu::testing
