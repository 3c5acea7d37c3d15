// A TCP connection as the ping uses it: one non-blocking, close-on-exec
// socket, and reads and writes that wait under `poll` until a deadline.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include "base/unique_fd.h"
#include "core/async/wait.h"

namespace varu::online {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.valid(); }
  void close() { fd_.reset(); }

 private:
  base::UniqueFd fd_;
};

// One read or write step: the bytes moved, or the errno of a failure, or
// the deadline passing first. A read of 0 bytes without an error is the end
// of the peer's data.
struct IoStep {
  std::size_t bytes = 0;
  int error = 0;
  bool timed_out = false;
};

// Reads what is there (at most `into.size()` bytes), waiting for data until
// `deadline`. An interrupted call is retried.
IoStep read_some(Socket& socket, std::span<char> into, core::async::Deadline deadline);

// Writes all of `bytes`, waiting for room until `deadline`. An interrupted
// write is retried; a write that takes no byte is the error EIO.
IoStep write_with_deadline(Socket& socket, std::string_view bytes, core::async::Deadline deadline);

// Milliseconds to wait in poll for `deadline`, rounded up, at least 0.
int poll_timeout_ms(core::async::Deadline deadline);

}  // namespace varu::online
