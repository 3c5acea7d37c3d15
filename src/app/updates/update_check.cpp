/*
 * Runs the launcher's self-update up to a staged package. The periodic loop and the command both
 * end in check_for_update, which takes the check lock, builds an updater for this kind of install,
 * asks for the newest release and, if there is one, passes it to download_and_stage. That reuses a
 * verified file on disk or downloads one, then records it as staged. An update staged earlier
 * shapes the run: its status isn't replaced by a passing check or a failed one. Cancelling the
 * stop token ends the lock wait, the sleeps and the command's wait.
 */
#include "app/updates/update_check.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "base/ascii.h"
#include "core/async/clock.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/time.h"
#include "core/util/url_join.h"
#include "core/util/url_parts.h"

namespace varu::app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = core::log::kUpdatesTarget;
constexpr auto kCheckTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::seconds(1800);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr auto kCheckEvery = std::chrono::hours(4);

std::string wall_now_rfc3339() {
  return core::rfc3339_from_unix_ms(core::unix_ms_at(core::async::Clock::current().wall()));
}

// Release notes count only with something besides white space.
std::optional<std::string> shown_notes(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  for (char c : *notes)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return notes;
  return std::nullopt;
}

// Sends at most once: the reset empties the optional, so a second call does nothing. A run without
// a waiting caller passes an empty one.
void fire(std::optional<UpdateDoneSignal>& done) {
  if (!done) return;
  core::ignore(done->send(std::monostate{}, core::async::Until::forever()), "a caller that left waits for nothing");
  done.reset();
}

// The download and staging of `update` (the check phase is over).
void download_and_stage(desktop::App& app, Updates& updates, const Updater& updater, AvailableUpdate update,
                        const fs::path& dir) {
  // The name comes from version and target, so a package left by an earlier run is found again and
  // needs no download if its signature still passes.
  const fs::path path = staged_update_path(dir, update.version, update.target);
  const bool cached = verify_cached_download(updater, update, path);
  if (!cached) {
    std::uint64_t count = 0;
    auto last_report = core::async::Clock::now();
    auto bytes = updater.download(
        update,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          // Each chunk is counted, even when the throttle below skips its report, so the next
          // report shows the full sum.
          count += length;
          const auto now = core::async::Clock::now();
          if (now - last_report < kProgressEvery) return;
          last_report = now;
          change_update_status(app, updates, [&](UpdateStatus& s) {
            // 50 of 200 bytes gives 0.25, and a count beyond the announced total is capped at 1.
            // With no total, or a total of zero, progress is cleared and nothing is divided.
            if (total && *total > 0)
              s.progress = std::min(1.0, static_cast<double>(count) / static_cast<double>(*total));
            else
              s.progress.reset();
          });
        },
        {});
    // A failed download and a failed write end up in the same status, so the branch below handles
    // both.
    core::Status written =
        bytes ? core::write_atomic(path, *bytes) : core::Status(core::fail(updater_error_to_core(bytes.error())));
    if (!written) {
      core::log::warn(kTarget, "couldn't download Varu Launcher {}: {}", update.version, written.error().to_string());
      // The check itself succeeded and its time was recorded before the download. Forgetting that
      // time makes the next periodic look due at once, instead of four hours after the check.
      updates.set_last_check(std::nullopt);
      change_update_status(app, updates,
                           [&](UpdateStatus& s) { set_update_failed(s, written.error(), update.version); });
      return;
    }
  }
  core::log::info(kTarget, "Varu Launcher {} is ready: installs on restart", update.version);
  // What is left in the folder is removed by a later run.
  clean_updates_dir(dir, path);
  // The path is recorded only once the file is verified or written, and before the status says
  // Ready, so whoever reacts to Ready finds the staged update. The update is moved from here and
  // can't be used below.
  updates.put_staged(StagedUpdate{std::move(update), path});
  change_update_status(app, updates, [](UpdateStatus& s) {
    s.state = UpdateState::Ready;
    s.progress.reset();
  });
}

}  // namespace

// The result both selects the release's package and becomes part of the staged file's name. An
// empty result makes the check report an unsupported system without any request.
std::optional<std::string> update_target(const UpdateInstallation& installation) {
  std::string_view kind;
  switch (installation.bundle) {
    case desktop::BundleType::Deb: kind = "deb"; break;
    case desktop::BundleType::Rpm: kind = "rpm"; break;
    case desktop::BundleType::Msi: kind = "msi"; break;
    case desktop::BundleType::Nsis: kind = "nsis"; break;
    case desktop::BundleType::AppImage:
      if (!installation.appimage) return std::nullopt;
      kind = "appimage";
      break;
    case desktop::BundleType::None: return std::nullopt;
  }
  return fmt::format("{}-{}", fmt::format("{}-{}", "linux", "x86_64"), kind);
}

fs::path updates_dir(const fs::path& data_root) { return core::Paths{data_root}.cache_dir() / "updates"; }

