// The runs of a workspace's actions: a run resolved from the action's
// declaration and the caller's arguments (params bound in order, the `{id}`
// of a per-server action, extra arguments where a word is exactly
// "{args}", the working folder kept inside the workspace), the variables
// the program gets, and the run itself with its `dev_action` events: the
// start, the new output every interval while the program prints, the end
// with the run's record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/change_notice.h"
#include "core/async/join_handle.h"
#include "core/error.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"
#include "dev/process/step_runner.h"

namespace varu::dev {

// The time limit of an action without `timeout_s`.
inline constexpr std::chrono::seconds kActionTimeout{1800};

// The run's record as the bench reports it.
ActionResult action_result_of(StepRun run);

// {workspace, action, argv, exitCode (when set), ok, timedOut, ms, output,
// lines, deploy (when set)}.
nlohmann::ordered_json action_result_json(const ActionResult& result);

// `dev_manifest_invalid` "varu-dev.yml isn't valid: actions.{}.run is empty.".
core::CoreError action_run_empty_error(std::string_view action);

// The step one run of the action takes; the refusals of bad arguments, a
// missing server id, an unsafe `cwd` or an empty run come before anything
// runs.
core::Result<StepSpec> resolve_action_run(const LoadedWorkspace& workspace, std::string_view action,
                                          const std::optional<std::string>& server_id,
                                          const std::vector<std::string>& args);

// The variables of an action run, in order: the workspace's, then
// `VARU_LAUNCHER_HOME`, `VARU_DEV_WORKSPACE`, `VARU_DEV_ACTION`, then
// `VARU_BIN` with the tool's path when the host has no `VARU_BIN` of its own
// (`host_has_varu_bin`) and the tool is known.
std::vector<std::pair<std::string, std::string>> action_variables(
    std::vector<std::pair<std::string, std::string>> workspace_vars, const std::filesystem::path& dev_home,
    std::string_view workspace_id, std::string_view action, bool host_has_varu_bin,
    const std::optional<std::filesystem::path>& cli_tool);

// Lines waiting that wake the relay before its beat.
inline constexpr std::size_t kLiveLinesFull = 8192;
// Lines waiting that hold a run back until its relay has taken them.
inline constexpr std::size_t kLiveLinesHeld = 2 * kLiveLinesFull;
// How long a run waits at most, each time, for its relay to take them.
inline constexpr std::chrono::milliseconds kLiveLinesWait{1000};

// The lines a run has printed and the relay hasn't sent yet. A list that
// reaches `kLiveLinesFull` lines wakes the relay at once rather than at its
// beat, and a run that gets `kLiveLinesHeld` lines ahead of its relay waits
// for it: a program flooding its output is held back rather than held in
// memory, and its events come in batches of some thousands of lines rather
// than one of everything it printed in an interval.
class LiveLines {
 public:
  // Calls `f` with the list, its lock held (to append); never waits.
  template <class F>
  void with(F&& f) {
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      std::forward<F>(f)(lines_);
      full = lines_.size() >= kLiveLinesFull;
    }
    if (full) full_.notify();
  }
  // Appends copies of the lines (valid UTF-8, as the step runner gives
  // them), first waiting while the list holds
  // `kLiveLinesHeld` lines or more, until the relay takes them or
  // `kLiveLinesWait` has passed.
  void append(std::span<const std::string_view> lines);
  // Replaces the list, giving what it held (the relay takes it so).
  OutputLines exchange(OutputLines lines);
  // A copy of the list.
  OutputLines get() const;
  // The relay's wait: until the list is full or `until` ends the wait.
  core::async::ChangeNotice::Woken wait_full(const core::async::Until& until);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any taken_;
  OutputLines lines_;  // guarded by mutex_
  core::async::ChangeNotice full_;
};

// The relay of a run's live output: every `interval` (the first beat at
// once), and whenever the list is full in between, it takes the lines
// waiting in the list and, when there are any, sends them as one copy of
// the template event. Stops when dropped or stopped; lines appended after
// its last take stay in the list.
class OutputRelay {
 public:
  OutputRelay(ActionEvent event, std::shared_ptr<LiveLines> lines, DevEventSink send,
              std::chrono::milliseconds interval);
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;
  ~OutputRelay();
  // Stops the relay and waits for its task to end.
  void stop();

 private:
  core::async::CancelToken stop_;
  core::async::JoinHandle<void> task_;
};

// Starts the relay of a run's live output.
std::unique_ptr<OutputRelay> relay_action_output(ActionEvent event, std::shared_ptr<LiveLines> lines,
                                                 DevEventSink send, std::chrono::milliseconds interval);

// Stops the relay, then sends the lines it hadn't taken as one last copy of
// the template event (its phase Output).
void finish_action_output(DevManager& manager, OutputRelay& relay, const ActionEvent& event, LiveLines& lines);

// Runs the action once: resolves it (a refusal sends no event), sends the
// start event with the argument vector, runs the step with the live output
// relayed, and sends the last output and the end event (with the record
// when a process ran). The run id is the caller's when not empty, else a new
// one of 12 hex characters. Blocking.
core::Result<ActionResult> run_workspace_action(DevManager& manager, const LoadedWorkspace& workspace,
                                                std::string_view action, const std::vector<std::string>& args,
                                                const std::optional<std::string>& server_id,
                                                const std::optional<std::string>& run_id,
                                                const StepLimits& limits = {});

}  // namespace varu::dev
