/*
 * Runs the modpack update check on a timer and reports what it finds. start_modpack_update_checks
 * hands the stored loop body to a background job; modpack_update_check_loop binds the real check
 * and the event sender, then run_modpack_update_checks alternates sleeping with
 * check_modpack_updates_if_due. They share one UpdateChecks, where the due time and the result
 * have separate mutexes and the guard keeps two checks from overlapping.
 */
#include "app/modpack_update_checks.h"

#include <nlohmann/json.hpp>

#include <condition_variable>

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "content/modrinth/client.h"
#include "content/mrpack/recover.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/time.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

constexpr std::string_view kLogTarget = core::log::kModpackTarget;

// The loops wait hours between checks: the blocking pool holds them, as
// tasks of the app's background jobs, which the exit stops and waits for.
void start_loop(desktop::App& app, const std::function<void(desktop::App&)>& loop) {
  if (!loop) return;
  spawn_background_job(app, [&app, loop] { loop(app); });
}

// Sleeps `d` on the checks' clock; false once the loop is to stop.
bool sleep_for(const UpdateChecks& checks, std::chrono::nanoseconds d) {
  // Both are local and nothing notifies the condition variable, so the deadline or the stop token
  // is what ends the wait.
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  core::async::Clock& clock = checks.loop_clock();
  const auto never = [] { return false; };
  clock.wait_until(lock, cv, checks.stop.stop_token(),
                   clock.read() + std::chrono::duration_cast<core::async::Clock::duration>(d), never);
  return !checks.stop.is_cancelled();
}

}  // namespace

nlohmann::ordered_json pack_updates_json(const PackUpdates& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json updates = nlohmann::ordered_json::array();
  for (const content::PackUpdate& u : result.updates) updates.push_back(content::pack_update_json(u));
  out["updates"] = std::move(updates);
  if (result.checked_at) out["checkedAt"] = *result.checked_at;
  return out;
}

PackUpdates UpdateChecks::last_result() const {
  base::MutexLock lock(result_mutex);
  return result;
}

bool check_modpack_updates_if_due(UpdateChecks& checks, const PackCheck& check, const PackUpdatesSent& sent) {
  core::async::Clock& clock = checks.loop_clock();
  {
    base::MutexLock lock(checks.due_mutex);
    if (checks.due && clock.wall() < *checks.due) return false;
  }
  // The permit lives until the function returns, so the new due time is stored before the guard is
  // free again. A caller that finds it taken leaves the due time alone.
  auto permit = checks.guard.try_acquire();
  if (!permit) return false;

  auto found = check();
  std::chrono::nanoseconds delay = checks.times.after_failure;
  if (found) {
    core::log::info(kLogTarget, "modpack update check: {} update(s)", found->size());
    PackUpdates fresh{std::move(*found), core::rfc3339_from_unix_ms(core::unix_ms_at(clock.wall()))};
    {
      base::MutexLock lock(checks.result_mutex);
      checks.result = fresh;
    }
    // Called after the result lock is released, so the callback may call last_result() without
    // deadlocking.
    if (sent) sent(fresh);
    delay = checks.times.after_success;
  } else {
    core::log::info(kLogTarget, "modpack update check failed, tried again later: {}", found.error().to_string());
  }
  {
    base::MutexLock lock(checks.due_mutex);
    // Counted from the end of the check. With the default times, a success at 12:00 is due again
    // at 18:00: a wake-up at 17:55 skips, the one at 18:05 checks.
    checks.due = clock.wall() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
  }
  return true;
}

void run_modpack_update_checks(UpdateChecks& checks, const PackCheck& check, const PackUpdatesSent& sent) {
  if (!sleep_for(checks, checks.times.first_wait)) return;
  do {
    check_modpack_updates_if_due(checks, check, sent);
  } while (sleep_for(checks, checks.times.wake_every));
}

void modpack_update_check_loop(desktop::App& app) {
  auto checks = app.state().try_get<UpdateChecks>();
  if (!checks) return;
  // The states are looked up anew for each check, so a missing one counts as a failure and is
  // retried after `after_failure` instead of ending the loop.
  const PackCheck check = [&app, checks]() -> core::Result<std::vector<content::PackUpdate>> {
    auto game = app.state().try_get<game::Game>();
    auto client = app.state().try_get<content::ModrinthClient>();
    if (!game || !client) return core::fail(core::CoreError::invalid_input("the modpack check's states are missing"));
    return content::rebuild_modpack_record(game, *client, checks->stop);
  };
  const PackUpdatesSent sent = [&app](const PackUpdates& result) {
    // The replace handler substitutes invalid UTF-8, which would otherwise make dump() throw out
    // of the loop.
    if (auto core = app.state().try_get<CoreState>())
      (*core->events())("modpack_updates", pack_updates_json(result).dump(
                                               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
  run_modpack_update_checks(*checks, check, sent);
}

void start_modpack_update_checks(desktop::App& app) {
  auto checks = app.state().try_get<UpdateChecks>();
  // The null test comes first, so a call without the state leaves nothing marked as started. The
  // atomic exchange lets just one of several simultaneous callers through.
  if (!checks || checks->started.exchange(true)) return;
  start_loop(app, checks->check_loop);
}

}  // namespace varu::app
