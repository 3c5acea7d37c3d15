// The relay client's start and handle. `relay_start` checks the
// configuration, makes the state cell, the guest table and the stop
// signal, starts the connection task and returns at once; a failed check
// gives a handle whose state is already failed and that runs nothing.
//
// The handle: `state()` watches the published state, `guests()` copies the
// guest table, `stop()` ends the client and waits for it (publishing off),
// and letting the handle go without stop sets the stop signal and leaves
// the task to end by itself.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/async/join_handle.h"
#include "relay/config.h"
#include "relay/guest_streams.h"

namespace varu::relay {

class RelayHandle {
 public:
  // A moved-from handle holds nothing and stops nothing.
  RelayHandle(RelayHandle&& other) noexcept;
  RelayHandle& operator=(RelayHandle&& other) noexcept;
  ~RelayHandle();

  // A watcher that sees the current state first, then each change.
  StateReceiver state() const;
  // The connected guests in ascending order of id.
  std::vector<GuestEntry> guests() const;
  // Sets the stop signal, waits for the connection task, empties the guest
  // table and publishes off.
  void stop() &&;

 private:
  friend RelayHandle relay_start(RelayConfig config);
  RelayHandle() = default;
  void release();

  std::shared_ptr<StateSender> state_;
  std::shared_ptr<GuestTable> guests_;
  std::optional<StopSender> stop_;
  core::async::JoinHandle<void> task_;
};

// Must be called with a runtime to start the task on (the calling thread's,
// else the process-wide one).
RelayHandle relay_start(RelayConfig config);

}  // namespace varu::relay
