// The dev host's handle of one dev server process it started or re-adopted
// with its console (the attached run), the launch plan a run is made from,
// and the events a run raises. A run is shared by the server's registry
// entry, its five tasks (two console followers, the console processor, the
// exit watcher and the statistics sampler) and its readers; each slot has a
// short lock of its own, and the run status is a watched value whose
// changes wake every waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/notifier.h"
#include "core/async/watch.h"
#include "dev/console/logs.h"
#include "dev/process/console.h"
#include "dev/process/console_command.h"
#include "dev/process/exceptions.h"
#include "dev/process/run_status.h"
#include "dev/records/runs.h"
#include "dev/records/server_config.h"
#include "dev/machine/stats.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

// What a new run of a server starts from: the server's console store, the
// run's number and the exception keys of the run before (none for a first).
struct RunSeed {
  std::shared_ptr<ConsoleStore> store;
  std::uint32_t run_number = 1;
  std::optional<std::set<std::string>> known_keys;
};

// The description of one run. The adoption fills only the server id, the
// process name, the ready pattern, the plugins, the seed and the kind.
struct LaunchPlan {
  std::string server_id;
  std::filesystem::path program;  // the Java executable
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the host's environment
  std::filesystem::path work_dir;
  std::filesystem::path run_folder;
  std::string process_name = "java";
  std::shared_ptr<const re2::RE2> ready;  // never null in a plan given to a start
  std::vector<PluginPackage> plugins;
  RunSeed seed;
  std::optional<ServerKind> kind;
};

// The ready pattern's source text, "" without one.
std::string ready_source(const LaunchPlan& plan);

// The run ended: the console sequence number one past its last line, and when.
struct EndedMark {
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> at_ms;  // unknown for a run that ended unwatched
};

class AttachedRun {
 public:
  AttachedRun(const LaunchPlan& plan, std::uint32_t pid, std::string started_at,
              std::chrono::steady_clock::time_point start_instant, std::optional<std::filesystem::path> run_folder,
              bool adopted, RunStatus initial);

  const std::string server_id;
  const std::string process_name;
  const std::string started_at;         // RFC 3339
  const std::uint64_t started_at_ms;    // the same, Unix milliseconds
  const std::optional<std::filesystem::path> run_folder;
  const std::chrono::steady_clock::time_point start_instant;
  const std::shared_ptr<ConsoleStore> store;
  const std::shared_ptr<const re2::RE2> ready;
  const std::string ready_text;
  const std::uint32_t pid;  // the wrapper shell; 0 when unknown
  const std::uint32_t run_number;
  const bool adopted;
  const std::optional<ServerKind> kind;

  // The console input: the run folder's `stdin` FIFO.
  ConsoleInput& input() { return *input_; }

  // A FIFO run: started under the exit-code wrapper, leading its own
  // process group, its Java process a child of `pid`.
  bool fifo_run() const { return run_folder.has_value(); }

  // The first line of the run; the second one is moved by the adoption.
  std::uint64_t start_seq() const { return start_seq_; }
  std::uint64_t replay_seq() const { return replay_seq_.load(); }
  void set_replay_seq(std::uint64_t seq) { replay_seq_.store(seq); }

  RunStatus status() const;
  // Replaces the status and wakes its waiters.
  void set_status(RunStatus status);
  // Changes the status under its lock: `change` gives the new status or none
  // to leave it; true when it changed.
  bool update_status(const std::function<std::optional<RunStatus>(const RunStatus&)>& change);
  core::async::WatchReceiver<RunStatus> watch_status() const { return status_.subscribe(); }

  std::optional<std::uint64_t> startup_ms() const;
  void set_startup_ms(std::optional<std::uint64_t> ms);

  std::optional<EndedMark> ended_mark() const;
  void set_ended_mark(EndedMark mark);

  // The exception tracker, with its lock held for `fn`.
  template <class F>
  auto with_tracker(F&& fn) {
    return tracker_.with(std::forward<F>(fn));
  }
  std::set<std::string> exception_keys();
  std::uint32_t exception_count();

  // The run's slowest plugins to enable, kept once the start analysis
  // finished (after the startup the list doesn't change).
  std::vector<PluginTiming> plugin_timings();

  std::uint32_t sampled_pid() const { return sampled_pid_.load(); }
  void set_sampled_pid(std::uint32_t pid) { sampled_pid_.store(pid); }

  std::atomic<bool> stop_requested{false};
  // Set by a restart of the server while the run still runs.
  std::atomic<bool> restarting{false};
  // Raised by the last stage of a stop; the exit watcher kills the process.
  core::async::Notifier kill_request;
  // Set when a stop had to kill the process (its last stage, or a forced stop).
  std::atomic<bool> killed{false};
  // Serialises the read-change-write updates of the run's `run.json`.
  base::Mutex run_file_lock;

 private:
  std::shared_ptr<ConsoleInput> input_;
  std::uint64_t start_seq_ = 0;
  std::atomic<std::uint64_t> replay_seq_{0};

  core::async::WatchSender<RunStatus> status_;
  base::Mutex status_lock_;  // serialises read-change-write of the status

  base::Guarded<std::optional<std::uint64_t>> startup_ms_;
  base::Guarded<std::optional<EndedMark>> ended_;
  base::Guarded<ExceptionTracker> tracker_;

  // Held while the timings are worked out from the console store and the
  // end mark, whose locks come after it.
  base::Mutex timings_lock_;
  std::optional<std::vector<PluginTiming>> timings_ VARU_GUARDED_BY(timings_lock_);

  std::atomic<std::uint32_t> sampled_pid_;
};

// Writes one console line into the run's `stdin` FIFO: `dev_server_stopped`
// once the run ended, else as `ConsoleInput::write_line`.
core::Status write_console_line(AttachedRun& run, std::string_view text);

// Makes a run: the plugins sorted longest package first, the mark "start"
// set at the store's next sequence number.
std::shared_ptr<AttachedRun> new_attached_run(const LaunchPlan& plan, std::uint32_t pid, std::string started_at,
                                              std::chrono::steady_clock::time_point start_instant,
                                              std::optional<std::filesystem::path> run_folder, bool adopted,
                                              RunStatus initial);

// The summary of a run for the server log: its first line, its end (from
// the ended mark), "restarted" when a restart ended it, else "crashed" or
// "stopped", truncated when its first lines left the store.
ServerRunSummary run_summary(AttachedRun& run);

// ---- events of a run ----

struct ServerStateEvent {
  std::string server_id;
  std::string state;  // "starting", "running", "stopping", "stopped", "crashed"
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> startup_ms;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint32_t> run;  // the run's number, when there is a run
  bool operator==(const ServerStateEvent&) const = default;
};
struct LogEvent {
  std::string server_id;
  std::vector<ConsoleLine> lines;
};
struct ExceptionEvent {
  std::string server_id;
  ExceptionGroup group;
};
struct StatsEvent {
  std::string server_id;
  ServerStats sample;
};
using RunEvent = std::variant<ServerStateEvent, LogEvent, ExceptionEvent, StatsEvent>;
using RunEventSink = std::function<void(RunEvent)>;

// The `dev_server_state` event of the run as its status stands: the
// sampled process id while it hasn't ended.
ServerStateEvent server_state_event(const AttachedRun& run, std::optional<std::uint64_t> startup_ms,
                                    std::optional<std::int32_t> exit_code);
void publish_server_state(const AttachedRun& run, const RunEventSink& sink, std::optional<std::uint64_t> startup_ms,
                          std::optional<std::int32_t> exit_code);

}  // namespace varu::dev
