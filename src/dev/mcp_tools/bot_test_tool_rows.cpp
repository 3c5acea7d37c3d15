#include "dev/mcp_tools/bot_test_tool_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/run_blocking.h"
#include "core/json/writer.h"
#include "dev/bots/run_list.h"
#include "dev/bots/test_service.h"
#include "dev/mcp_tools/test_documents.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kLongestWaitS = 300;
constexpr std::size_t kOverviewRuns = 8;

// The host's bot tests; without them, none that ever ran.
const BotTests& bot_tests(const McpContext& context) {
  static const BotTests none;
  return context.bot_tests ? *context.bot_tests : none;
}

std::filesystem::path tests_dir(const McpContext& context) { return context.manager->dev_home() / "tests"; }

// The current run, the latest runs (those going first) and the scenarios.
core::Result<ordered_json> test_overview(const McpContext& context) {
  const BotTests& tests = bot_tests(context);
  const auto dir = tests_dir(context);
  ordered_json out = ordered_json::object();
  auto status = run_status(tests, dir, std::nullopt, std::chrono::milliseconds(0));
  out["active"] = status && status->phase != TestPhase::Done ? write_test_status(*status) : ordered_json(nullptr);

  std::vector<TestStatus> going;
  const auto runs = tests.runs();
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    if (!(*it)->finished()) going.push_back((*it)->status_copy());
  auto listed = VARU_TRY(core::async::run_blocking(
      [&]() -> core::Result<std::vector<RunSummary>> { return list_test_runs(going, dir, kOverviewRuns); }));
  out["runs"] = write_test_runs(listed);
  out["scenarios"] = scenario_list_json(list_workspace_scenarios(*context.manager));
  return out;
}

core::Result<ordered_json> run_test_status(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgs args(params.params());
  const auto run = args.opt_str("run");
  const BotTests& tests = bot_tests(call.context);
  if (args.opt_bool("cancel").value_or(false)) return ordered_json(write_run_status(VARU_TRY(cancel_run(tests, run))));
  const auto wait_s = args.opt_u64("wait_s");
  if (!run && wait_s.value_or(0) == 0) return test_overview(call.context);
  const std::chrono::seconds wait(std::min(wait_s.value_or(0), kLongestWaitS));
  return ordered_json(write_run_status(VARU_TRY(run_status(tests, tests_dir(call.context), run, wait))));
}

core::Result<ordered_json> run_test_report(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgs args(params.params());
  const auto run = args.opt_str("run");
  const auto dir = tests_dir(call.context);
  StoredReport stored = VARU_TRY(core::async::run_blocking([&] { return read_stored_report(dir, run); }));
  if (args.opt_str("format") == "json") return ordered_json(write_report_document(stored.report));
  return ordered_json(std::move(stored.markdown));
}

}  // namespace

ordered_json scenario_list_json(const std::vector<ScenarioEntry>& scenarios) {
  return json::json_array_of(scenarios, [](const ScenarioEntry& s) {
    return ordered_json{{"behaviors", s.behaviors},
                        {"bots", s.bots},
                        {"durationS", s.duration_s},
                        {"error", s.error ? ordered_json(*s.error) : ordered_json(nullptr)},
                        {"file", s.file},
                        {"name", s.name},
                        {"server", s.server}};
  });
}

std::span<const ToolRow> bot_test_tool_rows() {
  static const std::array<ToolRow, 2> rows = {{
      {"dev_test_status", run_test_status},
      {"dev_test_report", run_test_report},
  }};
  return rows;
}

}  // namespace varu::dev
