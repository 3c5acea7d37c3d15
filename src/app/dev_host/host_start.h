// Starting a dev host process: the launcher's own executable with
// "--dev-host", in a session of its own, detached from the application so
// that it outlives it. Its output goes to `dev-host.log` in the data
// folder's `logs` folder (appended; moved aside to `dev-host.log.prev` first
// when over 5 MiB), its working folder is the data folder, and its
// environment is ours with the data folder set, the default log filter when
// we have none, a foreign AppImage's traces removed and the display
// variables a host started outside a session would lack.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/env_cleanup.h"
#include "core/error.h"

namespace varu::app {

// What to run for a host: the program and its arguments.
struct HostLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The launch of the running executable: `exe` with the single argument
// "--dev-host".
HostLaunch dev_host_launch(std::filesystem::path exe);

// The data folder a dev folder belongs to: its parent, or the dev folder
// itself when it has none.
std::filesystem::path host_base_folder(const std::filesystem::path& dev_folder);

// `logs/dev-host.log` in the data folder of `dev_folder`.
std::filesystem::path host_log_path(const std::filesystem::path& dev_folder);

// The log's last `count` lines in file order, joined with line feeds; empty
// when the log can't be read as text.
std::string host_log_tail(const std::filesystem::path& log, std::size_t count);

// Removes from `child` what a foreign AppImage left in our environment
// `own`, judged against our executable `exe` (empty when unknown).
void apply_env_fixes(EnvSnapshot& child, const EnvSnapshot& own, std::string_view exe);

// The host's environment built from ours, `own`.
EnvSnapshot host_environment(const EnvSnapshot& own, const std::filesystem::path& base, std::string_view exe);

// Starts one host process and returns without waiting for it. Failures: the
// log's file error (naming the log's path) when it can't be opened, or
// `dev_host_failed` "The dev host couldn't be started." with the detail
// "<program>: <system error>".
core::Status spawn_host_process(const std::filesystem::path& dev_folder, const HostLaunch& launch);

}  // namespace varu::app
