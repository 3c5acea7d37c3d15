// Plain game folders: a .minecraft folder without launcher profiles, or any
// folder holding the game's files. What such a folder tells without any
// launcher data: its name, the game version (newest world, else newest
// vanilla version), when it was last played, the mod loader most of its
// jars name, and the number of mods. Reading only; nothing here fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "content/import/instance_record.h"

namespace varu::content {

// One entry of a `versions` folder as a vanilla version: (time of its
// <id>/<id>.json, id); none when that file can't be read or builds on
// another version ("inheritsFrom").
std::optional<std::pair<std::int64_t, std::string>> vanilla_version_entry(const std::filesystem::path& entry);

// The folder as one record of kind `folder`; none when it holds none of
// saves, mods, resourcepacks or options.txt.
std::optional<ImportedInstance> read_game_folder_record(const std::filesystem::path& folder);

// That record as a source of its own, named as the record.
std::optional<ImportSource> read_game_folder(const std::filesystem::path& folder);

}  // namespace varu::content
