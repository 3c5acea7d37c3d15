/*
 * Ends a run in steps, each taken only when the wait on the run's status after the one before ran
 * out. The stop is marked before anything is sent, so an end that follows at once is already
 * marked. A forced exit skips the asking and goes straight to the kill.
 */
#include "dev/process/stop.h"

#include <signal.h>

#include "core/ignore.h"
#include "dev/process/run_file.h"

namespace varu::dev {

namespace {

void signal_run(const AttachedRun& run, int sig) {
  // Pid 0 would name the caller's own process group to `kill`, so nothing is sent then; a negative
  // pid names the group led by that process.
  if (run.pid == 0) return;
  const auto pid = static_cast<pid_t>(run.pid);
  if (run.fifo_run()) {
    ::kill(-pid, sig);
  } else {
    ::kill(pid, sig);
  }
}

// Marks the stop requested, in memory and in `run.json`, so that the end
// doesn't count as a crash.
void mark_stop_requested(AttachedRun& run) {
  run.stop_requested.store(true);
  if (run.run_folder) {
    update_run_file(run.run_file_lock, *run.run_folder, [](RunFile& f) { f.stop_requested = true; });
  }
}

// Signals a FIFO run itself; for another run it only sets the flags and wakes whoever waits on
// `kill_request`. The flags come before the wake, so the waiter finds them set.
void kill_run(AttachedRun& run) {
  run.stop_requested.store(true);
  run.killed.store(true);
  if (run.fifo_run()) signal_run(run, SIGKILL);
  run.kill_request.notify_all();
}

}  // namespace

bool wait_run_ended(const AttachedRun& run, std::chrono::milliseconds limit) {
  auto watch = run.watch_status();
  auto r = watch.wait_for([](const RunStatus& s) { return run_status_ended(s); },
                          core::async::Until::timeout(limit));
  return r.has_value() || r.error() == core::async::WaitError::Closed;
}

std::uint64_t await_server_exit(AttachedRun& run, std::string_view stop_command, std::chrono::milliseconds first_limit,
                                const RunEventSink& sink) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  if (std::holds_alternative<RunEnded>(run.status())) return 0;
  mark_stop_requested(run);
  // Only a starting or running run turns to stopping; a second stop leaves the status alone and
  // publishes nothing.
  const bool stopping = run.update_status([](const RunStatus& s) -> std::optional<RunStatus> {
    if (std::holds_alternative<RunStarting>(s) || std::holds_alternative<RunRunning>(s)) return RunStopping{};
    return std::nullopt;
  });
  if (stopping) publish_server_state(run, sink, std::nullopt, std::nullopt);
  // A command that can't be written leaves nothing to wait for, so `first_limit` is skipped and
  // SIGTERM follows at once.
  if (write_console_line(run, stop_command)) {
    if (wait_run_ended(run, first_limit)) return elapsed();
  }
  signal_run(run, SIGTERM);
  if (wait_run_ended(run, kStopSignalLimit)) return elapsed();
  kill_run(run);
  core::ignore(wait_run_ended(run, kStopSignalLimit), "the time taken is the answer, ended or not");
  return elapsed();
}

bool force_run_exit(AttachedRun& run) {
  if (run_status_ended(run.status())) return true;
  mark_stop_requested(run);
  kill_run(run);
  return wait_run_ended(run, kStopSignalLimit);
}

}  // namespace varu::dev
