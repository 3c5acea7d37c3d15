#include "online/local_http/caller_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/ignore.h"

namespace varu::online::local_http {

namespace {

// Waits until the caller hangs up (then cancels) or `wake` becomes readable
// (the call is over). Once the caller has shut its sending side, the start
// of the answer goes out at once: a caller that closed its socket answers
// it with a reset. Gives the bytes of `start` sent.
std::size_t watch_caller(int fd, std::string_view start, base::UniqueFd wake, const core::async::CancelToken& token) {
  std::size_t sent = 0;
  bool ended = false;  // the caller's sending side has shut
  for (;;) {
    // After the end the socket reads as readable for good: only a hang-up
    // (always reported) is waited for then.
    pollfd p[2] = {{fd, static_cast<short>(ended ? 0 : POLLRDHUP), 0}, {wake.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return sent;
    }
    if (p[0].revents & (POLLHUP | POLLERR)) {
      token.cancel();
      return sent;
    }
    if (p[1].revents) return sent;
    if (!ended && (p[0].revents & POLLRDHUP)) {
      ended = true;
      if (start.empty()) continue;
      const ssize_t n = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent = static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        token.cancel();  // the write of the answer failed: the caller is gone
        return sent;
      }
    }
  }
}

}  // namespace

std::size_t CallerWatch::end() {
  if (!thread_.joinable()) return sent_;
  const char byte = 0;
  core::ignore(::write(wake_.get(), &byte, 1), "the watch's pipe is empty until now");
  thread_.join();
  return sent_;
}

core::async::CancelToken CallerWatch::token() {
  if (token_) return *token_;
  token_.emplace();
  if (fd_ < 0) return *token_;
  auto pipe = base::make_pipe(O_CLOEXEC);
  if (!pipe) return *token_;  // unwatched: the call runs to its end
  try {
    thread_ = std::thread([this, read = std::move(pipe->read), token = *token_]() mutable {
      sent_ = watch_caller(fd_, answer_start_, std::move(read), token);
    });
    wake_ = std::move(pipe->write);
  } catch (const std::system_error&) {
  }
  return *token_;
}

}  // namespace varu::online::local_http
