// The stop signal made pollable: a watcher task waits for it and then
// cancels a token (for runtime waits) and rings an event descriptor (for a
// poll loop). The watcher ends with the bell.
#pragma once

#include "core/async/cancel_token.h"
#include "core/async/join_handle.h"
#include "relay/config.h"

namespace varu::relay {

class StopBell {
 public:
  explicit StopBell(StopReceiver stop);
  ~StopBell();
  StopBell(const StopBell&) = delete;
  StopBell& operator=(const StopBell&) = delete;

  // Readable once the stop came.
  int fd() const { return fd_; }
  // Cancelled once the stop came.
  const core::async::CancelToken& token() const { return rung_; }
  bool rung() const { return rung_.is_cancelled(); }

 private:
  int fd_ = -1;
  core::async::CancelToken rung_;
  core::async::CancelToken done_;
  core::async::JoinHandle<void> watcher_;
};

}  // namespace varu::relay
