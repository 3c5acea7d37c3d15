// Starting a dev server's process for the bench: the run folder prepared,
// the process started under the exit-code wrapper in a session of its own,
// `run.json` written, the attached run installed in the registry entry with
// its console tasks and statistics sampler, the statuses published, and,
// when asked, a wait until the server is ready.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/process/attached_run.h"

namespace varu::dev {

// The manager's sink as the sink of a run's events; holds the manager.
RunEventSink run_event_sink(DevManager& manager);

// Starts the statistics sampler of a run as a task of its own.
void spawn_console_tasks(DevManager& manager, std::shared_ptr<ServerEntry> entry, std::shared_ptr<AttachedRun> run);

// Starts the process and answers the server's status record. The process
// runs in the held folder `folder` when one is given (entered by its
// descriptor, so that a folder put at `plan.work_dir` since it was checked
// changes nothing it sees), else at `plan.work_dir`. With a wait limit,
// waits for readiness; a run that ends first gives `dev_server_crashed`
// "The server stopped while starting." with its exit code and last lines.
core::Result<ServerInfo> start_server_process(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                              const LaunchPlan& plan, StartOptions options,
                                              std::optional<std::chrono::seconds> wait_limit,
                                              const core::FolderHandle* folder = nullptr);

// The plugins of a server's game files folder (`mods` for a Fabric server,
// else `plugins`) by package: each main class without its last dotted part,
// which is how a run's exception tracker blames a frame, listed through
// the folder held with `open_server_folder` (the server's record folder
// `record_folder`); a missing folder has none. Listed as a blocking job; a
// start and an adoption build their runs with it.
core::Result<std::vector<PluginPackage>> folder_plugins(const std::filesystem::path& server_folder,
                                                        const std::filesystem::path& record_folder, ServerKind kind);
// The same, listed through the server's folder already held.
std::vector<PluginPackage> folder_plugins(const core::FolderHandle& folder, ServerKind kind);

// The crashed error of a run that ended while starting.
core::CoreError server_crashed_error(AttachedRun& run);

// The texts of the run's last `n` console lines, oldest first.
std::vector<std::string> last_run_lines(const AttachedRun& run, std::size_t n);

}  // namespace varu::dev
