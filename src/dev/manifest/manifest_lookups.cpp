#include "dev/manifest/manifest_lookups.h"

#include <fmt/format.h>

#include <string>

namespace varu::dev {

core::Result<const WorkspaceAction*> find_workspace_action(const WorkspaceManifest& manifest, std::string_view name) {
  if (auto it = manifest.actions.find(std::string(name)); it != manifest.actions.end()) return &it->second;
  std::string names;
  for (const auto& [key, _] : manifest.actions) names += (names.empty() ? "" : ", ") + key;
  return std::unexpected(core::CoreError::area("dev_unknown_action",
                                               fmt::format("The workspace {} has no action \"{}\".", manifest.id, name),
                                               {}, fmt::format("actions: {}", names)));
}

}  // namespace varu::dev
