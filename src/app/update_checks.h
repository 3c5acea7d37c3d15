// The two kinds of update check that wait for the front end: the launcher's
// own (`Updates`) and the modpacks' (`UpdateChecks`). Each is started at
// most once per process, by `app_ready`; a state that isn't registered
// starts nothing.
#pragma once

#include <atomic>
#include <functional>

#include "base/thread_annotations.h"
#include "desktop/app.h"

namespace varu::app {

// The launcher's self-update: whether its checks may run (under `mutex`),
// the started flag, and the check task's body (given a clone of the handle).
struct Updates {
  base::Mutex mutex;
  bool checks_allowed VARU_GUARDED_BY(mutex) = false;
  std::atomic<bool> started{false};
  std::function<void(desktop::App&)> check_loop;
};

// The periodic modpack update checks: the started flag and the loop's body.
struct UpdateChecks {
  std::atomic<bool> started{false};
  std::function<void(desktop::App&)> check_loop;
};

// Starts the launcher's update checks as a task of their own when they may
// run and haven't been started; returns at once.
void start_launcher_update_checks(desktop::App& app);
// Starts the modpack update check loop as a task of its own unless it was
// started before; returns at once.
void start_modpack_update_checks(desktop::App& app);

}  // namespace varu::app
