// The shared record of a game whose process was started or re-adopted: its
// instance, its state (under a lock of its own), the process id and what
// tells that process apart from a later holder of its pid, the start time, the channels on which the game's supervision reports that it is up
// and that it has ended, the stop request, and what the launch hands over to
// the supervision (the secrets hidden from the game's output, the readiness
// marks, the callbacks the launch leaves for after the exit).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/thread_annotations.h"
#include "core/async/watch.h"
#include "game/logs/crash_analysis.h"
#include "game/state/instance_state.h"

namespace varu::game {

// How a game ended: the payload of `game_exit` and the value of the exit
// channel.
struct GameExit {
  std::string instance_id;
  std::optional<std::int32_t> code;    // exit code of a normal exit
  std::optional<std::int32_t> signal;  // the signal that ended it
  bool crashed = false;
  std::optional<std::string> crash_report_path;
  std::optional<std::string> crash_fix;      // "mods", "content", "memory", "java", "repair"
  std::optional<std::string> crash_subject;
  std::uint64_t played_seconds = 0;
  std::optional<logs::CrashCause> crash_cause;
  bool operator==(const GameExit&) const = default;
};

// What tells a game's process apart from any later process given its pid:
// its start in clock ticks after boot (field 22 of /proc/<pid>/stat) and the
// main class (or jar) its command line runs.
struct ProcessIdentity {
  std::uint64_t start_ticks = 0;
  std::string main_class;
  bool operator==(const ProcessIdentity&) const = default;
};

class RunningGame {
 public:
  using ExitValue = std::optional<GameExit>;

  // A record started now (both clocks read once), with no process yet.
  explicit RunningGame(std::string instance_id, InstanceState state = InstanceState::Launching);
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  const std::string& instance_id() const { return instance_id_; }

  InstanceState state() const {
    base::MutexLock lock(mutex_);
    return state_;
  }
  void set_state(InstanceState state) {
    base::MutexLock lock(mutex_);
    state_ = state;
  }
  // Sets the state and gives the one it replaced.
  InstanceState exchange_state(InstanceState state) {
    base::MutexLock lock(mutex_);
    InstanceState old = state_;
    state_ = state;
    return old;
  }

  std::optional<std::uint32_t> pid() const {
    base::MutexLock lock(mutex_);
    return pid_;
  }
  std::optional<std::string> started_at() const {
    base::MutexLock lock(mutex_);
    return started_at_;
  }
  void set_process(std::uint32_t pid, std::string started_at) {
    base::MutexLock lock(mutex_);
    pid_ = pid;
    started_at_ = std::move(started_at);
  }

  // None when unknown (a marker of an older launcher).
  std::optional<ProcessIdentity> identity() const {
    base::MutexLock lock(mutex_);
    return identity_;
  }
  void set_identity(ProcessIdentity identity) {
    base::MutexLock lock(mutex_);
    identity_ = std::move(identity);
  }

  // The start on the monotonic clock and on the wall clock.
  std::chrono::steady_clock::time_point start_instant() const {
    base::MutexLock lock(mutex_);
    return start_instant_;
  }
  std::chrono::system_clock::time_point start_time() const {
    base::MutexLock lock(mutex_);
    return start_time_;
  }
  void set_start(std::chrono::steady_clock::time_point instant, std::chrono::system_clock::time_point time) {
    base::MutexLock lock(mutex_);
    start_instant_ = instant;
    start_time_ = time;
  }
  std::uint64_t started_ms() const;

  // Re-adopted after a launcher restart rather than started by this process:
  // its pid must be proven to still be the game before it is signalled.
  bool adopted() const { return adopted_.load(); }
  void set_adopted(bool adopted) { adopted_.store(adopted); }

  // True once the game is fully up.
  core::async::WatchReceiver<bool> subscribe_up() const { return up_.subscribe(); }
  void mark_up() { up_.send(true); }
  // Empty until the game has ended.
  core::async::WatchReceiver<ExitValue> subscribe_exit() const { return exit_.subscribe(); }
  void publish_exit(GameExit exit) { exit_.send(std::move(exit)); }
  ExitValue exit_record() const { return subscribe_exit().borrow(); }
  bool has_exited() const { return exit_record().has_value(); }

  std::atomic<bool>& stop_requested() { return stop_requested_; }

  // Runs `send` (a signal to the game) only while the process hasn't been
  // seen to end, under the lock that `mark_gone` takes, so a signal never
  // reaches a pid that may already belong to another process. True when
  // `send` ran.
  template <class F>
  bool while_present(F&& send) {
    base::MutexLock lock(gone_mutex_);
    if (gone_) return false;
    std::forward<F>(send)();
    return true;
  }
  // Called when the end of the process has been seen, before it is reaped.
  void mark_gone() {
    base::MutexLock lock(gone_mutex_);
    gone_ = true;
  }
  bool gone() const {
    base::MutexLock lock(gone_mutex_);
    return gone_;
  }

  // Values hidden from the game's console lines and crash tails.
  std::vector<std::string> secrets() const {
    base::MutexLock lock(secrets_mutex_);
    return secrets_;
  }
  void add_secret(std::string secret) {
    base::MutexLock lock(secrets_mutex_);
    secrets_.push_back(std::move(secret));
  }

  // Readiness marks the launch sets for the log reading.
  std::atomic<bool> skip_title_signs{false};
  std::atomic<bool> wait_boost_title{false};

  // Work the launch leaves for after the exit: the supervision takes the
  // callbacks once, after the game's process has ended and before its exit
  // is announced, and runs them in the order they were added, each with the
  // exit and the last console lines (blocking; on the supervision's thread).
  using ExitCallback = std::function<void(const GameExit& exit, const std::vector<std::string>& recent_lines)>;
  // A callback added after the take would never run: the launch adds them
  // before the supervision starts.
  void on_exit(ExitCallback callback) {
    base::MutexLock lock(work_mutex_);
    VARU_DCHECK(!exit_callbacks_taken_);
    exit_callbacks_.push_back(std::move(callback));
  }
  std::vector<ExitCallback> take_exit_callbacks() {
    base::MutexLock lock(work_mutex_);
    VARU_DCHECK(!exit_callbacks_taken_);
    exit_callbacks_taken_ = true;
    return std::exchange(exit_callbacks_, {});
  }

 private:
  const std::string instance_id_;
  mutable base::Mutex mutex_;
  InstanceState state_ VARU_GUARDED_BY(mutex_);
  std::optional<std::uint32_t> pid_ VARU_GUARDED_BY(mutex_);
  std::optional<std::string> started_at_ VARU_GUARDED_BY(mutex_);
  std::optional<ProcessIdentity> identity_ VARU_GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point start_instant_ VARU_GUARDED_BY(mutex_);
  std::chrono::system_clock::time_point start_time_ VARU_GUARDED_BY(mutex_);
  std::atomic<bool> adopted_{false};
  std::atomic<bool> stop_requested_{false};
  mutable base::Mutex gone_mutex_;
  bool gone_ VARU_GUARDED_BY(gone_mutex_) = false;
  core::async::WatchSender<bool> up_;
  core::async::WatchSender<ExitValue> exit_;
  mutable base::Mutex secrets_mutex_;
  std::vector<std::string> secrets_ VARU_GUARDED_BY(secrets_mutex_);
  base::Mutex work_mutex_;
  std::vector<ExitCallback> exit_callbacks_ VARU_GUARDED_BY(work_mutex_);
  bool exit_callbacks_taken_ VARU_GUARDED_BY(work_mutex_) = false;
};

}  // namespace varu::game
