// CurseForge's instances: one folder per instance under `Instances`, each
// the game folder itself, described by its minecraftinstance.json. Reading
// only; a damaged file gives an unreadable record.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "content/import/instance_record.h"

namespace varu::content {

// Every instance folder of a CurseForge folder, played ones first (newest
// first), then by name. None when `Instances` can't be listed; an empty
// name gives "CurseForge".
std::optional<ImportSource> read_curseforge_root(const std::filesystem::path& folder, std::string_view name);

// One instance folder. Never fails.
ImportedInstance read_curseforge_instance(const std::filesystem::path& source_root,
                                          const std::filesystem::path& instance_dir, const std::filesystem::path& file);

// A folder picked on its own that holds minecraftinstance.json: its root is
// two levels up (or the folder itself near the top); commands are dropped.
ImportSource read_curseforge_instance_folder(const std::filesystem::path& instance_dir);

}  // namespace varu::content
