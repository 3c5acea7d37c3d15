// The bot-test service as the dev host's methods and the bench MCP tools
// reach it: a run started from a request (the scenario checked, the bots
// named, the run's agent session registered and the runner started on a
// task of its own), a run's status with an optional wait for its end, its
// cancellation, the workspaces' scenarios, the runs in memory and on disk,
// and a finished run's reports read back.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/bots/bot_run_queries.h"
#include "dev/bots/bot_run_request.h"
#include "dev/bots/run_list.h"
#include "dev/bots/run_shared.h"
#include "dev/bots/scenario_listing.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp/session_store.h"

namespace varu::dev {

// What the operations work with; every caller builds it from the state it
// holds (the host's or the MCP server's), all sharing one `BotTests`.
struct BotTestContext {
  std::shared_ptr<DevManager> manager;
  std::shared_ptr<BotTests> tests;
  // The agents' sessions; none: the bots go in the dev host's own session.
  std::shared_ptr<McpSessionStore> sessions;
};

// The largest wait a status call takes.
inline constexpr std::chrono::seconds kStatusWaitCap{300};

// Starts a run and answers its first status (phase spawning); the run goes
// on in the background. `dev_test_busy` while another run hasn't finished;
// the scenario's and names' errors as `prepare_bot_test` gives them.
core::Result<TestStatus> start_bot_test(const BotTestContext& context, const TestRunRequest& request);

// The run of that id (without one the newest) after waiting up to `wait`
// (capped at 300 s) for its end; a run no longer in memory from its report.
core::Result<TestStatus> test_status(const BotTestContext& context, const std::optional<std::string>& run_id,
                                     std::chrono::seconds wait);

// Cancels the run of that id (without one the newest still going);
// `dev_test_none` when none is in memory.
core::Result<TestStatus> cancel_bot_test(const BotTestContext& context, const std::optional<std::string>& run_id);

// The scenarios the workspaces list; none on any error.
std::vector<ScenarioEntry> find_scenarios(const BotTestContext& context);

// The runs still going, then the finished ones on disk, newest first, at
// most `limit`.
std::vector<RunSummary> list_test_runs(const BotTestContext& context, std::size_t limit);

// A finished run's report, its Markdown and its folder (without an id the
// newest run that has a report).
core::Result<StoredReport> read_test_report(const BotTestContext& context, const std::optional<std::string>& run_id);

// The run's folder below the dev home's `tests`.
std::filesystem::path bot_tests_dir(const DevManager& manager);

}  // namespace varu::dev
