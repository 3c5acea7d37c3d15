// The road by which a modpack gets into an instance's game folder: which
// version of a Modrinth modpack project to install, its `.mrpack` fetched
// into the cache, the pack opened with foreign download hosts refused
// unless allowed, its files downloaded with their digests and its override
// folders written over them. Each operation runs inside a task and reports
// its steps there; nothing is rolled back (the caller decides about a
// half-installed instance).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/mrpack/overrides.h"
#include "content/mrpack/pack_info.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

struct InstallOptions {
  std::set<std::string> leave_out;   // optional files (by exact path) not to install
  bool allow_foreign_hosts = false;  // the user agreed to hosts outside the trusted four
  bool from_modrinth = false;        // the pack came from Modrinth: no question about hosts
};

// A version's main file: its first primary file, else its first; none
// without files.
const VersionFile* main_file(const Version& version);
// The main file's name ends in ".mrpack" (case counts).
bool is_modpack_version(const Version& version);

// The given version (unchecked), or the project's best modpack version:
// lowest type rank, then latest publication, the first listed among equals.
// None is `modpack_no_version`.
core::Result<Version> choose_modpack_version(ModrinthClient& client, std::string_view project_id,
                                             const std::optional<std::string>& version_id, const Cancel& cancel = {});

struct FetchedPack {
  std::filesystem::path path;  // in the cache's "modpacks" folder, "{version id}.mrpack"
  Version version;
};

// Chooses the version and downloads its pack file into `cache_dir`/modpacks.
// The download runs in a batch of its own that checks a cached file's digest,
// so a cached pack with other bytes is fetched again. `modpack_not_a_pack`
// when the main file isn't a ".mrpack"; `content_insecure_url` for a URL
// that isn't secure.
core::Result<FetchedPack> fetch_modpack_file(const InstallServices& services, const std::filesystem::path& cache_dir,
                                             std::string_view project_id, const std::optional<std::string>& version_id,
                                             const core::TaskHandle& task);

// `modpack_foreign_hosts` "This modpack downloads files from {}." (param
// `hosts`: the hosts joined by ", ").
core::CoreError foreign_hosts_error(const std::vector<std::string>& hosts);

// Opens the pack, refuses foreign hosts unless allowed (before anything is
// downloaded or written), and installs it.
core::Result<PackInfo> read_modpack_checked(const InstallServices& services, const std::filesystem::path& pack,
                                            const std::filesystem::path& game_dir, const core::TaskHandle& task,
                                            const InstallOptions& options,
                                            const FreeSpace& free_space = disk_free_space());

// Downloads the files of an opened pack into `game_dir`, stops with
// `Cancelled` when the task was cancelled by then, and writes the override
// folders; answers `info` with `overrides` filled. Blocking.
core::Result<PackInfo> install_modpack_files(const InstallServices& services, PackInfo info,
                                             const std::filesystem::path& pack, const std::filesystem::path& game_dir,
                                             const core::TaskHandle& task, const InstallOptions& options,
                                             const FreeSpace& free_space = disk_free_space());

}  // namespace varu::content
