/*
 * Starts the child, then alternates between checking for its exit and waiting for the time left,
 * until it ends or the deadline passes. A child that can't be started gives false, just like one
 * that fails or runs too long.
 */
#include "dev/clients/quiet_run.h"

#include <algorithm>
#include <csignal>

#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "game/launch/environment.h"

namespace varu::dev {

bool run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  core::SpawnSpec spec{.argv = argv, .search_path = true};
  spec.env = core::environment_without(
      std::vector<std::string>(std::begin(game::launch::kJavaOptionVariables), std::end(game::launch::kJavaOptionVariables)));
  auto started = core::ChildProcess::start(spec);
  if (!started) return false;
  core::ChildProcess& child = *started;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Checked before the deadline, so a child that has just ended still counts.
    if (auto status = child.try_wait()) return core::exit_code_of(*status) == 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // The cast rounds down: 0.4 ms left would become a wait of 0 and spin, so one millisecond is
    // added.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    // Without a process descriptor the wait is a nap: look again soon.
    if (child.pidfd() < 0) left = std::min(left, std::chrono::milliseconds(20));
    child.wait_for(left);
  }
  child.kill(SIGKILL);
  std::move(child).reap_in_background();
  return false;
}

}  // namespace varu::dev
