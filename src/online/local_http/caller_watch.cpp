#include "online/local_http/caller_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/ignore.h"

namespace varu::online::local_http {

namespace {

// Waits until the caller's side of `fd` closes (then cancels) or `wake`
// becomes readable (the call is over).
void watch_caller(int fd, base::UniqueFd wake, const core::async::CancelToken& token) {
  for (;;) {
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      token.cancel();
      return;
    }
    if (p[1].revents) return;
  }
}

}  // namespace

CallerWatch::~CallerWatch() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  core::ignore(::write(wake_.get(), &byte, 1), "the watch's pipe is empty until now");
  thread_.join();
}

core::async::CancelToken CallerWatch::token() {
  if (token_) return *token_;
  token_.emplace();
  if (fd_ < 0) return *token_;
  auto pipe = base::make_pipe(O_CLOEXEC);
  if (!pipe) return *token_;  // unwatched: the call runs to its end
  try {
    thread_ = std::thread(watch_caller, fd_, std::move(pipe->read), *token_);
    wake_ = std::move(pipe->write);
  } catch (const std::system_error&) {
  }
  return *token_;
}

}  // namespace varu::online::local_http
