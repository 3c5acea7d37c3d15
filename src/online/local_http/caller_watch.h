// A call's watch on its caller: a token cancelled once the caller closes
// its connection (or shuts its sending side) before the answer is out, so
// long work a call started can stop rather than run on for nobody. The
// watch waits on the connection from a thread of its own, started at the
// first `token()`: a call that never asks costs nothing. Data the caller
// sends meanwhile (its next request) is left alone for the connection.
#pragma once

#include <optional>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/cancel_token.h"

namespace varu::online::local_http {

class CallerWatch {
 public:
  // `fd` is the caller's connection, borrowed for the watch's life; -1 for
  // a caller that can't be watched (its token never fires).
  explicit CallerWatch(int fd) : fd_(fd) {}
  CallerWatch(const CallerWatch&) = delete;
  CallerWatch& operator=(const CallerWatch&) = delete;
  // Ends the watch (and waits for its thread) before the connection goes on.
  ~CallerWatch();

  // The call's cancellation; the watch starts on the first ask.
  core::async::CancelToken token();

 private:
  int fd_;
  std::optional<core::async::CancelToken> token_;
  base::UniqueFd wake_;  // written to end the watch
  std::thread thread_;
};

}  // namespace varu::online::local_http
