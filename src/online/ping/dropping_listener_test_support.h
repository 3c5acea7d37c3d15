// A listener whose accept queue is full, so that the kernel drops further
// connection attempts: a connect to it neither succeeds nor fails until its
// own time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace varu::online::testing {

class DroppingListener {
 public:
  // `ip` is "127.0.0.1" or "::1"; `port` 0 picks a free one.
  explicit DroppingListener(const std::string& ip, std::uint16_t port = 0) {
    const bool v6 = ip.find(':') != std::string::npos;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
      sa->sin6_family = AF_INET6;
      sa->sin6_port = htons(port);
      inet_pton(AF_INET6, ip.c_str(), &sa->sin6_addr);
      len = sizeof *sa;
    } else {
      auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
      sa->sin_family = AF_INET;
      sa->sin_port = htons(port);
      inet_pton(AF_INET, ip.c_str(), &sa->sin_addr);
      len = sizeof *sa;
    }
    listener_.reset(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener_.get(), 0) != 0)
      return;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    for (int i = 0; i < 3; ++i) {
      base::UniqueFd c(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(c.get(), reinterpret_cast<sockaddr*>(&ss), len);
      fill_.push_back(std::move(c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::uint16_t port() const { return port_; }

 private:
  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::vector<base::UniqueFd> fill_;
};

}  // namespace varu::online::testing
