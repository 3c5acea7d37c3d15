#include "tests/support/flood.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::testing {

base::UniqueFd dial_loopback(std::uint16_t port, std::chrono::milliseconds bound) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval tv{static_cast<time_t>(bound.count() / 1000), static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fd.reset();
  return fd;
}

std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Flood::Flood(std::uint16_t port, Kind kind, std::size_t clients, std::size_t max_opens, std::string head)
    : port_(port),
      kind_(kind),
      clients_(clients),
      max_opens_(max_opens),
      head_(std::move(head)),
      wake_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this] { run(); });
}

std::chrono::nanoseconds Flood::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(wake_.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    thread_.join();
  }
  return cpu_;
}

base::UniqueFd Flood::open() {
  using namespace std::chrono_literals;
  ++opens_;
  auto fd = dial_loopback(port_, 200ms);
  if (!fd) return fd;
  if (kind_ == Kind::SlowHeads) send_all(fd.get(), "GET /api/info HTTP/1.1\r\nHost: x\r\n");
  if (kind_ == Kind::RefusedHeads) send_all(fd.get(), head_);
  return fd;
}

void Flood::run() {
  if (kind_ == Kind::Opener)
    run_opener();
  else
    run_held();
  cpu_ = cpu_time(CLOCK_THREAD_CPUTIME_ID);
}

void Flood::run_opener() {
  std::vector<base::UniqueFd> held(clients_);
  for (std::size_t n = 0; more(); ++n) {
    held[n % clients_].reset();
    held[n % clients_] = open();
  }
}

void Flood::run_held() {
  struct Held {
    base::UniqueFd fd;
    std::chrono::steady_clock::time_point until;
    bool answered = false;
  };
  const bool holds = kind_ == Kind::RefusedHeads;
  std::vector<Held> held(clients_);
  std::vector<pollfd> polled(clients_ + 1);
  while (more()) {
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients_ && more(); ++i) {
      Held& h = held[i];
      if (h.fd && !(holds && now >= h.until)) continue;
      h.fd.reset();
      h.fd = open();
      now = std::chrono::steady_clock::now();
      h.until = now + kHeldFor;
      h.answered = false;
    }
    if (!more()) break;
    polled[0] = {wake_.get(), POLLIN, 0};
    int timeout = -1;
    for (std::size_t i = 0; i < clients_; ++i) {
      const Held& h = held[i];
      // An answered head is held without reading: only its time is waited on.
      polled[i + 1] = {h.fd && !h.answered ? h.fd.get() : -1, POLLIN | POLLRDHUP, 0};
      if (holds && h.fd) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(h.until - now).count();
        timeout =
            static_cast<int>(timeout < 0 ? std::max<long long>(left, 0) : std::clamp<long long>(left, 0, timeout));
      }
    }
    const int n = ::poll(polled.data(), polled.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) break;
    for (std::size_t i = 0; n > 0 && i < clients_; ++i) {
      if (polled[i + 1].revents == 0) continue;
      ++answered_;
      // An answer (a refusal) or the close: held on, or come back at once.
      if (holds)
        held[i].answered = true;
      else
        held[i].fd.reset();
    }
  }
}

std::size_t calls_beside(const Flood& flood, std::uint16_t port, const std::string& request, std::size_t calls,
                         const std::function<bool(const std::string&)>& answered, std::chrono::milliseconds bound) {
  std::size_t out = 0;
  for (std::size_t call = 0, before = 0; call < calls; ++call) {
    // Each further call once the flood has opened more since the last one.
    if (call > 0 && !eventually([&] { return flood.opens() > before; }, bound)) {
      ADD_FAILURE() << "call " << call << ": the flood opens no more connections";
      break;
    }
    before = flood.opens();
    const base::UniqueFd fd = dial_loopback(port, bound);
    if (!fd || !send_all(fd.get(), request)) {
      ADD_FAILURE() << "call " << call << ": no connection";
      continue;
    }
    std::string got;
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto now = until - bound; now < until && !answered(got); now = std::chrono::steady_clock::now()) {
      pollfd p{fd.get(), POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (answered(got))
      ++out;
    else
      ADD_FAILURE() << "call " << call << " wasn't answered: " << got;
  }
  return out;
}

bool raise_file_limit(std::size_t files) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const auto want = static_cast<rlim_t>(files);
  if (limit.rlim_cur < want && limit.rlim_max > limit.rlim_cur) {
    limit.rlim_cur = std::min(limit.rlim_max, want);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  return limit.rlim_cur >= want;
}

}  // namespace varu::testing
