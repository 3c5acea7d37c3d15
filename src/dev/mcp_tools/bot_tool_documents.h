// The documents of the bot-test tools and the tool list of a Steward MCP:
// a run's status, a finished run's report, the list of past runs, and a
// Steward's tool list reduced to what an agent needs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <vector>

#include "dev/bots/report.h"
#include "dev/bots/run_list.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// The status in its record's member order, pretty; empty if it can't be
// printed.
std::string write_run_status(const TestStatus& status);
// The text of the run's `report.json`.
std::string write_report_document(const Report& report);
// One {dir, id, scenario, startedAt, summary, verdict} per run, in the
// given order.
nlohmann::ordered_json write_test_runs(const std::vector<RunSummary>& runs);

// Each tool as exactly {description, inputSchema, name}, every member
// copied as it is or null when the tool lacks it (an item that isn't an
// object gives three nulls).
nlohmann::ordered_json tool_entries(std::span<const nlohmann::ordered_json> tools);

}  // namespace varu::dev
