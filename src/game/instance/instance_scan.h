// Which folders of `<data>/instances` are instances, and the scan that reads
// them all. A folder is an instance when its name does not begin with "." and
// its `instance.json` is a regular file (links followed). An instance whose
// record fails to load is skipped with a warning and its file left alone; it
// never takes the others down.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::game {

// The instance's `icon.png` when that path is a regular file (links followed).
std::optional<std::filesystem::path> icon_path(const core::Paths& paths, std::string_view id);

// The sub-folders (links to folders count) of `folder` whose names are valid
// UTF-8 and don't begin with "."; empty when the folder can't be listed.
std::vector<std::pair<std::string, std::filesystem::path>> list_instance_dirs(const std::filesystem::path& folder);

struct ScannedInstance {
  std::string id;
  InstanceConfig config;
  bool installed = false;
  std::optional<std::filesystem::path> icon;
};

// Every instance in listing order. A missing `instances` folder is an empty
// list; failing to list it otherwise is `Io` on the folder. Blocking.
core::Result<std::vector<ScannedInstance>> scan_instances(const core::Paths& paths);

}  // namespace varu::game
