#include "app/core_state.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/util/paths.h"

namespace varu::app {

core::DownloadPolicy download_policy(const core::Settings& settings) {
  core::DownloadPolicy policy;
  policy.concurrency = std::max<std::size_t>(settings.concurrent_downloads, 1);
  return policy;
}

std::shared_ptr<const core::Downloader> make_downloader(const core::HttpClient& client,
                                                        const core::DownloadPolicy& policy) {
  return std::make_shared<const core::Downloader>(client, policy);
}

CoreState::CoreState(std::filesystem::path root, core::Http http, core::DownloadPolicy downloads,
           std::shared_ptr<core::TaskList> tasks, std::shared_ptr<const AppEventSink> events, core::Settings settings)
    : root_(std::move(root)),
      http_(std::move(http)),
      downloader_(make_downloader(http_.client, downloads)),
      tasks_(std::move(tasks)),
      events_(std::move(events)),
      settings_(std::move(settings)) {}

core::Settings CoreState::settings() const {
  base::ReaderLock lock(settings_lock_);
  return settings_;
}

bool CoreState::dev_mode() const {
  base::ReaderLock lock(settings_lock_);
  return settings_.dev_mode;
}

bool CoreState::close_to_tray() const {
  base::ReaderLock lock(settings_lock_);
  return settings_.close_to_tray;
}

void CoreState::replace_settings(core::Settings settings) {
  base::WriterLock lock(settings_lock_);
  settings_ = std::move(settings);
}

bool CoreState::follow_download_settings() {
  // The settings lock is released before the downloads lock is taken.
  const auto wanted = download_policy(settings());
  if (downloader()->policy().concurrency == wanted.concurrency) return false;
  replace_downloads(wanted);
  return true;
}

std::shared_ptr<const core::Downloader> CoreState::downloader() const {
  base::ReaderLock lock(downloads_lock_);
  return downloader_;
}

void CoreState::replace_downloads(const core::DownloadPolicy& policy) {
  // Built before the lock is taken, so readers wait only for the swap.
  auto next = make_downloader(http_.client, policy);
  base::WriterLock lock(downloads_lock_);
  downloader_ = std::move(next);
}

core::Settings current_settings(desktop::App& app) { return app.state().get<CoreState>()->settings(); }

std::shared_ptr<const core::Downloader> current_downloader(desktop::App& app) {
  return app.state().get<CoreState>()->downloader();
}

core::Result<std::shared_ptr<CoreState>> load_settings(const std::filesystem::path& root,
                                                  std::shared_ptr<const AppEventSink> events,
                                                  std::function<void(const core::TaskRecord&)> task_hook) {
  const core::Paths paths{root};
  auto http = VARU_TRY(core::http_new(paths));
  auto settings = VARU_TRY(core::load_settings_file(root));
  const auto downloads = download_policy(settings);
  // The hook (usage data) sees each task record just before it is sent.
  auto tasks = core::new_task_list([events, task_hook = std::move(task_hook)](const core::TaskRecord& record) {
    if (task_hook) task_hook(record);
    if (events && *events) (*events)("task", core::write_task_record_json(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  });
  return std::make_shared<CoreState>(root, std::move(http), downloads, std::move(tasks), std::move(events),
                                std::move(settings));
}

}  // namespace varu::app