std::string file_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, the C3 becomes "_"
    // and the A9 is dropped, so one character gives one underscore.
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool kept = base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
    out.push_back(kept ? static_cast<char>(c) : '_');
  }
  return out;
}

// Cleaning the two parts removes path separators, so a version such as "1.2.3+build/5" gives
// "1.2.3_build_5" and the file stays directly inside dir.
fs::path staged_update_path(const fs::path& dir, std::string_view version, std::string_view target) {
  return dir / fmt::format("varu-launcher-{}-{}.update", file_name_part(version), file_name_part(target));
}

std::string release_document_url(std::string_view downloads_base) {
  return core::url_join(downloads_base, "launcher/stable/latest.json");
}

void clean_updates_dir(const fs::path& dir, const std::optional<fs::path>& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that doesn't exist yet ends here too; there is nothing to clean.
  if (ec) return;
  for (const auto& entry : it) {
    // Rebuilt from dir so that it compares equal to keep, which must have been built from the same
    // dir, as staged_update_path does.
    const fs::path joined = dir / entry.path().filename();
    if (keep && joined == *keep) continue;
    // Only files go; a folder is left where it is.
    if (fs::is_directory(fs::symlink_status(joined, ec))) continue;
    fs::remove(joined, ec);
  }
}

// A file that can't be read counts as not cached and isn't removed. One that reads but fails the
// signature is deleted, so the next run doesn't read it again.
bool verify_cached_download(const Updater& updater, const AvailableUpdate& update, const fs::path& path) {
  const auto bytes = core::read_whole_file(path, kPackageLimit);
  if (!bytes) return false;
  if (updater.verify(update, *bytes)) return true;
  std::error_code ec;
  fs::remove(path, ec);
  return false;
}

core::CoreError updater_error_to_core(const UpdaterError& error) {
  switch (error.kind) {
    case UpdaterErrorKind::Network:
      return core::CoreError::area("network", "Couldn't reach the update server. Check your connection.", {}, error.text);
    case UpdaterErrorKind::NoTarget:
      return core::CoreError::area("update_unavailable", "The new version isn't out yet for this kind of install.", {},
                                   error.text);
    case UpdaterErrorKind::BadSignature:
      return core::CoreError::area("update_bad_signature", "The update failed its signature check, so it was set aside.",
                                   {}, error.text);
    case UpdaterErrorKind::PromptRefused:
      return core::CoreError::area("update_cancelled", "The update needs your password to install.", {}, error.text);
    // Leaves the switch for the general error below, which also answers a kind that no case names.
    case UpdaterErrorKind::Other: break;
  }
  return core::CoreError::area("update_failed", "Couldn't update Varu Launcher.", {}, error.text);
}

core::Result<Updater> make_updater(desktop::App& app, const Updates& updates, std::string target) {
  auto core = app.state().try_get<CoreState>();
  if (!core) return core::fail(core::CoreError::area("update_failed", "Couldn't update Varu Launcher.", {}, "no HTTP client"));
  const std::string document = release_document_url(updates.source.downloads_base);
  // Parsed only to report a malformed address under its own message, before the updater is built;
  // the parts aren't used.
  if (auto parsed = core::parse_url_parts(document); !parsed)
    return core::fail(core::CoreError::area("update_failed", "The update address is invalid.", {}, parsed.error()));
  // The timeout set here is the short one for the check; check_for_update puts a longer one on the
  // update before its download. The stop token goes along as the updater's cancel.
  UpdaterConfig config{.public_key = updates.source.public_key,
                       .endpoints = {document},
                       .target = std::move(target),
                       .timeout = kCheckTimeout,
                       .allow_loopback_http = updates.source.allow_loopback_http,
                       .current_version = std::string(core::kLauncherVersion),
                       .http = core->http().client,
                       .cancel = updates.stop,
                       .bundle = updates.installation.bundle,
                       .search_path = updates.source.search_path};
  if (updates.installation.appimage) config.appimage = fs::path(*updates.installation.appimage);
  auto updater = Updater::build(std::move(config));
  if (!updater) return core::fail(updater_error_to_core(updater.error()));
  return std::move(*updater);
}

