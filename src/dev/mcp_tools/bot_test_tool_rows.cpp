#include "dev/mcp_tools/bot_test_tool_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "dev/bots/bot_test_service.h"
#include "dev/mcp_tools/bot_tool_documents.h"
#include "dev/mcp_tools/mcp_context.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kLongestWaitS = 300;
constexpr std::uint64_t kMostBots = 1000;
constexpr std::size_t kOverviewRuns = 8;

// The bot-test service over the host's runs; a context without them reads
// a set of its own, in which no run ever started.
BotTestContext service_of(const McpContext& context) {
  return {.manager = context.manager,
          .tests = context.bot_tests ? context.bot_tests : std::make_shared<BotTests>(),
          .sessions = context.mcp ? context.mcp->sessions() : nullptr};
}

core::Result<ordered_json> run_test_run(const ToolCall& call, const json::ParamReader& params) {
  const TestRunRequest request = test_run_request_from(ToolArgsOf<bench_params::kTestRunParams>(params.params()));
  // A run needs the host's runs to be kept (and followed) anywhere.
  if (!call.context.bot_tests) return core::fail(tool_not_built("dev_test_run"));
  return test_run_json(VARU_TRY(start_bot_test(service_of(call.context), request)));
}

// The current run, the latest runs (those going first) and the scenarios.
ordered_json test_overview(const BotTestContext& service) {
  ordered_json out = ordered_json::object();
  auto status = test_status(service, std::nullopt, std::chrono::seconds(0));
  out["active"] = status && status->phase != TestPhase::Done ? write_test_status(*status) : ordered_json(nullptr);
  out["runs"] = write_test_runs(list_test_runs(service, kOverviewRuns));
  out["scenarios"] = scenario_list_json(find_scenarios(service));
  return out;
}

core::Result<ordered_json> run_test_status(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kTestStatusParams> args(params.params());
  const auto run = args.get<"run">();
  const BotTestContext service = service_of(call.context);
  if (args.get<"cancel">().value_or(false))
    return ordered_json(write_run_status(VARU_TRY(cancel_bot_test(service, run))));
  const auto wait_s = args.get<"wait_s">();
  if (!run && wait_s.value_or(0) == 0) return test_overview(service);
  const std::chrono::seconds wait(std::min(wait_s.value_or(0), kLongestWaitS));
  return ordered_json(write_run_status(VARU_TRY(test_status(service, run, wait))));
}

core::Result<ordered_json> run_test_report(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kTestReportParams> args(params.params());
  StoredReport stored = VARU_TRY(read_test_report(service_of(call.context), args.get<"run">()));
  if (args.get<"format">() == "json") return ordered_json(write_report_document(stored.report));
  return ordered_json(std::move(stored.markdown));
}

}  // namespace

TestRunRequest test_run_request_from(const ToolArgsOf<bench_params::kTestRunParams>& args) {
  TestRunRequest request;
  request.file = args.get<"file">();
  request.name = args.get<"name">();
  if (const auto scenario = args.get<"scenario">(); scenario && scenario->is_object()) {
    auto value = scenario->to_json(json::Duplicates::LastWins);
    if (value) request.scenario = std::move(*value);
  }
  if (const auto bots = args.get<"bots">()) request.bots = static_cast<std::uint32_t>(std::min(*bots, kMostBots));
  request.duration_s = args.get<"duration_s">();
  request.server = args.get<"server">();
  return request;
}

std::string test_status_hint(std::string_view run, std::uint64_t duration_s) {
  const std::uint64_t wait = duration_s > kLongestWaitS ? kLongestWaitS : std::min(duration_s + 90, kLongestWaitS);
  return fmt::format("dev_test_status {{\"run\": {}, \"wait_s\": {}}}", json_string(run).dump(), wait);
}

ordered_json test_run_json(const TestStatus& started) {
  ordered_json out = ordered_json::object();
  out["run"] = json_string(started.id);
  out["scenario"] = json_string(started.scenario);
  out["server"] = json_string(started.server);
  out["bots"] = json::json_array_of(started.bots, [](const TestBot& bot) {
    return ordered_json{{"behavior", bot.behavior}, {"name", bot.name}};
  });
  out["durationS"] = started.duration_s;
  out["dir"] = json_string(started.dir);
  out["next"] = test_status_hint(started.id, started.duration_s);
  return out;
}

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
  static const std::array<ToolRow, 3> rows = {{
      {"dev_test_run", run_test_run},
      {"dev_test_status", run_test_status},
      {"dev_test_report", run_test_report},
  }};
  return rows;
}

}  // namespace varu::dev
