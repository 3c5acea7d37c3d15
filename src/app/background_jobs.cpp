#include "app/background_jobs.h"

#include <utility>

#include "core/async/runtime.h"

namespace varu::app {

void BackgroundJobs::spawn(std::function<void()> job) {
  while (tasks.try_reap()) {
  }
  tasks.spawn_blocking(std::move(job));
}

void BackgroundJobs::wait_all() {
  for (;;) {
    auto ended = tasks.reap(core::async::Until::forever());
    if (!ended && ended.error() == core::async::WaitError::Closed) return;
  }
}

void spawn_background_job(desktop::App& app, std::function<void()> job) {
  if (auto jobs = app.state().try_get<BackgroundJobs>()) {
    jobs->spawn(std::move(job));
    return;
  }
  // No owner in this app: the job holds what it uses and ends on its own.
  core::async::spawn_blocking(std::move(job)).detach();
}

void stop_background_jobs(desktop::App& app) {
  auto jobs = app.state().try_get<BackgroundJobs>();
  if (!jobs) return;
  jobs->stop.cancel();
  jobs->wait_all();
}

}  // namespace varu::app
