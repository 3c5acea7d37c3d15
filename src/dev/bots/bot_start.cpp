#include "dev/bots/bot_start.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/util/fs.h"
#include "dev/bots/bot_texts.h"
#include "dev/bots/run_shared.h"
#include "dev/bots/bot_run_queries.h"
#include "dev/manager/registry.h"

namespace varu::dev {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) { return given_run_id(text); }

}  // namespace

core::Result<RequestedScenario> requested_scenario(const DevManager& manager, const TestRunRequest& request) {
  const ScenarioOverrides overrides{.server = request.server, .bots = request.bots, .duration_s = request.duration_s};
  if (request.scenario && !request.scenario->is_null())
    return RequestedScenario{VARU_TRY(parse_scenario(*request.scenario, "inline", overrides)), std::nullopt};
  const auto text = request.file ? trimmed_text(request.file) : trimmed_text(request.name);
  if (!text)
    return core::fail(core::CoreError::invalid_input(
        "Give a scenario: its file, its name (varu dev test list), or the scenario itself."));
  const auto roots = workspace_roots(manager);
  auto found = existing_scenario_file(*text, roots);
  const fs::path path = found ? std::move(*found) : VARU_TRY(scenario_by_name(*text, list_workspace_scenarios(manager)));
  const std::string bytes = VARU_TRY(core::read_whole_file(path));
  const std::string fallback = path.has_stem() ? path.stem().string() : "scenario";
  return RequestedScenario{VARU_TRY(parse_scenario_text(bytes, fallback, overrides)), path};
}

core::Result<PreparedRun> prepare_bot_test(DevManager& manager, const TestRunRequest& request,
                                           std::chrono::system_clock::time_point now) {
  RequestedScenario requested = VARU_TRY(requested_scenario(manager, request));
  Scenario& scenario = requested.scenario;
  if (!find_dev_server(manager, scenario.server))
    return core::fail(core::CoreError::area(
        "dev_unknown_server", fmt::format("There's no dev server \"{}\": varu dev status lists them.", scenario.server)));
  load_test_clients(manager.test_clients());
  std::vector<std::string> existing;
  for (const ClientInfo& c : manager.test_clients().list()) existing.push_back(c.name);
  auto names = VARU_TRY(choose_bot_names(scenario.names, scenario.bots, existing));
  BehaviorAssignment assignment = assign_behaviors(scenario.behaviors, scenario.bots);
  std::string id = bot_run_id(scenario.name, now);
  fs::path dir = bot_run_dir(manager.dev_home(), id);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return core::fail(core::CoreError::io(dir, ec));
  }
  std::optional<std::string> file;
  if (requested.file) file = requested.file->string();
  return PreparedRun{.scenario = std::move(scenario),
                     .file = std::move(file),
                     .names = std::move(names),
                     .assignment = std::move(assignment),
                     .id = std::move(id),
                     .dir = std::move(dir)};
}

}  // namespace varu::dev
