// The look-ups of the manager's workspace list: the loaded workspace of an
// id, and the workspace a call means when it may name none. Each look holds
// the list's read lock for one scan and hands out a shared handle, so the
// caller works with the workspace without any lock. Failed entries never
// take part.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/workspace_runtime.h"

namespace varu::dev {

using WorkspaceHandle = std::shared_ptr<const LoadedWorkspace>;

// The loaded workspace whose id is `id` (byte for byte), or
// `dev_unknown_workspace` "There's no workspace "{}".".
core::Result<WorkspaceHandle> find_workspace(const DevManager& manager, std::string_view id);

// With an id, `find_workspace`. Without one, the only loaded workspace;
// `dev_no_workspace` when there is none, `invalid_input` "Several workspaces
// are registered: say which ({ids, in list order})." when there are more.
core::Result<WorkspaceHandle> pick_workspace(const DevManager& manager, const std::optional<std::string>& id);

}  // namespace varu::dev
