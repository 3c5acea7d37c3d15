// What the bot-test service and the runner share of one run: its
// cancellation, its finished signal and its status under a short lock;
// the run's id and folder; the fixed times a run keeps; and the service's
// own state (the start lock and the runs kept in memory).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/join_handle.h"
#include "core/async/mutex.h"
#include "core/async/watch.h"
#include "dev/bots/bot_host.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// The shared handle of one run, held by the runs list, the runner and the
// run's task. The runner writes the status and sets the finished signal;
// the service reads copies and may fire the cancellation.
class RunShared {
 public:
  explicit RunShared(TestStatus first);
  RunShared(const RunShared&) = delete;
  RunShared& operator=(const RunShared&) = delete;

  const core::async::CancelToken& cancel() const { return cancel_; }
  // True once the run has ended.
  bool finished() const;
  // Turns the finished signal true (once; later calls change nothing).
  void finish();
  // For waits on the run's end.
  core::async::WatchReceiver<bool> finished_signal() const { return finished_.subscribe(); }

  // The run's id, fixed at its start.
  const std::string& id() const { return id_; }

  // A copy of the whole status, taken under its lock.
  TestStatus status_copy() const;
  // Changes the status under its lock; `f` must not wait.
  template <class F>
  decltype(auto) update(F&& f) {
    return status_.with(std::forward<F>(f));
  }
  // Sets the bot's `behaviorState` and, only when one is given, its note;
  // an index outside the bot list changes nothing, and so does a call whose
  // `unless` flag is set (read under the lock).
  void set_bot_behavior_state(std::size_t index, std::string_view state, std::optional<std::string> note,
                              const std::atomic<bool>* unless = nullptr);

 private:
  std::string id_;
  core::async::CancelToken cancel_;
  core::async::WatchSender<bool> finished_;
  base::Guarded<TestStatus> status_;
};

// The fixed times of a run; tests shorten them.
struct RunTimes {
  // Between two samples of the server and looks at the bots.
  std::chrono::milliseconds sample_period{1000};
  // How long a `test` or `steps` behavior may run past the run's due end.
  std::chrono::milliseconds after_end{120000};
  // How long the end of measuring waits for the short behaviors.
  std::chrono::milliseconds short_wait{8000};
};

// The run id: the start's UTC stamp "YYYYMMDD-HHMMSS", a hyphen and the
// slug of the scenario's name cut to 40 characters.
std::string bot_run_id(std::string_view scenario_name, std::chrono::system_clock::time_point start);
// The run folder: `tests/<id>` of the dev folder.
std::filesystem::path bot_run_dir(const std::filesystem::path& dev_home, std::string_view run_id);

// The bot-test service's state that the host keeps: the start lock, held
// across a whole start, and the runs started since the host started, oldest
// first, at most 8.
class BotTests {
 public:
  static constexpr std::size_t kKeptRuns = 8;

  BotTests() = default;
  explicit BotTests(RunTimes times, SpawnClients spawn = {}) : times_(times), spawn_(std::move(spawn)) {}

  // The fixed times of the runs it starts.
  const RunTimes& times() const { return times_; }
  // How its runs spawn their bots (none: `spawn_test_clients`).
  const SpawnClients& spawn() const { return spawn_; }

  core::async::Mutex<std::monostate>& start_lock() { return start_lock_; }

  // Appends the run and drops the oldest while more than 8 remain.
  void add(std::shared_ptr<RunShared> run);
  // The runs in memory, oldest first.
  std::vector<std::shared_ptr<RunShared>> runs() const;
  // A run that hasn't finished, if any.
  std::shared_ptr<RunShared> unfinished() const;
  // With an id the run of that id; without, the newest run, or with
  // `unfinished_only` the newest that hasn't finished.
  std::shared_ptr<RunShared> find(const std::optional<std::string>& id, bool unfinished_only) const;

  // Keeps a run's task until it ends (its end comes after the run finished:
  // the session's end and the owner's stop).
  void keep_task(core::async::JoinHandle<void> task);
  // Waits until every kept task ended; false when `until` stopped the wait.
  bool wait_tasks(const core::async::Until& until);

 private:
  RunTimes times_;
  SpawnClients spawn_;
  core::async::Mutex<std::monostate> start_lock_;
  base::Guarded<std::deque<std::shared_ptr<RunShared>>> runs_;
  base::Guarded<std::vector<core::async::JoinHandle<void>>> tasks_;
};

}  // namespace varu::dev
