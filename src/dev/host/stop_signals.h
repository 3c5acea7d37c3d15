// SIGINT and SIGTERM turned into the cancellation of a token: the signal
// handler only writes a byte to a pipe (all it may do), a thread of its own
// reads it and cancels the token. The same thread may watch a lifeline, a
// pipe's read end whose writer is the process that started the host: once
// it closes, `on_lifeline_end` runs and the token is cancelled. Dropping the
// watch ends the thread and puts the system's default actions back.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/cancel_token.h"

namespace varu::dev {

class StopSignals {
 public:
  // None when the handlers or the pipe can't be set up. `lifeline` is -1
  // for none.
  static std::unique_ptr<StopSignals> watch(core::async::CancelToken token, int lifeline = -1,
                                            std::function<void()> on_lifeline_end = {});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals() = default;
  base::PipeFds pipe_;
  std::thread thread_;
};

}  // namespace varu::dev
