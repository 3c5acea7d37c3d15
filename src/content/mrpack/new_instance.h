// A modpack as a new instance, from Modrinth or from a pack file on disk:
// the bodies behind the commands `modpack_install` and `modpack_import_file`
// (the instance made at once, its task started, both answered), their tasks,
// and the two routines every instance-creating task shares: the icon fetch
// (`save_instance_icon`) and the removal of a failed new instance
// (`remove_failed_instance`).
//
// The instance exists before any download. A failure before the game's own
// installation, a cancellation included, removes it again; the record and
// the icon only log when they fail; a failed game installation keeps the
// instance. What only the application holds (the game's installer, the
// usage events) is handed in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/mrpack/overrides.h"
#include "core/http/client.h"
#include "core/task.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"

namespace varu::content {

struct ModpackTaskServices {
  std::shared_ptr<game::Game> game;
  std::shared_ptr<const InstallServices> install;  // Modrinth, downloads, endpoints
  core::HttpClient http;                           // the icon fetch
  // Installs the instance's game and loader, the tasks' last step.
  std::function<core::Status(const game::InstanceTaskRun&)> install_game;
  // Usage events: an instance was created (game version, loader name); an
  // import was used (its source).
  std::function<void(const std::string&, std::string_view)> instance_created;
  std::function<void(std::string_view)> import_used;
  FreeSpace free_space = disk_free_space();
  std::chrono::milliseconds icon_time_limit{10'000};
};

// A new instance and its task as the task stood.
struct CreatedInstance {
  game::InstanceSummary instance;
  core::TaskRecord task;
};

// The answer once a new instance (`made`, its summary read before its task
// started) has its install task started: the instance as it stands now, or
// as it was made when the task has already ended and taken the failed
// instance away again.
CreatedInstance created_instance_answer(const std::shared_ptr<game::Game>& game, game::InstanceSummary made,
                                        const game::StartedInstanceTask& started);

// Creates the instance of a Modrinth modpack project (already fetched) and
// starts its install task (kind "modpack_install", the project's id).
core::Result<CreatedInstance> start_modpack_install(const ModpackTaskServices& services, const Project& project,
                                                    const std::optional<std::string>& version_id,
                                                    const std::optional<std::string>& name);

// Reads the pack file, refuses foreign hosts without consent (nothing
// made), creates the instance and starts its install task.
core::Result<CreatedInstance> start_modpack_import_file(const ModpackTaskServices& services,
                                                        const std::filesystem::path& pack, bool allow_foreign_hosts,
                                                        const std::optional<std::string>& name);

// Fetches an icon (https, or loopback http while Modrinth's file host is
// overridden to loopback) within `limit` and stores it at `path` when it is
// at most 2 MiB and starts like a PNG, JPEG, GIF or WebP image. Never fails:
// nothing is stored otherwise (a failed write logs at debug level).
// Blocking.
void save_instance_icon(const core::HttpClient& http, std::string_view url, const std::filesystem::path& path,
                        const core::Endpoints& endpoints = core::Endpoints::process(),
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

inline constexpr std::uint64_t kIconBodyLimit = 2'097'152;

// Removes the instance's folder, links removed as links and never followed;
// a failure only logs a warning. Blocking.
void remove_failed_instance(const core::Paths& paths, std::string_view instance_id);

// `modpack.json` in the instance's `.varu` folder.
std::filesystem::path modpack_record_path(const core::Paths& paths, std::string_view instance_id);

}  // namespace varu::content
