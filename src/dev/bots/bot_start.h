// What a bot-test start settles before any bot is spawned: the scenario
// (inline, from a file, or by name among the workspaces' scenarios), checked
// with the caller's overrides; its server; the bots' names and behaviors;
// and the run's id and folder, which is created.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/bots/scenario.h"
#include "dev/bots/bot_run_request.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct PreparedRun {
  Scenario scenario;
  std::optional<std::string> file;  // none for an inline scenario
  std::vector<std::string> names;
  BehaviorAssignment assignment;
  std::string id;
  std::filesystem::path dir;
};

// The scenario a request names, checked. Nothing given: an invalid-input
// error "Give a scenario: its file, its name (varu dev test list), or the
// scenario itself.".
struct RequestedScenario {
  Scenario scenario;
  std::optional<std::filesystem::path> file;
};
core::Result<RequestedScenario> requested_scenario(const DevManager& manager, const TestRunRequest& request);

// Everything up to the run folder: the scenario, its server (else
// `dev_unknown_server` "There's no dev server "{}": varu dev status lists
// them."), the bots' names beside the test clients' (`dev_client_exists`
// when a given one is taken), their behaviors, and the run's id and folder
// under the dev home's `tests`.
core::Result<PreparedRun> prepare_bot_test(DevManager& manager, const TestRunRequest& request,
                                           std::chrono::system_clock::time_point now);

}  // namespace varu::dev
