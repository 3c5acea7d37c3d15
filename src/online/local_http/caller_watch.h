// A call's watch on its caller: a token cancelled once the caller hangs up
// (its connection reset or in error) before the answer is out, so long work
// a call started can stop rather than run on for nobody. A caller that only
// shuts its sending side (a script that sends its call and then its end)
// still waits for the answer: the end alone doesn't tell it from a caller
// that closed its socket, so the watch then sends the answer's first bytes
// (the start every answer on the connection has), which a closed socket
// answers with a reset and a half-closed one keeps for its read. The watch
// waits on the connection from a thread of its own, started at the first
// `token()`: a call that never asks costs nothing. Data the caller sends
// meanwhile (its next request) is left alone for the connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/cancel_token.h"

namespace varu::online::local_http {

class CallerWatch {
 public:
  // `fd` is the caller's connection, borrowed for the watch's life; -1 for
  // a caller that can't be watched (its token never fires). `answer_start`
  // (kept by the caller) is what every answer on it begins with; empty
  // when none may go early (a half-closed caller then never cancels).
  explicit CallerWatch(int fd, std::string_view answer_start = {}) : fd_(fd), answer_start_(answer_start) {}
  CallerWatch(const CallerWatch&) = delete;
  CallerWatch& operator=(const CallerWatch&) = delete;
  // Ends the watch (and waits for its thread) before the connection goes on.
  ~CallerWatch() { end(); }

  // The call's cancellation; the watch starts on the first ask.
  core::async::CancelToken token();

  // Ends the watch and waits for its thread; the number of `answer_start`'s
  // bytes it has sent, which the answer then leaves out.
  std::size_t end();

 private:
  int fd_;
  std::string_view answer_start_;
  std::optional<core::async::CancelToken> token_;
  base::UniqueFd wake_;  // written to end the watch
  std::thread thread_;
  std::size_t sent_ = 0;  // written by the thread, read after its join
};

}  // namespace varu::online::local_http
