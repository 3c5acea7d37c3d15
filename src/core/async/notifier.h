// Notifier: wakes every thread waiting on it at once.
//
// Each notify_all starts a new generation. `wait` returns at the next
// notification after the call; to close the gap between checking a condition
// and waiting, read `generation()` first and pass it to `wait_after`, which
// returns at once when a notification came in between. Copies share one
// state.
#pragma once

#include <cstdint>
#include <memory>

#include "core/async/wait.h"

namespace varu::core::async {

class Notifier {
 public:
  Notifier();

  void notify_all();
  std::uint64_t generation() const;

  std::expected<void, WaitError> wait(const Until& until);
  // Returns once a notification newer than generation `seen` has come.
  std::expected<void, WaitError> wait_after(std::uint64_t seen, const Until& until);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varu::core::async
