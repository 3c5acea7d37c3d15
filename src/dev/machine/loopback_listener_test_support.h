// A TCP listener on 127.0.0.1, on a port the kernel picks, that never
// accepts: connections to it still complete (the kernel's backlog takes
// them) and stay open while it lives. It makes a port busy, or a server
// reachable, for a test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "tests/support/loopback_socket.h"

namespace varu::dev {

class LoopbackListener {
 public:
  LoopbackListener() : LoopbackListener(varu::testing::listen_loopback(16)) {}
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  explicit LoopbackListener(std::pair<base::UniqueFd, std::uint16_t> listening)
      : fd_(std::move(listening.first)), port_(listening.second) {}

  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace varu::dev
