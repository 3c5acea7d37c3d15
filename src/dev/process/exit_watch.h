// The exit watcher of a run: learns that the server process ended (by
// reaping the child this host started, or, for an adopted run, by looking
// at its process every 500 ms) and closes the run in a fixed order: the
// followers are told to stop, the console processor gets 3 s to drain, the
// console input is closed, the exit code is read from the `exit` file, the
// end is marked, the run is classed stopped or crashed, `run.json` is
// deleted, the state is published and the manager's end task runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/async/join_handle.h"
#include "dev/process/attached_run.h"
#include "dev/process/console.h"

namespace varu::dev {

// The `exit` file's status: a signed 32-bit decimal, white space around it
// allowed; none for a missing or unreadable file or any other text.
std::optional<std::int32_t> read_exit_code(const std::filesystem::path& file);

// A process this host started: reaped by the watcher.
struct StartedProcess {
  pid_t pid = -1;
};
// A process found running after a host restart, with its recorded start
// time (which guards against a reused id).
struct AdoptedProcess {
  std::optional<std::uint64_t> start_time;
};
using WatchedProcess = std::variant<StartedProcess, AdoptedProcess>;

// Crashed: not stopped on request, and no exit code, a non-zero one, or the
// run never became ready.
bool run_crashed(bool stop_requested, std::optional<std::int32_t> exit_code, const RunStatus& status);

// Waits for the end and closes the run (blocking). `processor` is the
// console processor's task; `on_ended` the manager's end task.
void watch_server_exit(const std::shared_ptr<AttachedRun>& run, WatchedProcess process,
                       core::async::JoinHandle<void> processor, StopSignal& followers_stop, const RunEventSink& sink,
                       const std::function<void()>& on_ended);

// Starts the run's console tasks in their order: the follower of
// `console.out` from `out_from`, that of `console.err` from `err_from`, the
// console processor and the exit watcher, each a blocking task of its own.
void start_run_tasks(std::shared_ptr<AttachedRun> run, WatchedProcess process, std::uint64_t out_from,
                     std::uint64_t err_from, RunEventSink sink, std::function<void()> on_ended);

}  // namespace varu::dev
