/*
 * Hands each check loop to the blocking pool, with an atomic exchange letting one of several
 * callers through.
 */
#include "app/update_checks.h"

#include "core/async/runtime.h"

namespace varu::app {

namespace {

// The loops wait hours between checks: the blocking pool holds them.
void start_loop(desktop::App& app, const std::function<void(desktop::App&)>& loop) {
  if (!loop) return;
  // The task has its own copy of loop but only a reference to app, which must outlive it.
  core::async::spawn_blocking([&app, loop] { loop(app); }).detach();
}

}  // namespace

void start_launcher_update_checks(desktop::App& app) {
  auto updates = app.state().try_get<Updates>();
  if (!updates) return;
  {
    base::MutexLock lock(updates->mutex);
    if (!updates->checks_allowed) return;
  }
  // Set only after the permission test, so a refused call leaves a later one free to start the
  // loop.
  if (updates->started.exchange(true)) return;
  start_loop(app, updates->check_loop);
}

void start_modpack_update_checks(desktop::App& app) {
  auto checks = app.state().try_get<UpdateChecks>();
  if (!checks || checks->started.exchange(true)) return;
  start_loop(app, checks->check_loop);
}

}  // namespace varu::app
