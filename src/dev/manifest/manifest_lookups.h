// Looking up what a workspace manifest declares by name, with the error a
// caller answers when it isn't there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

// The action of exactly that name, or `dev_unknown_action` "The workspace
// {} has no action "{}"." with the detail "actions: " and every action's
// name in byte order, joined with ", ".
core::Result<const ActionSpec*> find_workspace_action(const LoadedWorkspace& workspace, std::string_view name);

// The name of the workspace's setup (rebuild) action: the manifest's
// `setup` (`rebuild`) when given, else "setup" ("rebuild") when an action of
// that name is declared, else none.
std::optional<std::string> setup_action_name(const WorkspaceManifest& manifest);
std::optional<std::string> rebuild_action_name(const WorkspaceManifest& manifest);

}  // namespace varu::dev
