// The launcher's way out: what the exit handler does once the window's event
// loop has ended (a restart goes the same way). Each step uses one managed
// state and is skipped without it; no step can stop the exit: failures are
// logged and the next step runs. Running games and dev servers are
// processes of their own and stay.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "desktop/app.h"

namespace varu::app {

struct ExitLimits {
  // How long running instance-and-link deletions may hold the exit.
  std::chrono::steady_clock::duration share_link_deletions = std::chrono::seconds(5);
  // How long the usage data may take to upload before its queue is saved.
  std::chrono::steady_clock::duration usage_upload = std::chrono::seconds(2);
};

// In this order: the time played per server saved; the test clients' live
// views stopped; running instance-and-link deletions waited for; `app.json`
// removed when it names this process; the background jobs, instance
// watchers and play follow-ups stopped; a staged AppImage release installed
// when no game runs; the usage data uploaded and its queue saved.
// `step_done`, when given, hears each step's name after it ran.
void on_app_exit(desktop::App& app, const ExitLimits& limits = {},
                 const std::function<void(std::string_view step)>& step_done = {});

// The staged-release step alone: only for an AppImage installation with
// `APPIMAGE` set and no game running, the release taken out of `staged`,
// its file read and installed (then removed); a failure leaves the file.
// No status changes and no event.
void install_staged_update_at_exit(desktop::App& app);

}  // namespace varu::app
