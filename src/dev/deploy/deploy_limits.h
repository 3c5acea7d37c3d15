// The fixed limits of a linked project's deploy and of a workspace deploy,
// each in one record whose defaults are the deploy's own values; tests
// shorten them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace varu::dev {

struct DeployLimits {
  // The build is killed after this ("the build took more than 15 minutes").
  std::chrono::milliseconds build{std::chrono::minutes(15)};
  // Lines of build output kept.
  std::size_t build_lines = 60;
  // The Steward calls: the mark, the reload and the log read.
  std::chrono::milliseconds mark_call{std::chrono::seconds(5)};
  std::chrono::milliseconds reload_call{std::chrono::seconds(90)};
  std::chrono::milliseconds log_call{std::chrono::seconds(10)};
  // What the reload asks Steward to wait for the plugin.
  std::uint32_t reload_wait_ms = 2000;
  // The pause between the reload or restart and the reading of the log.
  std::chrono::milliseconds settle{500};
  // The most log lines taken as problems.
  std::size_t problem_lines = 50;
};

struct WorkspaceDeployLimits {
  // Each build command.
  std::chrono::seconds command{std::chrono::minutes(30)};
  // Output lines a failed command adds to the run.
  std::size_t failed_lines = 40;
  // Steward's reload call.
  std::chrono::milliseconds steward_reload{std::chrono::seconds(120)};
  // The wait after a reload before the log is read.
  std::chrono::milliseconds log_check{std::chrono::seconds(3)};
  // PlugMan's command over the console: done when quiet this long, at most
  // `console_total`.
  std::chrono::milliseconds console_quiet{1500};
  std::chrono::milliseconds console_total{std::chrono::seconds(60)};
  // The launcher tool that relaunches the player's game.
  std::chrono::seconds relaunch_tool{180};
  // The interval of the run's live output events.
  std::chrono::milliseconds output_batch{100};
};

}  // namespace varu::dev
