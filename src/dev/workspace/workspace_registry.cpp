/*
 * Looks through the manager's workspace list from inside a scan callback and copies out the shared
 * handles it needs. Both look-ups build their errors after the scan has returned, and a call that
 * names an id goes through the same look-up as any other.
 */
#include "dev/workspace/workspace_registry.h"

#include <fmt/format.h>

#include <vector>

namespace varu::dev {

namespace {

const WorkspaceHandle* loaded(const WorkspaceEntry& entry) {
  return std::get_if<WorkspaceHandle>(&entry.manifest);
}

}  // namespace

core::Result<WorkspaceHandle> find_workspace(const DevManager& manager, std::string_view id) {
  // Stays null when no loaded entry has the id, which is how the code after the scan tells a miss.
  WorkspaceHandle found;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list) {
      const auto* w = loaded(entry);
      if (w && (*w)->id == id) {
        found = *w;
        return;
      }
    }
  });
  if (!found) return core::fail(unknown_workspace(id));
  return found;
}

core::Result<WorkspaceHandle> pick_workspace(const DevManager& manager, const std::optional<std::string>& id) {
  if (id) return find_workspace(manager, *id);
  std::vector<WorkspaceHandle> all;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list)
      if (const auto* w = loaded(entry)) all.push_back(*w);
  });
  if (all.empty())
    return core::fail(core::CoreError::area("dev_no_workspace",
                                            "No workspace is registered: `varu dev workspace add <folder>`."));
  if (all.size() == 1) return all.front();
  std::string ids;
  // Two workspaces give "api, web": the separator goes before each id but the first.
  for (const auto& w : all) ids += (ids.empty() ? "" : ", ") + w->id;
  return core::fail(
      core::CoreError::invalid_input(fmt::format("Several workspaces are registered: say which ({}).", ids)));
}

}  // namespace varu::dev
