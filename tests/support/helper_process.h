// A helper process forked from a test to start a child and then be killed,
// for the tests of what a child does once the process that started it is
// gone (a test ended by a timeout or the OOM killer, say): the child is
// then nobody's, and the test watches it through a process descriptor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/unique_fd.h"

namespace varu::testing {

class HelperStarted {
 public:
  // Forks the helper, which runs `start` (the pid of the child it started,
  // or -1), reports the pid and waits to be killed. Nothing when the helper
  // or its child didn't start within `bound`.
  static std::optional<HelperStarted> start(const std::function<pid_t()>& start, std::chrono::milliseconds bound);
  HelperStarted(HelperStarted&& other) noexcept;
  HelperStarted& operator=(HelperStarted&&) = delete;
  // Kills the helper and the child where they still run.
  ~HelperStarted();

  pid_t child() const { return child_; }
  // Kills the helper with SIGKILL and reaps it.
  void kill_helper();
  // Whether the child ended within `bound`.
  bool child_ends_within(std::chrono::milliseconds bound) const;

 private:
  HelperStarted(pid_t helper, pid_t child);
  pid_t helper_ = -1;
  pid_t child_ = -1;
  base::UniqueFd child_pidfd_;
};

// A descriptor of the process `pid` (not necessarily a child), -1 when the
// kernel has none or the process is gone.
base::UniqueFd open_process(pid_t pid);
// Whether the process behind `pidfd` ended within `bound`.
bool process_ends_within(int pidfd, std::chrono::milliseconds bound);

}  // namespace varu::testing
