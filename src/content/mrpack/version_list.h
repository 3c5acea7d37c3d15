// The versions of a modpack project that ship a `.mrpack`, and the one an
// instance on an installed version would update to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/modrinth/client.h"
#include "content/modrinth/records.h"
#include "core/error.h"

namespace varu::content {

struct ModpackVersionList {
  std::vector<Version> versions;      // Modrinth's order
  std::optional<std::string> update;  // the version id to update to
};

// Lists every version of `project_id` whose main file is a `.mrpack`. When
// the installed version is known (found in the list, else fetched by id;
// a failed fetch leaves it unknown) and names loaders, only versions sharing
// one of them stay. The update is the first version, in list order, other
// than the installed one, on a channel no less steady and published strictly
// later (an unreadable date counts as the Unix epoch). Fails only when the
// list can't be fetched.
core::Result<ModpackVersionList> modpack_version_list(ModrinthClient& client, std::string_view project_id,
                                                      const std::optional<std::string>& installed_id,
                                                      const Cancel& cancel = {});

// {"versions": each as the version view, "update": only when there is one}.
nlohmann::ordered_json modpack_versions_json(const ModpackVersionList& list);

}  // namespace varu::content
