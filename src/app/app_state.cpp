#include "app/app_state.h"

#include "base/check.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"

namespace varu::app {

void AppState::after_shown(std::function<void()> job) {
  {
    base::MutexLock lock(mutex_);
    if (!shown.load()) {
      waiting_.push_back(std::move(job));
      return;
    }
    // The show took every job that waited: none is left behind it.
    VARU_DCHECK(waiting_.empty());
  }
  job();
}

void AppState::mark_shown() {
  std::vector<std::function<void()>> jobs;
  {
    base::MutexLock lock(mutex_);
    shown.store(true);
    jobs.swap(waiting_);
  }
  for (auto& job : jobs) job();
}

void show_main_window(desktop::App& app) {
  desktop::run_on_main([&app] {
    desktop::Window* w = app.window("main");
    if (!w) return;
    w->show();
    w->unminimize();
    w->set_focus();
  });
  // After the show is posted: what waited for it starts behind it.
  if (auto state = app.state().try_get<AppState>()) state->mark_shown();
}

}  // namespace varu::app
