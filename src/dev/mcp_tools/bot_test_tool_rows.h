// The bench tools of bot tests: `dev_test_run` starts a run and answers at
// once with how to follow it, `dev_test_status` shows a run's status
// (waiting for its end when asked), cancels it, or gives the overview of the
// current run, the latest runs and the workspaces' scenarios;
// `dev_test_report` answers a finished run's report.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dev/bots/bot_run_request.h"
#include "dev/bots/scenario_listing.h"
#include "dev/manager/dev_event.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

std::span<const ToolRow> bot_test_tool_rows();

// The start a `dev_test_run` asks for: an inline scenario only when it is
// an object, the bots lowered to 1,000.
TestRunRequest test_run_request_from(const ToolArgsOf<bench_params::kTestRunParams>& args);
// 'dev_test_status {"run": "{id}", "wait_s": {}}': a wait for the whole run
// (its duration and 90 s), at most 300 s.
std::string test_status_hint(std::string_view run, std::uint64_t duration_s);
// {run, scenario, server, bots [{name, behavior}], durationS, dir, next}.
nlohmann::ordered_json test_run_json(const TestStatus& started);

// Each scenario as {behaviors, bots, durationS, error (null when it reads
// well), file, name, server}.
nlohmann::ordered_json scenario_list_json(const std::vector<ScenarioEntry>& scenarios);

}  // namespace varu::dev
