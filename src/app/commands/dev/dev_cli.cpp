/*
 * Gives the front end three commands over the installed command-line tool and keeps that tool at
 * the launcher's version. The install command and the start-up refresh share one path: the inputs
 * are gathered into a CliInstall, then the tool is downloaded, verified and written, and its stamp
 * is read back. The files under the data root are the only record of what is installed, so each
 * status is read from disk rather than remembered. The commands turn a failure into their answer,
 * while the refresh only logs it.
 */
#include "app/commands/dev/dev_cli.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/dev_mode.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/endpoints.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/utf8.h"
#include "desktop/app.h"
#include "desktop/minisign.h"
#include "desktop/update_signature.h"

namespace varu::app {

namespace {

// The tests' log filter names this target too, so the two must change together.
constexpr std::string_view kLogTarget = "varu_launcher_lib::commands::dev_cli";
constexpr std::string_view kCliChangedEvent = "dev_cli_changed";

// The sentence for the user is the same whatever went wrong; the cause goes only into the detail.
core::CoreError bad_signature(std::string detail) {
  return core::CoreError::area("cli_bad_signature",
                               "The varu command failed its signature check, so it wasn't installed.", {},
                               std::move(detail));
}

// Trimmed, strict Base64, UTF-8: the text of a minisign file.
std::optional<std::string> decode_minisign_text(std::string_view encoded) {
  constexpr std::string_view kSpace = "\t\n\f\r ";
  const auto from = encoded.find_first_not_of(kSpace);
  // Empty or all-blank text counts as undecodable, and leaving here keeps npos out of the substr
  // below.
  if (from == std::string_view::npos) return std::nullopt;
  // Both ends are inclusive, hence the + 1: for " ab\n" the first kept position is 1 and the last
  // is 2, which gives a length of 2.
  encoded = encoded.substr(from, encoded.find_last_not_of(kSpace) - from + 1);
  auto bytes = base::base64_decode_strict(encoded);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!core::utf8_valid(text)) return std::nullopt;
  return text;
}

// Without the updater plugin the key is empty, which verify_cli_signature refuses, so such an
// application can't install the tool.
std::string updater_public_key(desktop::App& app) {
  if (auto* updater = app.plugin<desktop::UpdaterPlugin>()) return std::string(updater->pubkey());
  return {};
}

dev::CliStatus status_of(const std::filesystem::path& data_root) {
  return dev::read_cli_stamp(data_root, core::kLauncherVersion, dev::cli_binary_path());
}

}  // namespace

core::Status verify_cli_signature(std::string_view tool, std::string_view signature, std::string_view key,
                                  std::string_view asset) {
  auto key_text = decode_minisign_text(key);
  // The text is dereferenced only when it decoded. Otherwise a default Result fills the place, and
  // the test below looks at key_text first, so what that default holds never matters. The
  // signature is handled the same way.
  auto parsed_key = key_text ? desktop::parse_minisign_key(*key_text) : desktop::Result<desktop::MinisignKey>();
  if (!key_text || !parsed_key) return core::fail(bad_signature("the updater's public key doesn't decode"));
  auto sig_text = decode_minisign_text(signature);
  auto parsed_sig =
      sig_text ? desktop::parse_minisign_signature(*sig_text) : desktop::Result<desktop::MinisignSignature>();
  if (!sig_text || !parsed_sig) return core::fail(bad_signature("the .sig doesn't decode"));
  const auto* data = reinterpret_cast<const unsigned char*>(tool.data());
  if (auto checked = desktop::verify_minisign(*parsed_key, *parsed_sig, {data, tool.size()}); !checked)
    return core::fail(bad_signature(checked.error().message));
  // A matching signature isn't enough. The asset name carries the version and the system, so a
  // genuine tool of another release, signed with the same key, is turned away here.
  if (desktop::minisign_signed_for_file(*parsed_sig, asset)) return {};
  return core::fail(bad_signature(fmt::format("signed for another file: {}", parsed_sig->trusted_comment)));
}

CliInstall cli_install_for(desktop::App& app, const CoreState& core) {
  // Trailing slashes are dropped before "/launcher" is appended, so a base ending in "//" still
  // gets a single slash there.
  std::string base = core::Endpoints::process().base(core::Endpoint::MakerDownloads);
  while (base.ends_with('/')) base.pop_back();
  return CliInstall{.data_root = core.root(),
                    .http = core.http().client,
                    .key = updater_public_key(app),
                    .base_url = base + "/launcher",
                    .version = std::string(core::kLauncherVersion),
                    .bundled = dev::cli_binary_path()};
}

