// Looking for a newer launcher, downloading it and keeping it staged in the
// data folder's cache/updates, ready to install: one run at a time
// (`check_lock`), from the periodic checks once the front end is ready and
// from the `update_check` command. Every visible change goes into the
// status and out as the `update_status` event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/updates/update_state.h"
#include "app/updates/updater.h"
#include "core/async/channel.h"
#include "core/error.h"
#include "desktop/app.h"

namespace varu::app {

// The largest package a staged file may hold.
inline constexpr std::uint64_t kPackageLimit = 4ull << 30;

// Fired once a run's check is over (before its download).
using UpdateDoneSignal = core::async::ChannelSender<std::monostate>;

// "linux-x86_64-" and "deb", "rpm", "msi", "nsis", or "appimage" while
// `APPIMAGE` is set; none for an AppImage without it and for a program that
// isn't a package.
std::optional<std::string> update_target(const UpdateInstallation& installation);

// The data folder's cache/updates.
std::filesystem::path updates_dir(const std::filesystem::path& data_root);
// ASCII letters, digits, "-", "." and "_" kept; every other character
// (Unicode scalar) one "_".
std::string file_name_part(std::string_view text);
// "varu-launcher-{version}-{target}.update" in `dir`, both names made safe.
std::filesystem::path staged_update_path(const std::filesystem::path& dir, std::string_view version,
                                         std::string_view target);
// "{base}/launcher/stable/latest.json".
std::string release_document_url(std::string_view downloads_base);

// Removes every entry of `dir` but `keep`; failures are skipped. Blocking.
void clean_updates_dir(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& keep);
// True when the file at `path` holds a package whose signature passes; a
// file that fails is removed. Blocking.
bool verify_cached_download(const Updater& updater, const AvailableUpdate& update, const std::filesystem::path& path);

// The error the feature reports for a failure of the updater: `network`,
// `update_unavailable`, `update_bad_signature`, `update_cancelled` or
// `update_failed`, with the updater's text as detail.
core::CoreError updater_error_to_core(const UpdaterError& error);

// The updater of the application for `target`: the shared HTTP client, the
// source's key and release document.
core::Result<Updater> make_updater(desktop::App& app, const Updates& updates, std::string target);

// One check-and-download run; every outcome goes into the status. `done`
// fires when the check is over. Blocking: its callers run it on the
// blocking pool, and its file work runs in place. Needs `Updates` and
// `CoreState`.
void check_for_update(desktop::App& app, std::optional<UpdateDoneSignal> done = std::nullopt);

// The periodic checks: waits `waits.first`, then checks when none
// succeeded in the last 4 hours, waiting `waits.between` after each look,
// until `Updates::stop` is cancelled.
void update_check_loop(desktop::App& app);

// The `update_check` command: a run of its own, answered with the status
// once its check is over (at once while disabled).
UpdateStatus update_check(desktop::App& app, Updates& updates);

}  // namespace varu::app
