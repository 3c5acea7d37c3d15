// The launcher's managed mods as the game side hands them to the content
// side: one wanted mod (a release of the signed content manifest for the
// instance's game version), the updater's answer, and the updater itself,
// which the application supplies through `GameOptions::managed_updater`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/task.h"

namespace varu::game {

struct ManagedDependency {
  std::string modrinth;  // Modrinth project id
  std::string title;
  bool required = true;
  bool operator==(const ManagedDependency&) const = default;
};

// One wanted managed mod: the manifest's mod with its release for one game
// version and loader, checked when the manifest was verified.
struct ManagedMod {
  std::string id;
  std::string name;
  std::string mod_id;  // the id its jar declares
  std::string version;
  std::string minecraft;
  std::string loader;
  std::string file;    // its name in the mods folder
  std::string url;
  std::string sha1;    // 40 lowercase hex digits
  std::string sha512;  // 128 lowercase hex digits
  std::optional<std::string> min_loader;
  std::uint64_t size = 0;
  std::vector<ManagedDependency> dependencies;
  bool operator==(const ManagedMod&) const = default;
};

// What the updater did: one line per action or problem, the managed mods now
// in place (id to version) and whether a file was installed, replaced or
// taken out.
struct ManagedOutcome {
  std::vector<std::string> notes;
  std::map<std::string, std::string> mods;
  bool changed = false;
  bool operator==(const ManagedOutcome&) const = default;
};

// One call of the updater.
struct ManagedUpdate {
  std::string instance_id;
  std::string game_version;
  std::optional<std::string> loader_version;  // the Fabric loader version to use
  std::optional<std::uint32_t> java_major;    // from the game's preparation, when it gave one
  std::vector<ManagedMod> wanted;
  core::TaskHandle task;  // progress and cancellation
};

using ManagedModsUpdater = std::function<core::Result<ManagedOutcome>(const ManagedUpdate&)>;

}  // namespace varu::game
