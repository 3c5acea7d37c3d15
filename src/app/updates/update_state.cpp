/*
 * Holds the launcher's update state and reports its changes to the front end. `self_update_kind`
 * builds one shared `Updates` and registers it with the app, where the other functions look it up.
 * Status, staged release and last check time each have their own mutex, and callers get copies.
 * Status changes go through `change_update_status`, which edits under the lock and then emits the
 * JSON form as an event.
 */
#include "app/updates/update_state.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "app/updates/update_check.h"
#include "core/async/runtime.h"
#include "core/endpoints.h"
#include "core/ignore.h"
#include "core/json/record_fields.h"
#include "core/sys.h"

namespace varu::app {

std::string_view update_state_text(UpdateState state) {
  switch (state) {
    case UpdateState::Disabled: return "disabled";
    case UpdateState::Idle: return "idle";
    case UpdateState::Checking: return "checking";
    case UpdateState::UpToDate: return "upToDate";
    case UpdateState::Downloading: return "downloading";
    case UpdateState::Ready: return "ready";
    case UpdateState::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators; each named state returns from the switch.
  return "failed";
}

nlohmann::ordered_json write_update_status(const UpdateStatus& status) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::written("state", [&status](nlohmann::ordered_json& o) { o["state"] = update_state_text(status.state); }),
      rows::field("current", status.current),
      rows::field("reason", status.reason),
      rows::field("version", status.version),
      rows::field("notes", status.notes),
      rows::field("date", status.date),
      rows::field("progress", status.progress),
      rows::field("checkedAt", status.checked_at),
      rows::written("error",
                    [&status](nlohmann::ordered_json& o) {
                      // The key is written only when there is an error.
                      if (status.error) o["error"] = core::command_error_json(*status.error);
                    }),
  }
      .write();
}

// Members are initialised in the order they are declared, not the order listed here. `status` has
// to come before `installation`, because it reads the argument that `installation` then moves
// from.
Updates::Updates(UpdateInstallation installation_, UpdateSource source_)
    : status(initial_update_status(installation_)),
      installation(std::move(installation_)),
      source(std::move(source_)) {}

UpdateStatus Updates::status_copy() const {
  base::MutexLock lock(status_mutex);
  return status;
}

std::optional<StagedUpdate> Updates::staged_copy() const {
  base::MutexLock lock(staged_mutex);
  return staged;
}

// Reading and emptying happen under one lock, so of two concurrent callers only one gets the
// release. `std::exchange` is needed because moving from an optional leaves it engaged.
std::optional<StagedUpdate> Updates::take_staged() {
  base::MutexLock lock(staged_mutex);
  return std::exchange(staged, std::nullopt);
}

void Updates::put_staged(StagedUpdate update) {
  base::MutexLock lock(staged_mutex);
  staged = std::move(update);
}

std::optional<std::chrono::system_clock::time_point> Updates::last_check_copy() const {
  base::MutexLock lock(last_check_mutex);
  return last_check;
}

void Updates::set_last_check(std::optional<std::chrono::system_clock::time_point> at) {
  base::MutexLock lock(last_check_mutex);
  last_check = at;
}

// An AppImage can update only when its path is known, and presence is what counts: an `appimage`
// of "" gives `Idle`, while `nullopt` gives `Disabled` with the reason "unbundled".
UpdateStatus initial_update_status(const UpdateInstallation& installation) {
  UpdateStatus status;
  status.current = core::kLauncherVersion;
  bool can_update = false;
  switch (installation.bundle) {
    case desktop::BundleType::Deb:
    case desktop::BundleType::Rpm:
    case desktop::BundleType::Msi:
    case desktop::BundleType::Nsis: can_update = true; break;
    case desktop::BundleType::AppImage: can_update = installation.appimage.has_value(); break;
    case desktop::BundleType::None: break;
  }
  status.state = can_update ? UpdateState::Idle : UpdateState::Disabled;
  if (!can_update) status.reason = "unbundled";
  return status;
}

UpdateInstallation current_installation() {
  UpdateInstallation out{.bundle = desktop::bundle_type()};
  if (const char* appimage = std::getenv("APPIMAGE")) out.appimage = appimage;
  return out;
}

UpdateSource application_update_source(std::string public_key) {
  const core::Endpoints& endpoints = core::Endpoints::process();
  UpdateSource source{.public_key = std::move(public_key),
                      .downloads_base = endpoints.base(core::Endpoint::MakerDownloads),
                      .allow_loopback_http = endpoints.overridden(core::Endpoint::MakerDownloads)};
  return source;
}

void self_update_kind(desktop::App& app, UpdateInstallation installation, UpdateSource source,
                      core::async::CancelToken stop) {
  auto updates = std::make_shared<Updates>(std::move(installation), std::move(source));
  // Set before `manage`, so whoever finds `Updates` through the app's state already sees this stop
  // signal.
  updates->stop = std::move(stop);
  app.state().manage(std::move(updates));
}

void self_update_kind(desktop::App& app, UpdateSource source, core::async::CancelToken stop) {
  self_update_kind(app, current_installation(), std::move(source), std::move(stop));
}

core::Status emit_update_status(desktop::App& app, const UpdateStatus& status) {
  auto core = app.state().try_get<CoreState>();
  // Tests run from the outside in, each making the next dereference possible. In the dump below,
  // `replace` swaps invalid UTF-8, which could come from release notes, for U+FFFD; the default
  // handler would throw.
  if (!core || !core->events() || !*core->events())
    return core::fail(core::CoreError::invalid_input("no front end takes the update status"));
  (*core->events())("update_status",
                    write_update_status(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return {};
}

// `change` runs with `status_mutex` held, so it must not call `status_copy` or this function on
// the same `Updates`. The event goes out from the copy once the lock is released, so a slow or
// re-entrant receiver doesn't hold up other readers of the status.
UpdateStatus change_update_status(desktop::App& app, Updates& updates, const std::function<void(UpdateStatus&)>& change) {
  UpdateStatus copy;
  {
    base::MutexLock lock(updates.status_mutex);
    change(updates.status);
    copy = updates.status;
  }
  core::ignore(emit_update_status(app, copy), "a status nobody receives is read again by update_status");
  return copy;
}

// Leaves `current` and `checked_at` as they were. Passing `nullopt` clears a version left from an
// earlier state, which suits a failure that belongs to no known release.
void set_update_failed(UpdateStatus& status, const core::CoreError& error, std::optional<std::string> version) {
  status.state = UpdateState::Failed;
  status.error = core::command_error_from_core(error);
  status.version = std::move(version);
  status.notes.reset();
  status.date.reset();
  status.progress.reset();
}

void start_launcher_update_checks(desktop::App& app) {
  auto updates = app.state().try_get<Updates>();
  if (!updates) return;
  if (updates->status_copy().state == UpdateState::Disabled) return;
  // `exchange` returns the old value, so the first call sees false and goes on, and later or
  // concurrent ones see true and leave. A disabled installation returns earlier and never sets the
  // flag.
  if (updates->checks_started.exchange(true)) return;
  // The loop waits for minutes at a time: the blocking pool holds it, as a
  // task of the app's background jobs; its waits, fetches and downloads end
  // on their stop signal, and the exit waits for it.
  spawn_background_job(app, [&app] { update_check_loop(app); });
}

}  // namespace varu::app
