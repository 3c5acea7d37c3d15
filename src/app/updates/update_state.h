// What the launcher's self-update shares: the status the front end sees
// (`UpdateStatus`, sent as the `update_status` event), the managed state
// `Updates`, and the start-up step that decides whether this installation
// can update itself at all (`self_update_kind`).
//
// Every status change follows one pattern (`change_update_status`): lock
// the status, change it, copy it, unlock, then send the copy. No two of the
// short locks are held at once, and none across a wait; `check_lock` is the
// one lock a whole check-and-download run holds.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/updates/updater.h"
#include "base/thread_annotations.h"
#include "core/async/cancel_token.h"
#include "core/async/mutex.h"
#include "core/command_error.h"
#include "core/error.h"
#include "desktop/app.h"
#include "desktop/bundle.h"

namespace varu::app {

enum class UpdateState { Disabled, Idle, Checking, UpToDate, Downloading, Ready, Failed };

// "disabled", "idle", "checking", "upToDate", "downloading", "ready", "failed".
std::string_view update_state_text(UpdateState state);

struct UpdateStatus {
  UpdateState state = UpdateState::Idle;
  std::string_view current;                // the running version
  std::optional<std::string_view> reason;  // "unbundled", only while disabled
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // RFC 3339, UTC
  std::optional<double> progress;   // 0 to 1
  std::optional<std::string> checked_at;
  std::optional<core::CommandError> error;
};

// {state, current, reason, version, notes, date, progress, checkedAt,
// error}, each optional key left out without a value.
nlohmann::ordered_json write_update_status(const UpdateStatus& status);

// A downloaded, verified release and its staged file.
struct StagedUpdate {
  AvailableUpdate update;
  std::filesystem::path path;
};

// What this installation is: the package format and `APPIMAGE` (absent when
// unset; the empty text counts as set).
struct UpdateInstallation {
  desktop::BundleType bundle = desktop::BundleType::None;
  std::optional<std::string> appimage;
};

// Where updates come from and how packages install: the public key
// packages are signed with, the maker's download address (the release
// document is {base}/launcher/stable/latest.json), whether plain http to a
// loopback host is allowed (an overridden address), and where `pkexec` is
// looked for (none: PATH).
struct UpdateSource {
  std::string public_key;
  std::string downloads_base;
  bool allow_loopback_http = false;
  std::optional<std::string> search_path;
};

// The periodic checks' waits: before the first look, and between looks.
struct UpdateCheckWaits {
  std::chrono::nanoseconds first = std::chrono::seconds(15);
  std::chrono::nanoseconds between = std::chrono::seconds(600);
};

// The managed state of the self-update, made once at start.
struct Updates {
  Updates(UpdateInstallation installation, UpdateSource source);

  mutable base::Mutex status_mutex;
  UpdateStatus status VARU_GUARDED_BY(status_mutex);
  mutable base::Mutex staged_mutex;
  std::optional<StagedUpdate> staged VARU_GUARDED_BY(staged_mutex);
  // Held by a whole check-and-download run.
  core::async::Mutex<std::monostate> check_lock;
  mutable base::Mutex last_check_mutex;
  std::optional<std::chrono::system_clock::time_point> last_check VARU_GUARDED_BY(last_check_mutex);
  std::atomic<bool> checks_started{false};

  const UpdateInstallation installation;
  const UpdateSource source;
  UpdateCheckWaits waits;
  // Ends the periodic checks at their next wait (the set-up's background
  // jobs' stop signal).
  core::async::CancelToken stop;

  // Copies and swaps, each under its own lock.
  UpdateStatus status_copy() const;
  std::optional<StagedUpdate> staged_copy() const;
  std::optional<StagedUpdate> take_staged();
  void put_staged(StagedUpdate update);
  std::optional<std::chrono::system_clock::time_point> last_check_copy() const;
  void set_last_check(std::optional<std::chrono::system_clock::time_point> at);
};

// The initial status of an installation: idle for a Debian or RPM package,
// MSI and NSIS, and for an AppImage with `APPIMAGE` set; otherwise disabled
// for the reason "unbundled".
UpdateStatus initial_update_status(const UpdateInstallation& installation);

// This program's installation: the desktop layer's package format and the
// environment's `APPIMAGE`.
UpdateInstallation current_installation();

// The updates source of the application: `public_key`, the endpoints
// table's maker download address (plain http to loopback only when it was
// overridden), PATH.
UpdateSource application_update_source(std::string public_key);

// Registers `Updates` for `installation` (the first registration stays).
void self_update_kind(desktop::App& app, UpdateInstallation installation, UpdateSource source,
                      core::async::CancelToken stop = {});
// The same for this program.
void self_update_kind(desktop::App& app, UpdateSource source, core::async::CancelToken stop);

// Sends `update_status` with `write_update_status` of the record; an error
// when nothing could take it (`CoreState` isn't managed).
core::Status emit_update_status(desktop::App& app, const UpdateStatus& status);

// Locks the status, applies `change`, copies, unlocks, then sends the copy
// (the send's outcome ignored). Gives the copy.
UpdateStatus change_update_status(desktop::App& app, Updates& updates, const std::function<void(UpdateStatus&)>& change);

// The status after a failure: failed with `error`; the release's notes,
// date and progress cleared, its version too unless the failure was of a
// known release (its download, staging or install: `version`, which the
// front end names); `checkedAt` kept.
void set_update_failed(UpdateStatus& status, const core::CoreError& error,
                       std::optional<std::string> version = std::nullopt);

// Starts the periodic checks as a task of their own, once per process and
// never while disabled; returns at once. Nothing without `Updates`.
void start_launcher_update_checks(desktop::App& app);

}  // namespace varu::app
