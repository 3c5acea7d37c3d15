/*
 * Follows a chain from a server id through its dev server and workspace link to the loaded
 * workspace's manifest, and turns the client mods named there into jar paths and Modrinth
 * projects. A break in the chain is a successful result holding nothing, while a failure to
 * resolve the jars is an error.
 */
#include "dev/spawn/workspace_mods.h"

#include <fmt/format.h>

#include "core/log.h"
#include "dev/clients/client_mod_jars.h"
#include "dev/manager/registry.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

namespace {
constexpr std::string_view kTarget = "varu_dev::spawn";
}  // namespace

core::Result<std::optional<WorkspaceClientMods>> workspace_client_mods(DevManager& manager,
                                                                       const std::optional<std::string>& server_id,
                                                                       std::string_view minecraft) {
  if (!server_id) return std::nullopt;
  auto entry = find_dev_server(manager, *server_id);
  if (!entry) return std::nullopt;
  const auto link = (*entry)->link();
  if (!link) return std::nullopt;
  auto workspace = find_workspace(manager, link->workspace_id);
  if (!workspace) return std::nullopt;
  const LoadedWorkspace& w = **workspace;
  if (!w.manifest.clients || w.manifest.clients->mods.empty()) return std::nullopt;
  // Leaves with the error when resolving fails, before anything is collected, so no partial list
  // reaches the caller.
  const auto jars = VARU_TRY(resolve_workspace_client_mods(w, minecraft));
  WorkspaceClientMods mods{.workspace_id = w.id, .workspace_name = w.name, .modrinth = client_mod_projects(w.manifest)};
  std::string listed;
  for (const auto& [entry_text, jar] : jars) {
    mods.jar_paths.push_back(jar);
    listed += fmt::format("{}{} = {}", listed.empty() ? "" : ", ", entry_text, jar.string());
  }
  // The separator depends on what is already listed, so without jars the text still starts
  // cleanly: "modrinth sodium, modrinth lithium".
  for (const std::string& project : mods.modrinth) listed += fmt::format("{}modrinth {}", listed.empty() ? "" : ", ", project);
  core::log::info(kTarget, "test clients: the workspace's mods {}", listed);
  return mods;
}

}  // namespace varu::dev
