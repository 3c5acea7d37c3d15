// The bench tools of bot tests: `dev_test_status` shows a run's status
// (waiting for its end when asked), cancels it, or gives the overview of the
// current run, the latest runs and the workspaces' scenarios;
// `dev_test_report` answers a finished run's report.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <vector>

#include "dev/bots/scenario_listing.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

std::span<const ToolRow> bot_test_tool_rows();

// Each scenario as {behaviors, bots, durationS, error (null when it reads
// well), file, name, server}.
nlohmann::ordered_json scenario_list_json(const std::vector<ScenarioEntry>& scenarios);

}  // namespace varu::dev
