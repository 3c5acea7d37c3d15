/*
 * The constructor spawns the watcher and the destructor joins it, so the descriptor they share is
 * closed only after the watcher's last write.
 */
#include "relay/stop_bell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "core/async/runtime.h"
#include "core/ignore.h"

namespace varu::relay {

StopBell::StopBell(StopReceiver stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  watcher_ = core::async::spawn([stop = std::move(stop), rung = rung_, done = done_, fd = fd_]() mutable {
    if (!wait_for_stop(stop, core::async::Until(done))) return;
    // Cancelled before the write, so a poll loop woken by the descriptor already finds rung()
    // true.
    rung.cancel();
    const std::uint64_t one = 1;
    if (fd >= 0) core::ignore(::write(fd, &one, sizeof one) == sizeof one, "a full counter is still readable");
  });
}

StopBell::~StopBell() {
  done_.cancel();
  core::ignore(watcher_.join(core::async::Until::forever()), "the watcher ends once told: only its end matters");
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace varu::relay
