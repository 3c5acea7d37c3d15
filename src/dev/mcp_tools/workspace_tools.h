// The bench tools that act on the bench as a whole or on a workspace: a
// profile's start and stop, the resume of what ran before, shares, the
// clean-up, a workspace's settings and its actions. Each reads its
// arguments in a fixed order (the first failing read ends the call), leaves
// the work to the host operations and shapes their answer.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/json/document.h"
#include "dev/mcp_tools/tool_runner.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

struct ActionResult;  // dev/manager/dev_event.h

// `dev_profile_start`, `dev_profile_stop`, `dev_resume`, `dev_share`,
// `dev_clean`, `dev_workspace_settings` and `dev_action`.
std::span<const ToolRow> workspace_tool_rows();

// The values of a settings change: a string as it is, anything else as its
// compact JSON text; a repeated key keeps its later value.
std::map<std::string, std::string> settings_values_map(const core::json::Value& values);

// One object per server the resume tried, in that order: {server, ok,
// state, startupMs} or {server, ok, error "code: message", detail}.
nlohmann::ordered_json resume_outcomes_json(const std::vector<ServerStart>& outcomes);

// "({workspace} {argv}, exit code {code}, {s} s, {n} lines[, timed out])\n"
// and the kept output lines.
std::string action_outcome_text(const ActionResult& result);

}  // namespace varu::dev