core::Result<dev::CliStatus> install_cli(const CliInstall& install) {
  const auto asset = dev::cli_asset_name(install.version);
  if (!asset)
    return core::fail(core::CoreError::area("cli_unsupported", "There's no varu command for this system yet."));
  const auto urls = dev::cli_download_urls(install.base_url, install.version, *asset);
  // The whole tool stays in memory, because the signature is checked against all its bytes. The
  // files are later written from this same buffer, so the bytes that were checked are the ones
  // that get installed.
  auto tool = dev::check_cli_published(install.http, urls.tool);
  if (!tool) return core::fail(std::move(tool).error());
  auto signature = dev::check_cli_published(install.http, urls.signature);
  if (!signature) return core::fail(std::move(signature).error());
  if (auto checked = verify_cli_signature(*tool, *signature, install.key, *asset); !checked)
    return core::fail(std::move(checked).error());
  // The caller may block: it has just waited on the downloads above.
  auto written = dev::install_cli_files(install.data_root, *tool, install.version);
  if (!written) return core::fail(std::move(written).error());
  // Reading the stamp back makes the answer show what the write left on disk, not what was asked
  // for.
  return dev::read_cli_stamp(install.data_root, install.version, install.bundled);
}

bool emit_cli_changed(desktop::App& app, const dev::CliStatus& status) {
  return app.emit(kCliChangedEvent, dev::write_cli_status(status));
}

namespace {

CommandOutput dev_cli_status_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  return answer_json(dev::write_cli_status(status_of(core->root())));
}

CommandOutput dev_cli_install_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto status = install_cli(cli_install_for(call.app(), *core));
  // Only a successful install is announced. A failed send is ignored, since the tool is already in
  // place and the command still answers its status.
  if (status) (void)emit_cli_changed(call.app(), *status);
  return answer_result(status, dev::write_cli_status);
}

CommandOutput dev_cli_remove_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  const std::filesystem::path root = core->root();
  auto removed = dev::remove_cli_files(root);
  if (!removed) return command_failed(removed.error());
  // The status is read after the removal, so the event and the answer carry the same new state; a
  // failed removal has returned before any event.
  const auto status = status_of(root);
  (void)emit_cli_changed(call.app(), status);
  return answer_json(dev::write_cli_status(status));
}

}  // namespace

void add_dev_cli_commands(CommandTable& table) {
  // The status only reads the stamp, so it can run on the calling thread; an install blocks on two
  // downloads and must not.
  table.add("dev_cli_status", RunMode::Direct, dev_cli_status_command);
  table.add("dev_cli_install", RunMode::Task, dev_cli_install_command);
  table.add("dev_cli_remove", RunMode::Task, dev_cli_remove_command);
}

void refresh_cli(desktop::App& app, const CliInstall& install, bool dev_mode_setting) {
  const auto status = dev::read_cli_stamp(install.data_root, install.version, install.bundled);
  // Any difference counts, not just an older stamp: a launcher at 0.3.0 replaces a tool stamped
  // 0.4.0 as well as one stamped 0.2.0. With no tool installed there is nothing to refresh, so
  // this never makes a first install.
  if (!status.installed || *status.installed == status.current) return;
  if (!dev_mode_wanted(dev_mode_setting)) return;
  if (status.bundled || !status.supported) return;
  // A failed download or signature check leaves the old stamp in place, so the next start finds
  // the same difference and tries again.
  auto installed = install_cli(install);
  if (installed) {
    (void)emit_cli_changed(app, *installed);
    core::log::info(kLogTarget, "varu CLI updated to {}", status.current);
  } else {
    core::log::warn(kLogTarget, "varu CLI update to {} failed: {}", status.current, installed.error().to_string());
  }
}

void refresh_cli_at_start(desktop::App& app, std::chrono::milliseconds wait, core::async::CancelToken stop) {
  if (auto slept = core::async::sleep_for(wait, stop); !slept) return;  // the launcher is on its way out
  // The state and the dev-mode setting are looked up only after the wait, and a missing state ends
  // the job quietly.
  auto core = app.state().try_get<CoreState>();
  if (!core) return;
  refresh_cli(app, cli_install_for(app, *core), core->dev_mode());
}

}  // namespace varu::app
