// `CoreState`, the application's main managed state: the data folder, the HTTP
// context, the downloader, the task registry, the event sink and the user's
// settings. Built once at start by `load_settings`, which is also
// where `settings.json` is read and a damaged one set aside.
//
// The downloader and the settings each sit behind a reader-writer lock held
// only for one read, copy or swap, and never both at once. A settings change
// swaps the record first and then, as one of its effects, rebuilds the
// downloader when `concurrentDownloads` changed; batches already running keep
// the one they started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"
#include "core/download/batch.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "core/settings.h"
#include "core/task.h"
#include "desktop/app.h"

namespace varu::app {

// Sends one named application event with its JSON payload to the front end.
using AppEventSink = std::function<void(std::string_view event, std::string payload_json)>;

// The download engine's default policy with the `concurrentDownloads` of
// `settings`, at least 1. (The stall time-out is the HTTP client's read
// time-out, not part of the policy.)
core::DownloadPolicy download_policy(const core::Settings& settings);

// A downloader on a clone of `client` with `policy`.
std::shared_ptr<const core::Downloader> make_downloader(const core::HttpClient& client, const core::DownloadPolicy& policy);

class CoreState {
 public:
  CoreState(std::filesystem::path root, core::Http http, core::DownloadPolicy downloads,
       std::shared_ptr<core::TaskList> tasks, std::shared_ptr<const AppEventSink> events, core::Settings settings);

  const std::filesystem::path& root() const { return root_; }
  const core::Http& http() const { return http_; }
  const std::shared_ptr<core::TaskList>& tasks() const { return tasks_; }
  const std::shared_ptr<const AppEventSink>& events() const { return events_; }

  // A copy of the settings, taken under the read lock.
  core::Settings settings() const;
  bool dev_mode() const;
  bool close_to_tray() const;
  // Replaces the settings under the write lock (nothing else).
  void replace_settings(core::Settings settings);
  // Swaps in a new downloader when the settings' `concurrentDownloads` no
  // longer matches the current one; true when it did.
  bool follow_download_settings();

  // The current downloader (taken under its read lock; the caller keeps it
  // for the whole batch); its `policy()` is the one it was built with.
  std::shared_ptr<const core::Downloader> downloader() const;
  // Builds a downloader with `policy` and swaps it in.
  void replace_downloads(const core::DownloadPolicy& policy);

 private:
  const std::filesystem::path root_;
  const core::Http http_;
  mutable base::SharedMutex downloads_lock_;
  std::shared_ptr<const core::Downloader> downloader_ VARU_GUARDED_BY(downloads_lock_);
  const std::shared_ptr<core::TaskList> tasks_;
  const std::shared_ptr<const AppEventSink> events_;
  mutable base::SharedMutex settings_lock_;
  core::Settings settings_ VARU_GUARDED_BY(settings_lock_);
};

// What the game services read of `CoreState` at each use, so they follow later
// changes: a copy of the current settings and the current downloader. `CoreState`
// must be registered.
core::Settings current_settings(desktop::App& app);
std::shared_ptr<const core::Downloader> current_downloader(desktop::App& app);

// Builds `CoreState` for the data folder `root` (its layout already made): the
// HTTP context, the settings from `settings.json` (defaults when missing; a
// damaged file moved to `settings.json.corrupt`), the downloader and
// an empty task registry whose records go to `events` as "task" events.
core::Result<std::shared_ptr<CoreState>> load_settings(const std::filesystem::path& root,
                                                  std::shared_ptr<const AppEventSink> events,
                                                  std::function<void(const core::TaskRecord&)> task_hook = {});

}  // namespace varu::app
