#include "dev/host/least_forms.h"

#include <fmt/format.h>

#include "dev/manager/workspace_sources.h"

namespace varu::dev {

ordered_json find_scenarios(DevManager&) { return ordered_json::array(); }

ordered_json list_test_runs(DevManager&, std::size_t) { return ordered_json::array(); }

core::Result<ordered_json> start_bot_test(DevManager&, const TestRunRequest&) {
  return core::fail(clients_unavailable());
}

core::Result<ordered_json> test_status(DevManager& manager, const std::optional<std::string>& run_id,
                                       std::chrono::seconds) {
  return read_test_report(manager, run_id);
}

core::Result<ordered_json> cancel_bot_test(DevManager&, const std::optional<std::string>&) {
  return core::fail(core::CoreError::area("dev_test_none", "No bot test is running."));
}

core::Result<ordered_json> read_test_report(DevManager&, const std::optional<std::string>& run_id) {
  if (!run_id)
    return core::fail(
        core::CoreError::area("dev_test_no_report", "No bot test has finished yet: varu dev test run <scenario>."));
  if (run_id->starts_with('.') || run_id->find_first_of("/\\") != std::string::npos)
    return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a run id.", *run_id)));
  return core::fail(core::CoreError::area(
      "dev_test_no_report",
      fmt::format("Run {} has no report (still running, or unknown): varu dev test list.", *run_id)));
}

}  // namespace varu::dev
