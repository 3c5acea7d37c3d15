/*
 * Reads and writes on a non-blocking socket try the system call first and wait in poll only after
 * it reports that it would block. Both loops share wait_ready, which turns the deadline into poll
 * timeouts, and then try the call again. Small reads go through the buffer inside Socket, which
 * has to be drained before anything new is received, or bytes would come out of order.
 */
#include "online/ping/socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "core/async/blocking.h"

namespace varu::online {

using core::async::Clock;


int poll_timeout_ms(core::async::Deadline deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up matters near the deadline: 0.2 ms left becomes 1, whereas 0 would make poll return
  // at once and wait_ready spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

namespace {

// Enough for a pong or a small status in one call.
constexpr std::size_t kReadAhead = 1024;

// Waits until the socket is ready for `events`; false when the deadline
// passed first.
bool wait_ready(int fd, short events, core::async::Deadline deadline, int& error) {
  for (;;) {
    if (Clock::now() >= deadline) return false;
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, poll_timeout_ms(deadline));
    // The returned events aren't looked at: an error or hang-up also counts as ready, and the
    // caller's next recv or send reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      // True with error set means that poll itself failed, so callers check error after a true
      // return.
      error = errno;
      return true;
    }
  }
}

}  // namespace

IoStep read_some(Socket& socket, std::span<char> into, core::async::Deadline deadline) {
  core::async::assert_blocking_allowed();
  const auto take_ahead = [&] {
    const std::size_t n = std::min(into.size(), socket.ahead_end_ - socket.ahead_begin_);
    if (n) std::memcpy(into.data(), socket.ahead_.get() + socket.ahead_begin_, n);
    socket.ahead_begin_ += n;
    return IoStep{.bytes = n};
  };
  if (socket.ahead_begin_ < socket.ahead_end_ || into.empty()) return take_ahead();
  // A 5-byte read that finds 300 bytes waiting receives all 300, returns 5 and leaves 295 for
  // later; a read of 1024 or more goes straight into the caller's memory.
  const bool ahead = into.size() < kReadAhead;
  if (ahead && !socket.ahead_) socket.ahead_ = std::make_unique<char[]>(kReadAhead);
  for (;;) {
    const ssize_t n = ahead ? ::recv(socket.fd(), socket.ahead_.get(), kReadAhead, 0)
                            : ::recv(socket.fd(), into.data(), into.size(), 0);
    if (n >= 0 && ahead) {
      socket.ahead_begin_ = 0;
      socket.ahead_end_ = static_cast<std::size_t>(n);
      return take_ahead();
    }
    if (n >= 0) return IoStep{.bytes = static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStep{.error = errno};
    int error = 0;
    if (!wait_ready(socket.fd(), POLLIN, deadline, error)) return IoStep{.timed_out = true};
    if (error) return IoStep{.error = error};
  }
}

IoStep write_with_deadline(Socket& socket, std::string_view bytes, core::async::Deadline deadline) {
  core::async::assert_blocking_allowed();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL, a write to a connection the peer has closed gives the error EPIPE instead
    // of a SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(socket.fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return IoStep{.bytes = done, .error = EIO};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStep{.bytes = done, .error = errno};
    int error = 0;
    if (!wait_ready(socket.fd(), POLLOUT, deadline, error)) return IoStep{.bytes = done, .timed_out = true};
    if (error) return IoStep{.bytes = done, .error = error};
  }
  return IoStep{.bytes = done};
}

}  // namespace varu::online
