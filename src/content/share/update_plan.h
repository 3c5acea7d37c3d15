// The JSON forms of an update plan as the plan commands (a modpack's and a
// share link's) answer it: the player's own mods with their problems, and
// the whole plan, keys in their fixed order, every list always written.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/mrpack/preview.h"
#include "content/resolve/outcomes.h"

namespace varu::content {

// [{"file", "title", "problems": [each problem as `why_json` writes it]}].
nlohmann::ordered_json serialize_file_problems(const std::vector<FileReport>& files);

// {"from", "to", "older", "changes", "conflicts", "clashes", "ownFiles",
// "downloadBytes", "restoreBytes"}.
nlohmann::ordered_json write_update_plan(const UpdatePreview& plan);

}  // namespace varu::content
