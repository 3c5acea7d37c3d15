// Folders of other launchers on this machine whose files may stand in for
// downloads, and the candidate copies of a file in them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game {

struct LocalSources {
  std::vector<std::filesystem::path> library_dirs;         // first group of library folders
  std::vector<std::filesystem::path> library_dirs_second;  // second group of library folders
  std::vector<std::filesystem::path> asset_object_dirs;
  std::vector<std::filesystem::path> log_config_dirs;
  std::vector<std::filesystem::path> version_dirs;
  bool operator==(const LocalSources&) const = default;
};

// The process-wide list, built once on first use. The import of other
// launchers fills it; until then, and always when `VARU_NO_LOCAL_SOURCES` is
// set to anything but "" or "0", every list is empty.
const LocalSources& local_sources();

// Whether the value of `VARU_NO_LOCAL_SOURCES` (null when unset) turns the
// local sources off.
bool local_sources_disabled(const char* env_value);

// Copies of a library file (`relative` to a library root) in other launchers'
// folders: each first-group folder, each second-group folder, and for a
// "natives-..." classifier of `name` the second group again under the
// "<artifact>-<classifier>" layout.
std::vector<std::filesystem::path> library_local_candidates(const LocalSources& sources, std::string_view relative,
                                                            std::string_view name);

// Copies of a version's client jar: "<versions>/<id>/<id>.jar" in each version
// folder, then "com/mojang/minecraft/<id>/minecraft-<id>-client.jar" under each
// second-group library folder.
std::vector<std::filesystem::path> game_jar_local_candidates(const LocalSources& sources, std::string_view id);

// "<folder>/<first two characters of hash>/<hash>" for each asset object folder.
std::vector<std::filesystem::path> local_asset_copies(const std::vector<std::filesystem::path>& object_dirs,
                                                      std::string_view hash);

}  // namespace varu::game
