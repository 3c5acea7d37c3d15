// `AppState`, the application's own small managed state, and the one
// routine that brings the main window to the front.
#pragma once

#include <atomic>
#include <functional>
#include <variant>
#include <vector>

#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "desktop/app.h"

namespace varu::app {

struct AppState {
  // Held by every settings change from its start to its answer, so changes
  // run one after another (an async lock: a change may wait on the dev host).
  core::async::Mutex<std::monostate> settings_lock;
  // Set once the main window has been shown; never goes back.
  std::atomic<bool> shown{false};

  // Runs `job` once the window has been shown the first time (at once when
  // it has been): start-up work that would only slow the window down.
  // Jobs are short; they spawn what takes longer.
  void after_shown(std::function<void()> job);
  // Marks `shown` and runs the jobs that waited for it.
  void mark_shown();

 private:
  base::Mutex mutex_;
  std::vector<std::function<void()>> waiting_ VARU_GUARDED_BY(mutex_);
};

// Shows, unminimises and focuses the window "main" (posted to the main
// thread; nothing when there is no such window), then marks `shown`,
// running the jobs that waited for it.
void show_main_window(desktop::App& app);

}  // namespace varu::app
