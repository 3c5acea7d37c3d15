/*
 * Carries what presence should show from the setters to the task that reads it. A setter hands
 * PresenceCell::update a small change, the cell compares the result with the old value, and a real
 * difference raises the version and signals the PresenceWake. The cell's mutex is released before
 * the wake's is taken, so the two are not held together here. Closing the cell signals too, so a
 * sleeping task learns of the end.
 */
#include "online/presence/input.h"

#include <array>

#include "core/async/blocking.h"
#include "core/async/wait.h"
#include "core/ignore.h"

namespace varu::online {

void PresenceWake::signal() {
  {
    // Counting under the mutex keeps a signal from falling between a waiter's check of the count
    // and its sleep.
    std::lock_guard lock(mutex);
    ++signals;
  }
  cv.notify_all();
}

void PresenceWake::wait(std::uint64_t seen, std::optional<core::async::Deadline> deadline) {
  core::async::assert_blocking_allowed();
  std::unique_lock lock(mutex);
  waiting = Waiting{.seen = seen, .deadline = deadline};
  cv.notify_all();  // a test waiting for the task to settle looks again
  const core::async::Until until = deadline ? core::async::Until(*deadline) : core::async::Until::forever();
  // If a signal came after the caller noted `seen`, say 4 noted and 5 counted now, this returns at
  // once instead of sleeping through it.
  core::ignore(core::async::detail::wait_until(lock, cv, until, [&] { return signals != seen; }),
               "a signal or the time: the task looks at both");
  waiting.reset();
}

void PresenceCell::update(const std::function<void(PresenceInput&)>& change) {
  {
    base::MutexLock lock(mutex_);
    if (closed_) return;
    PresenceInput next = value_;
    // The change runs with mutex_ held, so it must not call back into this cell.
    change(next);
    if (next == value_) return;
    value_ = std::move(next);
    ++version_;
  }
  wake_->signal();
}

std::pair<PresenceInput, std::uint64_t> PresenceCell::read() const {
  base::MutexLock lock(mutex_);
  return {value_, version_};
}

std::uint64_t PresenceCell::version() const {
  base::MutexLock lock(mutex_);
  return version_;
}

bool PresenceCell::closed() const {
  base::MutexLock lock(mutex_);
  return closed_;
}

void PresenceCell::close() {
  {
    base::MutexLock lock(mutex_);
    closed_ = true;
  }
  wake_->signal();
}

std::shared_ptr<PresenceHandle> make_presence_handle(PresenceInput initial, std::shared_ptr<PresenceWake> wake) {
  if (!wake) wake = std::make_shared<PresenceWake>();
  return std::make_shared<PresenceHandle>(std::make_shared<PresenceCell>(std::move(initial), std::move(wake)));
}

PresencePage parse_presence_page(std::string_view name) {
  // The position is the code: "servers" at index 2 gives 3, so reordering the names changes their
  // meaning.
  static constexpr std::array<std::string_view, 8> kPages = {"games", "library", "servers", "mods", "modpacks",
                                                               "resourcepacks", "shaders", "datapacks"};
  for (std::size_t i = 0; i < kPages.size(); ++i)
    if (kPages[i] == name) return static_cast<PresencePage>(i + 1);
  return 0;
}

void presence_set_page(PresenceHandle* handle, PresencePage page) {
  if (!handle) return;
  handle->cell().update([page](PresenceInput& in) {
    in.page = page;
    // A running game or an unset activity stays as it is; the stored page then serves the next
    // presence_set_idle.
    if (std::holds_alternative<PresenceIdle>(in.activity)) in.activity = PresenceIdle{page};
  });
}

void presence_set_enabled(PresenceHandle* handle, bool enabled) {
  if (handle) handle->cell().update([enabled](PresenceInput& in) { in.enabled = enabled; });
}

void presence_set_playing(PresenceHandle* handle, PresenceGame game) {
  if (handle) handle->cell().update([&game](PresenceInput& in) { in.activity = game; });
}

void presence_set_idle(PresenceHandle* handle) {
  if (handle) handle->cell().update([](PresenceInput& in) { in.activity = PresenceIdle{in.page}; });
}

}  // namespace varu::online
