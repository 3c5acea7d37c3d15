// Raw loopback clients for tests of the launcher's loopback servers: a
// house of slow heads that come back as soon as the server closes them (what
// a local user without a token can hold against the connection cap), and
// one whole exchange on a connection of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace varu::testing {

// `count` connections to 127.0.0.1:`port`, each holding an unfinished
// request head (a request line and one field, never the blank line). A
// connection the server closes (to make room, or at its head deadline) is
// opened again at once with the same start, from one thread of its own.
class SlowHeads {
 public:
  SlowHeads(std::uint16_t port, std::size_t count);
  SlowHeads(const SlowHeads&) = delete;
  SlowHeads& operator=(const SlowHeads&) = delete;
  // Stops coming back and closes every connection.
  ~SlowHeads();

  // Connections open now with their head's start sent.
  std::size_t holding() const { return holding_.load(); }
  // Connections opened again after the server closed one.
  std::size_t reconnects() const { return reconnects_.load(); }

 private:
  void run(std::size_t count);

  std::uint16_t port_;
  base::UniqueFd wake_read_;
  base::UniqueFd wake_write_;
  std::atomic<std::size_t> holding_{0};
  std::atomic<std::size_t> reconnects_{0};
  std::thread thread_;
};

// Sends `request` whole on a new connection and reads until the server
// closes it or `bound` passed; empty when nothing connects.
std::string exchange_once(std::uint16_t port, std::string_view request, std::chrono::milliseconds bound);

// `calls` exchanges of `request` one after the other beside `heads`, each
// bounded by `bound`; a full server makes room for a call by closing a slow
// head, so the next call starts once the heads are all back (within
// `bound`) and meets a full server again. Their answers in order.
std::vector<std::string> paced_exchanges(std::uint16_t port, std::string_view request, std::size_t calls,
                                         const SlowHeads& heads, std::chrono::milliseconds bound);

}  // namespace varu::testing
