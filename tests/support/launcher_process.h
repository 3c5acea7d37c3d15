// The launcher's executable run as a child of a test: the `VARU_` variables
// of the test's environment left out (but the run's folder,
// VARU_TEST_RUN_DIR, which marks the run's processes) and the test's own
// added, standard output and error appended to one file, and the
// sanitizers' symbolization off (launcher_process.cpp says why). Standard
// input is the child's lifeline, a pipe whose only write end the handle
// holds, with VARU_TEST_LIFELINE set: a dev host so started stops with its
// servers when the test's process ends however it ends (killed, say). The
// child is killed at the end of the handle's life unless it has exited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/child_process.h"

namespace varu::testing {

class LauncherProcess {
 public:
  LauncherProcess() = default;
  // `lifeline`: the write end of the child's standard input, when it is one.
  explicit LauncherProcess(core::ChildProcess child, base::UniqueFd lifeline = base::UniqueFd())
      : child_(std::move(child)), lifeline_(std::move(lifeline)) {}
  LauncherProcess(LauncherProcess&& other) noexcept
      : child_(std::exchange(other.child_, std::nullopt)), lifeline_(std::move(other.lifeline_)) {}
  LauncherProcess& operator=(LauncherProcess&&) = delete;
  ~LauncherProcess();

  // The child's pid; -1 when it didn't start.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // Sends `sig` unless the child has been reaped.
  void kill(int sig);
  // Waits up to `limit` for the exit; the wait status, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  std::optional<core::ChildProcess> child_;
  base::UniqueFd lifeline_;  // the write end of the child's standard input
};

// Starts `exe` with `args` and the `env` entries ("NAME=value") added.
LauncherProcess start_launcher_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::filesystem::path& output);

}  // namespace varu::testing
