// The bench services this build doesn't have yet, each in the least form the
// host's methods can answer with: bot tests (none run, none has a report)
// and sharing (no workspace declares a relay). Each function stands under
// the name of the service it
// stands for, so that the service, once built, takes its place and the
// method stays as it is.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/clients/client_services.h"
#include "dev/host/methods/params.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

using nlohmann::ordered_json;

// ---- bot tests ----

// None: no workspace lists scenarios here.
ordered_json find_scenarios(DevManager& manager);
// None: no bot test has run.
ordered_json list_test_runs(DevManager& manager, std::size_t limit);
// Bots are test clients: `clients_unavailable`.
core::Result<ordered_json> start_bot_test(DevManager& manager, const TestRunRequest& request);
// As `read_test_report`: no run has a status here.
core::Result<ordered_json> test_status(DevManager& manager, const std::optional<std::string>& run_id,
                                       std::chrono::seconds wait);
// `dev_test_none` "No bot test is running.".
core::Result<ordered_json> cancel_bot_test(DevManager& manager, const std::optional<std::string>& run_id);
// No report is on disk: `dev_test_no_report` "No bot test has finished yet:
// varu dev test run <scenario>.", or for a run "Run {} has no report (still
// running, or unknown): varu dev test list.". An id starting with "." or
// holding "/" or "\" is refused first: ""{}" isn't a run id.".
core::Result<ordered_json> read_test_report(DevManager& manager, const std::optional<std::string>& run_id);

}  // namespace varu::dev
