// SIGINT and SIGTERM turned into the cancellation of a token: the signal
// handler only writes a byte to a pipe (all it may do), a thread of its own
// reads it and cancels the token. Dropping the watch ends the thread and
// puts the system's default actions back.
#pragma once

#include <memory>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/cancel_token.h"

namespace varu::dev {

class StopSignals {
 public:
  // None when the handlers or the pipe can't be set up.
  static std::unique_ptr<StopSignals> watch(core::async::CancelToken token);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals() = default;
  base::PipeFds pipe_;
  std::thread thread_;
};

}  // namespace varu::dev
