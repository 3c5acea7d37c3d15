// The `varu` command-line tool's commands: its status, its install
// (downloaded from the maker's site, checked against the updater's minisign
// key, written to bin/varu) and its removal, the "dev_cli_changed" event
// each change sends, and the start-up job that brings an installed tool of
// another version up to the launcher's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/http/client.h"
#include "dev/machine/cli.h"

namespace varu::desktop {
class App;
}

namespace varu::app {

class CommandTable;
class CoreState;

// Checks `tool` against the minisign signature file `signature` (Base64 of
// the file, prehashed or not) with `key` (Base64 of a minisign public-key
// file), and that the signature's trusted comment has a tab-separated field
// "file:{asset}". Every failure is `cli_bad_signature`, its detail saying
// which check failed.
core::Status verify_cli_signature(std::string_view tool, std::string_view signature, std::string_view key,
                                  std::string_view asset);

// What one install needs.
struct CliInstall {
  std::filesystem::path data_root;
  core::HttpClient http;
  std::string key;       // the updater's public key; empty when it has none
  std::string base_url;  // where versions of the tool are published
  std::string version;   // the launcher's own
  std::optional<std::filesystem::path> bundled;
};

// The install for this launcher: its data folder and HTTP client, the
// updater's key and "{maker downloads}/launcher".
CliInstall cli_install_for(desktop::App& app, const CoreState& core);

// Downloads the tool and its signature, checks them and writes the files
// (on the blocking pool); answers the status read back. Nothing is written
// before the check passed: `cli_unsupported` before any download,
// `cli_not_published` (a 404, naming the URL), the download's `Network`
// error, `cli_bad_signature`, then the files' `Io` errors.
core::Result<dev::CliStatus> install_cli(const CliInstall& install);

// Sends "dev_cli_changed" with the status; false when it couldn't be sent.
bool emit_cli_changed(desktop::App& app, const dev::CliStatus& status);

// `dev_cli_status` (on the calling thread), `dev_cli_install` and
// `dev_cli_remove` (tasks), each answering the status.
void add_dev_cli_commands(CommandTable& table);

// An installed tool whose stamp names another version than `install`'s is
// installed again, when dev mode is on (`dev_mode_setting`, else VARU_DEV
// "1"), the launcher has no copy of its own and the system is supported.
// Logs the outcome and sends "dev_cli_changed" after an install.
void refresh_cli(desktop::App& app, const CliInstall& install, bool dev_mode_setting);

// The start-up job: `refresh_cli` for this launcher after `wait`; `stop`
// ends the wait and the job.
void refresh_cli_at_start(desktop::App& app, std::chrono::milliseconds wait, core::async::CancelToken stop);

// The job's wait in the launcher.
inline constexpr std::chrono::seconds kCliRefreshWait{20};

}  // namespace varu::app
