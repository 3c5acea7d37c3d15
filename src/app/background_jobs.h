// The application's background jobs (managed state `BackgroundJobs`): the
// stop signal the long ones watch, cancelled at exit, and the set of the
// short ones (file work, a wait on the stop signal), which the exit waits
// for. A job whose work can wait on the network without a deadline stays
// out of the set.
#pragma once

#include <functional>

#include "core/async/cancel_token.h"
#include "core/async/task_set.h"
#include "desktop/app.h"

namespace varu::app {

struct BackgroundJobs {
  core::async::CancelToken stop;
  core::async::TaskSet<void> tasks;

  // Runs `job` on the blocking pool as a task of the set (the tasks that
  // ended before are let go first).
  void spawn(std::function<void()> job);
  // Waits for every task of the set to end, whatever its end.
  void wait_all();
};

// Spawns `job` into the app's background jobs. An app without them (a
// test's) runs it on the blocking pool with no owner to wait for it.
void spawn_background_job(desktop::App& app, std::function<void()> job);

// At exit: cancels the stop signal, then waits for the set's tasks.
void stop_background_jobs(desktop::App& app);

}  // namespace varu::app
