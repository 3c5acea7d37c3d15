// ChangeNotice: a notification that keeps at most one wake-up. One given
// while nobody waits is kept for the next wait; several given meanwhile
// still make one. For a loop that redoes its work when something changed.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/async/wait.h"

namespace varu::core::async {

class ChangeNotice {
 public:
  enum class Woken { Notified, TimedOut, Cancelled };
  void notify();
  // Takes the wake-up, waiting for it as `until` allows.
  Woken wait(const Until& until);
  // True while a wake-up is kept (for checks).
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace varu::core::async
