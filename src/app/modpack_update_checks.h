// The modpacks' periodic update checks (`UpdateChecks`), which wait for the
// front end: started at most once per process, by `app_ready`; a state that
// isn't registered starts nothing. (The launcher's own are in updates/.)
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/thread_annotations.h"
#include "content/mrpack/followed_updates.h"
#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/async/semaphore.h"
#include "core/error.h"
#include "desktop/app.h"

namespace varu::app {

// What the last successful modpack check found, and when.
struct PackUpdates {
  std::vector<content::PackUpdate> updates;
  std::optional<std::string> checked_at;
  bool operator==(const PackUpdates&) const = default;
};

// {"updates": [...], "checkedAt"} compact; `checkedAt` left out before the
// first successful check.
nlohmann::ordered_json pack_updates_json(const PackUpdates& result);

// How long the modpack check loop waits: before its first wake-up, between
// wake-ups, and until the next check after a success or a failure.
struct UpdateCheckTimes {
  std::chrono::nanoseconds first_wait = std::chrono::seconds(20);
  std::chrono::nanoseconds wake_every = std::chrono::minutes(10);
  std::chrono::nanoseconds after_success = std::chrono::hours(6);
  std::chrono::nanoseconds after_failure = std::chrono::hours(1);
};

// The periodic modpack update checks: the last result, when the next check
// is due (none: now), the guard held while a check runs (only ever taken
// without waiting), the started flag and the loop's body. Each mutex is held
// only to copy or replace its value.
struct UpdateChecks {
  std::atomic<bool> started{false};
  std::function<void(desktop::App&)> check_loop;
  UpdateCheckTimes times;
  // The clock the loop sleeps on and reads the wall time from; none is the
  // steady clock.
  std::shared_ptr<core::async::Clock> clock;
  // Ends the loop at its next sleep and the check in progress (the
  // launcher's is its background jobs' stop signal).
  core::async::CancelToken stop;
  core::async::Semaphore guard{1};

  mutable base::Mutex result_mutex;
  PackUpdates result VARU_GUARDED_BY(result_mutex);
  base::Mutex due_mutex;
  std::optional<std::chrono::system_clock::time_point> due VARU_GUARDED_BY(due_mutex);

  PackUpdates last_result() const;
  core::async::Clock& loop_clock() const { return clock ? *clock : core::async::Clock::steady(); }
};

// One modpack check, and what is done with a new result.
using PackCheck = std::function<core::Result<std::vector<content::PackUpdate>>()>;
using PackUpdatesSent = std::function<void(const PackUpdates&)>;

// One wake-up of the loop: when the check is due and the guard is free, runs
// `check`; a success replaces the result (with `checkedAt` now), is sent and
// makes the next check due after `after_success`; a failure keeps the
// result, sends nothing and is due again after `after_failure`. Gives
// whether a check ran.
bool check_modpack_updates_if_due(UpdateChecks& checks, const PackCheck& check, const PackUpdatesSent& sent);

// The loop: waits `first_wait`, then wakes every `wake_every` (counted from
// the end of the wake-up's check) until `stop` is cancelled.
void run_modpack_update_checks(UpdateChecks& checks, const PackCheck& check, const PackUpdatesSent& sent);

// The application's loop: each check rebuilds the modpack records with the
// game and Modrinth states and sends the `modpack_updates` event.
void modpack_update_check_loop(desktop::App& app);

// Starts the modpack update check loop as a task of its own unless it was
// started before; returns at once.
void start_modpack_update_checks(desktop::App& app);

}  // namespace varu::app
