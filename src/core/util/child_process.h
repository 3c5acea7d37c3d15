// A started child of the launcher, from its start to its reaping: waits that
// take a token or a timeout, sends a signal only while the pid is still
// ours, and words how the child ended. Where the kernel has process
// descriptors, waits sleep on the child's own (pidfd_open); else they nap.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/util/spawn.h"

namespace varu::core::async {
class CancelToken;
}

namespace varu::core {

// How a child ended, from the status waitpid gave: "exit code N", or the
// signal as `signal_text` words it ("signal: 9 (SIGKILL)", " (core
// dumped)" when a core was written).
std::string exit_status_text(int wait_status);

// The exit code of a normal exit, and the signal that ended the child
// otherwise.
std::optional<int> exit_code_of(int wait_status);
std::optional<int> signal_of(int wait_status);

// A child reaped exactly once, by `wait` or `try_wait` (or left to a
// background thread by `reap_in_background`). Dropping it neither kills nor
// reaps the child. `on_gone`, when given, runs once the end has been seen
// and before the child is reaped, while its pid can't be reused.
class ChildProcess {
 public:
  // Starts `spec` (see `spawn_process`); the error is the system's.
  static std::expected<ChildProcess, std::error_code> start(const SpawnSpec& spec);

  // Takes over a child of this process that is already running.
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;

  pid_t pid() const { return pid_; }
  // The child's process descriptor for a poll of the caller's own (readable
  // once it has ended); -1 without one.
  int pidfd() const { return pidfd_.get(); }

  // Blocks until the child has ended and gives its wait status. With a
  // token, gives `Cancelled` (leaving the child running) once it fires.
  Result<int> wait(const async::CancelToken* cancel = nullptr, const std::function<void()>& on_gone = {});
  // Waits up to `timeout` for the child to end, without reaping it.
  void wait_for(std::chrono::milliseconds timeout) const;
  // The wait status when the child has ended, without blocking.
  std::optional<int> try_wait(const std::function<void()>& on_gone = {});
  // The status once reaped.
  std::optional<int> status() const { return status_; }
  // Sends `sig` unless the child has been reaped.
  void kill(int sig);
  // Leaves the reaping to a detached thread, so that nothing waits here and
  // no zombie stays behind.
  void reap_in_background() &&;

 private:
  pid_t pid_;
  base::UniqueFd pidfd_;
  std::optional<int> status_;
};

}  // namespace varu::core
