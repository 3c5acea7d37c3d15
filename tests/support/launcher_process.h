// The launcher's executable run as a child of a test: the `VARU_` variables
// of the test's environment left out and the test's own added, standard
// input from /dev/null, standard output and error appended to one file. The
// child is killed at the end of the handle's life unless it has exited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varu::testing {

struct LauncherProcess {
  pid_t pid = -1;

  LauncherProcess() = default;
  LauncherProcess(LauncherProcess&& other) noexcept : pid(other.pid) { other.pid = -1; }
  LauncherProcess& operator=(LauncherProcess&&) = delete;
  ~LauncherProcess();

  // Waits up to `limit` for the exit; the wait status, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
};

// Starts `exe` with `args` and the `env` entries ("NAME=value") added.
LauncherProcess start_launcher_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::filesystem::path& output);

}  // namespace varu::testing
