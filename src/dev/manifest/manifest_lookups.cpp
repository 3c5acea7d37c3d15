/*
 * Answers lookups by name in a loaded manifest: an action by its exact name, and the name of the
 * action that sets a workspace up or rebuilds it. The latter two give only a name; the spec still
 * has to be looked up by it.
 */
#include "dev/manifest/manifest_lookups.h"

#include <fmt/format.h>

#include <string>

namespace varu::dev {

core::Result<const ActionSpec*> find_workspace_action(const LoadedWorkspace& workspace, std::string_view name) {
  const WorkspaceManifest& manifest = workspace.manifest;
  // The pointer leads into the workspace's own map, so it holds only while the workspace lives and
  // the action stays in it.
  if (auto it = manifest.actions.find(std::string(name)); it != manifest.actions.end()) return &it->second;
  std::string names;
  for (const auto& [key, _] : manifest.actions) names += (names.empty() ? "" : ", ") + key;
  return std::unexpected(core::CoreError::area(
      "dev_unknown_action", fmt::format("The workspace {} has no action \"{}\".", workspace.id, name), {},
      fmt::format("actions: {}", names)));
}

namespace {

std::optional<std::string> named_action(const WorkspaceManifest& m, const std::optional<std::string>& declared,
                                        const char* fallback) {
  // A declared name is given back unchecked: with `setup: prep` and no action `prep` the answer is
  // still "prep", and find_workspace_action is what fails on it.
  if (declared) return declared;
  if (m.actions.contains(fallback)) return std::string(fallback);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> setup_action_name(const WorkspaceManifest& manifest) {
  return named_action(manifest, manifest.setup, "setup");
}

std::optional<std::string> rebuild_action_name(const WorkspaceManifest& manifest) {
  return named_action(manifest, manifest.rebuild, "rebuild");
}

}  // namespace varu::dev