// Returning early without firing destroys the sender, which also ends the wait of a caller in
// update_check. The lock is held to the end of the function, download included, so a second run
// waits for the first one's package.
void check_for_update(desktop::App& app, std::optional<UpdateDoneSignal> done) {
  auto updates = app.state().try_get<Updates>();
  auto core = app.state().try_get<CoreState>();
  if (!updates || !core) return;
  // At exit the run that holds the lock ends, and so does this wait.
  auto held = updates->check_lock.lock(core::async::Until(updates->stop));
  if (!held) return;

  std::optional<std::string> staged_version;
  // Read under the check lock, so no other run can stage an update between this look and the
  // comparison further down.
  if (auto staged = updates->staged_copy()) staged_version = staged->update.version;
  // With an update already staged, the status keeps offering it while this check runs, and a
  // failed check below is only logged.
  if (!staged_version) change_update_status(app, *updates, [](UpdateStatus& s) {
    s.state = UpdateState::Checking;
    s.error.reset();
  });

  // Declared outside the block because the download after the check needs the same updater.
  std::optional<Updater> updater;
  const auto target = update_target(updates->installation);
  // Stays as the result when there is no target; otherwise one of the branches below replaces it.
  core::Result<std::optional<AvailableUpdate>> found =
      core::fail(core::CoreError::area("update_unsupported", "This system can't update the launcher."));
  if (target) {
    auto made = make_updater(app, *updates, *target);
    if (!made) {
      found = core::fail(made.error());
    } else {
      updater.emplace(std::move(*made));
      auto checked = updater->check();
      if (checked) {
        found = std::move(*checked);
      } else {
        found = core::fail(updater_error_to_core(checked.error()));
      }
    }
  }
  // Finding nothing newer counts as a successful check too. A failure leaves the earlier time in
  // place, so a look that was due stays due.
  if (found) updates->set_last_check(core::async::Clock::current().wall());

  if (!found) {
    core::log::warn(kTarget, "update check failed: {}", found.error().to_string());
    if (!staged_version)
      change_update_status(app, *updates, [&](UpdateStatus& s) { set_update_failed(s, found.error()); });
    fire(done);
    return;
  }
  // The outer result says whether the check worked, the inner optional whether there is a newer
  // release.
  if (!*found) {
    core::log::info(kTarget, "Varu Launcher {} is up to date", core::kLauncherVersion);
    // The staged update is given up before its file is deleted below, so the state doesn't name a
    // package that is gone.
    core::ignore(updates->take_staged(), "a release no newer than this one is dropped");
    change_update_status(app, *updates, [](UpdateStatus& s) {
      s.state = UpdateState::UpToDate;
      s.checked_at = wall_now_rfc3339();
      s.version.reset();
      s.notes.reset();
      s.date.reset();
      s.progress.reset();
      s.error.reset();
    });
    const fs::path dir = updates_dir(core->root());
    // What is left in the folder is removed by a later run.
    clean_updates_dir(dir, std::nullopt);
    fire(done);
    return;
  }
  AvailableUpdate update = std::move(**found);
  // This version is already staged: only the check time changes, and the download is skipped.
  if (staged_version && *staged_version == update.version) {
    change_update_status(app, *updates, [](UpdateStatus& s) { s.checked_at = wall_now_rfc3339(); });
    fire(done);
    return;
  }
  core::log::info(kTarget, "Varu Launcher {} is available", update.version);
  change_update_status(app, *updates, [&](UpdateStatus& s) {
    s.state = UpdateState::Downloading;
    s.version = update.version;
    s.notes = shown_notes(update.notes);
    s.date = update.date ? std::optional(core::format_rfc3339(*update.date)) : std::nullopt;
    s.checked_at = wall_now_rfc3339();
    s.progress.reset();
    s.error.reset();
  });
  // The check's 30 seconds would cut off a large package, so the download gets 30 minutes.
  update.timeout = kDownloadTimeout;
  // Fired after the status says Downloading, so the waiting command answers with the new version
  // and doesn't wait for the package.
  fire(done);
  download_and_stage(app, *updates, *updater, std::move(update), updates_dir(core->root()));
}

void update_check_loop(desktop::App& app) {
  auto updates = app.state().try_get<Updates>();
  if (!updates) return;
  // True after a full wait, false once stop is cancelled, which is what ends the loop.
  const auto sleep = [&](std::chrono::nanoseconds d) {
    return core::async::sleep_for(std::chrono::duration_cast<core::async::Clock::duration>(d), updates->stop)
        .has_value();
  };
  if (!sleep(updates->waits.first)) return;
  do {
    const auto last = updates->last_check_copy();
    const auto now = core::async::Clock::current().wall();
    // A clock set back before the last check waits until it passes it.
    const bool due = !last || (now >= *last && now - *last >= kCheckEvery);
    if (due) check_for_update(app);
  } while (sleep(updates->waits.between));
}

UpdateStatus update_check(desktop::App& app, Updates& updates) {
  // While disabled no run is started, so the status isn't overwritten with Checking.
  if (updates.status_copy().state == UpdateState::Disabled) return updates.status_copy();
  auto [done, fired] = core::async::bounded_channel<std::monostate>(1);
  // A task of the app's background jobs: the run and its download go on
  // when the caller leaves, and end at exit, which waits for them.
  auto signal = std::make_shared<std::optional<UpdateDoneSignal>>(std::move(done));
  // The sender moves into the run's own parameter, so it ends with the run although this function
  // still holds signal.
  spawn_background_job(app, [&app, signal] { check_for_update(app, std::move(*signal)); });
  // Fired, or the run ended without firing (its sender dropped).
  core::ignore(fired.recv(core::async::Until(updates.stop)), "the status answers whatever the wait saw");
  // Read after the wait, so it shows the check's outcome, or the state at that moment if stop
  // ended the wait.
  return updates.status_copy();
}

}  // namespace varu::app
