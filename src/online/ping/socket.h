// A TCP connection as the ping uses it: one non-blocking, close-on-exec
// socket, and reads and writes that wait under `poll` until a deadline.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include "base/unique_fd.h"
#include "core/async/wait.h"

namespace varu::online {

// One read or write step: the bytes moved, or the errno of a failure, or
// the deadline passing first. A read of 0 bytes without an error is the end
// of the peer's data.
struct IoStep {
  std::size_t bytes = 0;
  int error = 0;
  bool timed_out = false;
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.valid(); }
  void close() {
    fd_.reset();
    ahead_.reset();
    ahead_begin_ = ahead_end_ = 0;
  }

 private:
  friend IoStep read_some(Socket& socket, std::span<char> into, core::async::Deadline deadline);

  base::UniqueFd fd_;
  // Bytes received ahead of the reads that asked for them: a short read (a
  // frame's length) takes what is there in one call, and the reads after it
  // are served from here.
  std::unique_ptr<char[]> ahead_;
  std::size_t ahead_begin_ = 0;
  std::size_t ahead_end_ = 0;
};


// Reads what is there (at most `into.size()` bytes), waiting for data until
// `deadline`. An interrupted call is retried. A read shorter than the socket's
// read-ahead receives up to that much and keeps the rest for the next reads.
IoStep read_some(Socket& socket, std::span<char> into, core::async::Deadline deadline);

// Writes all of `bytes`, waiting for room until `deadline`. An interrupted
// write is retried; a write that takes no byte is the error EIO.
IoStep write_with_deadline(Socket& socket, std::string_view bytes, core::async::Deadline deadline);

// Milliseconds to wait in poll for `deadline`, rounded up, at least 0.
int poll_timeout_ms(core::async::Deadline deadline);

}  // namespace varu::online
