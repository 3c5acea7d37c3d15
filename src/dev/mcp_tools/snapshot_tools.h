// The bench tools for world snapshots of a dev server: `dev_server_snapshot`
// saves, lists and deletes them, `dev_server_restore` puts one back.
#pragma once

#include <span>

#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

std::span<const ToolRow> snapshot_tool_rows();

}  // namespace varu::dev
