// The player's launcher instances as a deploy sees them: an instance read
// from its folder, the instances a client-mod deploy goes into, the jars of
// an instance that are copies of a mod, and the putting of one mod jar into
// an instance (added, replaced or kept) with the report lines. Installs
// into one mods folder run one at a time (they share a staging name).
// Blocking.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/deploy/built_jars.h"

namespace varu::dev {

// One launcher instance, read from its folder.
struct LauncherInstance {
  std::string id;  // the folder's name
  std::filesystem::path folder;
  std::string last_played;  // `lastPlayedAt`, else `createdAt`, else empty
  std::optional<std::filesystem::path> mods;  // minecraft/mods, else .minecraft/mods, when a folder
  std::optional<std::string> game_version;
  std::optional<std::string> loader;  // `loader.kind`
  std::optional<std::string> group;
  bool operator==(const LauncherInstance&) const = default;
};

// None when `instance.json` is missing or isn't JSON.
std::optional<LauncherInstance> read_launcher_instance(const std::filesystem::path& folder);

// With an id (one that is empty, "." or "..", or holds "/" or NUL names no
// folder): that instance, or `dev_unknown_instance`. Without: the instances
// not in the group "Dev" whose mods folder has a jar of the base name, the
// most recently played first, or `dev_unknown_instance`.
core::Result<std::vector<LauncherInstance>> find_relaunch_instances(const std::filesystem::path& instances,
                                                                    const std::optional<std::string>& id,
                                                                    std::string_view base_name);

// Whether the mods folder has a ".jar" of that base name (names only).
bool instance_has_mod(const LauncherInstance& instance, std::string_view base_name);

// The jars of the mods folder that are copies of the mod, sorted.
std::vector<std::filesystem::path> same_mod_jars(const LauncherInstance& instance, const ModWanted& wanted);

// Copies the jar to ".varu-deploy" in the mods folder and renames it to
// `file_name`, then removes the other copies of the mod; the names removed.
// `Io` naming the staging file, the destination or a copy that stayed. A
// failed copy leaves the old copies in place.
core::Result<std::vector<std::string>> install_jar_in_instance(const LauncherInstance& instance,
                                                               const ModWanted& wanted,
                                                               const std::filesystem::path& jar,
                                                               const std::filesystem::path& mods,
                                                               std::string_view file_name);

enum class ClientModKind { Added, Replaced, Kept };
// "added", "replaced", "kept".
std::string_view client_mod_kind_name(ClientModKind kind);

// One client mod's outcome.
struct ClientModChange {
  std::string entry;
  ClientModKind change = ClientModKind::Added;
  std::vector<std::string> files;
  std::vector<std::string> removed;
  bool operator==(const ClientModChange&) const = default;
};

// Puts the jar into the instance (the mods folder made when missing), or
// with `dry_run` says what it would do. `entry` is left empty.
core::Result<ClientModChange> place_client_mod(const LauncherInstance& instance, const std::filesystem::path& jar,
                                               bool dry_run);

// One line per change, then the relaunch hint when something was added or
// replaced, not a dry run, and the game runs.
std::vector<std::string> client_mod_lines(std::span<const ClientModChange> changes, bool dry_run,
                                          std::string_view instance, bool running);

}  // namespace varu::dev
