// Folders of other launchers on this machine whose files may stand in for
// downloads, and the candidate copies of a file in them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game {

// Five search lists of store folders, each in search order, each path as it
// was built from its base folder (not canonical), no two equal.
struct LocalSources {
  std::vector<std::filesystem::path> libraries;      // official layout: Minecraft Launcher, Modrinth App, CurseForge
  std::vector<std::filesystem::path> mmc_libraries;  // the MultiMC family, tried after `libraries`
  std::vector<std::filesystem::path> asset_objects;
  std::vector<std::filesystem::path> log_configs;
  std::vector<std::filesystem::path> versions;
  bool operator==(const LocalSources&) const = default;
};

// Builds the lists from the other launchers' folders under the home folder
// (`HOME`, else the account's) and the data folder (`XDG_DATA_HOME` when
// absolute, else home/.local/share). A root counts when it resolves and
// neither it lies inside the launcher's own `data_root` nor `data_root`
// inside it. Empty lists when `VARU_NO_LOCAL_SOURCES` turns them off. Never
// fails; what can't be resolved is skipped.
LocalSources local_sources(const std::filesystem::path& data_root);

// Appends `path` when it is an existing folder (links followed) and no path
// equal to it component by component is in `list` yet.
void add_existing_folder(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// Sets the data folder the process-wide list leaves out; the set-up step
// calls it before the first install. Without it nothing is left out.
void set_local_sources_root(const std::filesystem::path& data_root);

// The process-wide list, built once on first use and kept for the run.
const LocalSources& local_sources();

// Whether the value of `VARU_NO_LOCAL_SOURCES` (null when unset) turns the
// local sources off.
bool local_sources_disabled(const char* env_value);

// Copies of a library file (`relative` to a library root) in other launchers'
// folders: each of `libraries`, each of `mmc_libraries`, and for a
// "natives-..." classifier of `name` `mmc_libraries` again under the
// "<artifact>-<classifier>" layout.
std::vector<std::filesystem::path> library_local_candidates(const LocalSources& sources, std::string_view relative,
                                                            std::string_view name);

// Copies of a version's client jar: "<versions>/<id>/<id>.jar" in each
// version folder, then "com/mojang/minecraft/<id>/minecraft-<id>-client.jar"
// under each of `mmc_libraries`.
std::vector<std::filesystem::path> game_jar_local_candidates(const LocalSources& sources, std::string_view id);

// "<folder>/<first two characters of hash>/<hash>" for each asset object folder.
std::vector<std::filesystem::path> local_asset_copies(const std::vector<std::filesystem::path>& object_dirs,
                                                      std::string_view hash);

}  // namespace varu::game
