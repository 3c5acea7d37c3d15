// Comparing an instance with another version of its modpack: from the
// record of what was installed, the game folder as it is now and the target
// version, the plan of an update (what to download and under which name,
// what to take away, which override files to write where, and the report it
// will give), respecting what the player did since the install: a pack file
// turned off stays off, a pack mod replaced by another file of the same
// Modrinth project is taken as that mod, a deleted pack file stays deleted
// unless asked back, an edited configuration file stays unless the player
// takes the pack's.
//
// Only reads the game folder; each file in it is hashed at most once per
// comparison.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/mrpack/backup.h"
#include "content/mrpack/record.h"
#include "content/mrpack/target_version.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/json/record.h"
#include "core/task.h"

namespace varu::content {

// The player's answers to a plan.
struct UpdateChoices {
  std::vector<std::string> take_pack;  // conflicting override paths where the pack's copy wins
  bool restore_removed = false;        // bring back pack files the player deleted
  bool operator==(const UpdateChoices&) const = default;
};

// Content file name in the instance -> its Modrinth project.
using IdentifiedFiles = std::unordered_map<std::string, std::string>;

// A link standing at an override's name, which the update replaces with
// the pack's file (it never writes through a link): its path and where it
// led, as written.
struct ReplacedLink {
  std::string path;
  std::string to;
  bool operator==(const ReplacedLink&) const = default;
};

struct UpdatePlan {
  std::vector<std::pair<std::size_t, std::string>> downloads;  // target file index, name to place it under
  std::vector<std::string> deletions;
  std::vector<std::optional<std::string>> targets;  // one per target file: its name after the update
  std::vector<std::string> conflicts;
  std::vector<std::string> skipped_paths;
  std::vector<std::size_t> skipped_indices;
  UpdateReport report;
  std::set<std::string> owned;                         // names the pack accounts for
  std::map<std::string, std::string> override_targets;  // override path -> name to write
  std::vector<ReplacedLink> replaced_links;             // sorted by override path
};

// The Modrinth project of a pack file: from its first URL on Modrinth's file
// host of the form "{host}/data/{project}/versions/…".
std::optional<std::string> pack_file_project(const PackFile& file,
                                             const core::Endpoints& endpoints = core::Endpoints::process());

// The plan; no error of its own. `files_hashed`, when given, counts the
// instance files read for their hashes.
UpdatePlan plan_pack_update(const std::filesystem::path& game_dir, const PackRecord& installed,
                            const TargetVersion& target, const IdentifiedFiles& identified,
                            const UpdateChoices& choices, const core::Endpoints& endpoints = core::Endpoints::process(),
                            std::size_t* files_hashed = nullptr);

// Sets the task's step to "Comparing with your instance", then plans.
// Blocking: the task runs on the blocking pool.
UpdatePlan compare_with_version(const std::filesystem::path& game_dir, const PackRecord& installed,
                                const TargetVersion& target, const IdentifiedFiles& identified,
                                const UpdateChoices& choices, const core::TaskHandle& task,
                                const core::Endpoints& endpoints = core::Endpoints::process());

}  // namespace varu::content

// The choices as the update commands take them: an object (`takePack`, an
// array of strings; `restoreRemoved`, a boolean; other keys ignored, a
// repeated key refused) or an array of those two in that order, at most two
// elements.
template <>
struct varu::core::json::Reader<varu::content::UpdateChoices> {
  static Read<content::UpdateChoices> read(const Value& v);
};
