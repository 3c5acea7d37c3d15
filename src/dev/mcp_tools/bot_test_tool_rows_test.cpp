// The bot-test tools through the tool runner, over runs held in memory as
// the runner holds them and reports written into run folders: the overview,
// the status with its wait on the runtime's test clock, the cancel, and the
// report in its two forms.
#include "dev/mcp_tools/bot_test_tool_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "core/util/fs.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/bot_tool_documents.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/records/server_config.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct BotBench {
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  core::async::Runtime::Enter enter{runtime};
  testing::TempDir home;
  std::unique_ptr<DevManager> manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  ToolContext tools{*manager};
  std::shared_ptr<BotTests> tests = std::make_shared<BotTests>();

  BotBench() { tools.context->bot_tests = tests; }
  fs::path tests_dir() const { return home.path() / "dev" / "tests"; }
  std::string call(std::string_view tool, std::string_view arguments = "{}") const {
    return tools.call(tool, arguments);
  }

  std::shared_ptr<RunShared> going(std::string id, TestPhase phase = TestPhase::Running) {
    auto run = std::make_shared<RunShared>(TestStatus{
        .id = id, .scenario = "Load", .server = "lobby", .phase = phase, .started_at = "2026-12-29T12:00:00Z"});
    tests->add(run);
    return run;
  }
  Report finished(const std::string& id, std::string_view markdown) {
    Report r;
    r.id = id;
    r.scenario = ordered_json{{"name", "Crowd"}, {"server", "lobby"}, {"durationS", 60}};
    r.verdict = RunVerdict::Passed;
    r.summary = "PASSED: 2/2 bots passed";
    r.started_at = "2026-12-29T10:00:00Z";
    r.server.server = "lobby";
    r.dir = (tests_dir() / id).string();
    EXPECT_TRUE(core::write_atomic(tests_dir() / id / "report.json", write_report_json(r)));
    EXPECT_TRUE(core::write_atomic(tests_dir() / id / "report.md", std::string(markdown)));
    return r;
  }
};

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(BotTestTools, TheOverviewGivesTheRunGoingTheLatestRunsAndTheScenarios) {
  BotBench b;
  EXPECT_EQ(b.call("dev_test_status"), "{\n  \"active\": null,\n  \"runs\": [],\n  \"scenarios\": []\n}");

  b.finished("20261229-090000-crowd", "# a");
  b.finished("20261229-100000-crowd", "# b");
  const auto run = b.going("20261229-120000-load");
  // A zero wait and a string "true" for cancel still give the overview.
  for (const char* args : {"{}", R"({"wait_s": 0})", R"({"cancel": "true"})"}) {
    const ordered_json doc = ordered_json::parse(b.call("dev_test_status", args));
    ASSERT_TRUE(doc.is_object()) << args;
    // Built as a value: printed with its members in byte order, all the way down.
    EXPECT_EQ(doc["active"].dump(), nlohmann::json(write_test_status(run->status_copy())).dump()) << args;
    ASSERT_EQ(doc["runs"].size(), 3u) << args;
    EXPECT_EQ(keys_of(doc["runs"][0]), (std::vector<std::string>{"dir", "id", "scenario", "startedAt", "summary",
                                                                  "verdict"}));
    EXPECT_EQ(doc["runs"][0]["summary"], "running (running)");
    EXPECT_EQ(doc["runs"][1]["id"], "20261229-100000-crowd");
    EXPECT_EQ(doc["runs"][1]["scenario"], "Crowd");
    EXPECT_EQ(doc["runs"][1]["verdict"], "passed");
    EXPECT_EQ(doc["runs"][2]["id"], "20261229-090000-crowd");
  }
  EXPECT_FALSE(run->status_copy().canceling) << "only a JSON true cancels";

  // A run that ended is no longer the active one.
  run->update([](TestStatus& s) { s.phase = TestPhase::Done; });
  run->finish();
  EXPECT_TRUE(ordered_json::parse(b.call("dev_test_status"))["active"].is_null());
}

TEST(BotTestTools, AStatusWaitsAtMostFiveMinutesForTheRunAndACancelEndsIt) {
  BotBench b;
  EXPECT_EQ(b.call("dev_test_status", R"({"cancel": true})"), "dev_test_none: No bot test is running.");
  const auto run = b.going("r1", TestPhase::Spawning);
  // What the runner does on a cancellation: the verdict, then the end.
  auto on_cancel = run->cancel().on_cancel([run] {
    run->update([](TestStatus& s) {
      s.verdict = Verdict::Canceled;
      s.phase = TestPhase::Done;
    });
    run->finish();
  });

  // With a run: its status at once, in the record's member order.
  const std::string now = b.call("dev_test_status", R"({"run": "r1"})");
  EXPECT_TRUE(now.starts_with("{\n  \"id\": \"r1\",\n  \"scenario\": \"Load\",\n  \"server\": \"lobby\",\n"
                              "  \"phase\": \"spawning\",\n"))
      << now;
  EXPECT_EQ(b.call("dev_test_status", R"({"run": "nope"})").substr(0, 19), "dev_test_no_report:");

  // No run but a wait: the run going on, waited for at most 300 s.
  const auto start = b.clock->read();
  std::string waited;
  std::thread watcher([&] {
    core::async::Runtime::Enter enter(b.runtime);
    waited = b.call("dev_test_status", R"({"wait_s": 1000})");
  });
  EXPECT_TRUE(b.clock->await_deadline(start + std::chrono::seconds(300), testing::timeouts::event()))
      << "the wait isn't held to 300 s";
  const ordered_json canceled = ordered_json::parse(b.call("dev_test_status", R"({"cancel": true, "wait_s": 5})"));
  EXPECT_EQ(canceled["canceling"], true);
  watcher.join();
  const ordered_json final_status = ordered_json::parse(waited);
  EXPECT_EQ(final_status["phase"], "done") << waited;
  EXPECT_EQ(final_status["verdict"], "canceled") << waited;
}

TEST(BotTestTools, AReportIsItsMarkdownAndOnlyJsonGivesTheDocument) {
  BotBench b;
  EXPECT_EQ(b.call("dev_test_report"),
            "dev_test_no_report: No bot test has finished yet: varu dev test run <scenario>.");
  const Report older = b.finished("20261229-090000-crowd", "# older");
  const Report newer = b.finished("20261229-100000-crowd", "# newer");
  for (const char* args : {"{}", R"({"format": "md"})", R"({"format": "JSON"})", R"({"format": "html"})",
                           R"({"format": 1})"})
    EXPECT_EQ(b.call("dev_test_report", args), "# newer") << args;
  EXPECT_EQ(b.call("dev_test_report", R"({"format": " json "})"), write_report_json(newer));
  EXPECT_EQ(b.call("dev_test_report", R"({"run": "20261229-090000-crowd", "format": "json"})"),
            write_report_json(older));
  EXPECT_EQ(b.call("dev_test_report", R"({"run": "../x"})"), "invalid_input: \"../x\" isn't a run id.");
}

TEST(BotTestTools, TheStartRequestAndTheHintToFollowTheRun) {
  const auto read = [](std::string_view text) {
    auto doc = core::json::Document::parse(text);
    EXPECT_TRUE(doc) << text;
    return test_run_request_from(ToolArgsOf<bench_params::kTestRunParams>(core::json::Params(doc->root())));
  };
  const TestRunRequest none = read(R"({"scenario": "crowd", "bots": -1, "duration_s": 2.5})");
  EXPECT_FALSE(none.file || none.name || none.scenario || none.bots || none.duration_s || none.server)
      << "a scenario given as a string counts as absent";
  const TestRunRequest given = read(R"({"file": " tests/crowd.json ", "name": "Crowd", "scenario": {"name": "X"},
      "bots": 5000, "duration_s": 60, "server": "lobby"})");
  EXPECT_EQ(given.file, "tests/crowd.json");
  EXPECT_EQ(given.name, "Crowd");
  EXPECT_EQ(given.scenario, (ordered_json{{"name", "X"}}));
  EXPECT_EQ(given.bots, 1000u);
  EXPECT_EQ(given.duration_s, 60u);
  EXPECT_EQ(given.server, "lobby");

  EXPECT_EQ(test_status_hint("r1", 60), R"(dev_test_status {"run": "r1", "wait_s": 150})");
  EXPECT_EQ(test_status_hint("r1", 210), R"(dev_test_status {"run": "r1", "wait_s": 300})");
  EXPECT_EQ(test_status_hint("r1", 600), R"(dev_test_status {"run": "r1", "wait_s": 300})");
  EXPECT_EQ(test_status_hint("a\"b", 0), R"(dev_test_status {"run": "a\"b", "wait_s": 90})");
}

// A run whose bots can't be spawned, from its start through a wait for its
// end to its report in both forms.
TEST(BotTestTools, ARunFromItsStartToItsReport) {
  testing::TempDir home;
  std::unique_ptr<DevManager> manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  ServerConfig lobby;
  lobby.id = "lobby";
  lobby.name = "lobby";
  lobby.version = "1.21.4";
  manager->register_server(new_registry_entry("lobby", home / "dev" / "servers" / "lobby", lobby, std::nullopt));
  ToolContext tools(*manager);
  tools.context->bot_tests = std::make_shared<BotTests>(
      RunTimes{.sample_period = std::chrono::milliseconds(20), .after_end = std::chrono::milliseconds(1000),
               .short_wait = testing::timeouts::event()},
      [](DevManager&, const SpawnRequest&) -> core::Result<SpawnOutcome> {
        return core::fail(core::CoreError::area("dev_budget", "There's no room for the bots."));
      });

  EXPECT_EQ(tools.call("dev_test_run", R"({"scenario": "Smoke"})"),
            "invalid_input: Give a scenario: its file, its name (varu dev test list), or the scenario itself.");
  const std::string started = tools.call(
      "dev_test_run", R"({"scenario": {"name": "Smoke", "server": "lobby", "bots": 2, "behaviors": [{"wander": {"radius": 8}}]},
      "duration_s": 5})");
  const ordered_json doc = ordered_json::parse(started);
  ASSERT_TRUE(doc.is_object() && doc.contains("run")) << started;
  const std::string id = doc["run"];
  EXPECT_TRUE(id.ends_with("-smoke")) << id;
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"bots", "dir", "durationS", "next", "run", "scenario", "server"}));
  EXPECT_EQ(doc["scenario"], "Smoke");
  EXPECT_EQ(doc["server"], "lobby");
  EXPECT_EQ(doc["durationS"], 5);
  ASSERT_EQ(doc["bots"].size(), 2u);
  EXPECT_EQ(keys_of(doc["bots"][0]), (std::vector<std::string>{"behavior", "name"}));
  EXPECT_EQ(doc["dir"], (home.path() / "dev" / "tests" / id).string());
  EXPECT_EQ(doc["next"], test_status_hint(id, 5));

  const std::string ended =
      tools.call("dev_test_status", fmt::format(R"({{"run": "{}", "wait_s": 300}})", id));
  const ordered_json status = ordered_json::parse(ended);
  EXPECT_EQ(status["phase"], "done") << ended;
  EXPECT_TRUE(status.contains("verdict")) << ended;
  EXPECT_TRUE(tools.context->bot_tests->wait_tasks(core::async::Until::timeout(testing::timeouts::process())));

  const std::string markdown = tools.call("dev_test_report");
  EXPECT_EQ(markdown, core::read_whole_file(home.path() / "dev" / "tests" / id / "report.md").value_or("?"));
  const ordered_json report = ordered_json::parse(tools.call("dev_test_report", R"({"format": "json"})"));
  EXPECT_EQ(report["id"], id);
}

TEST(BotTestDocuments, WhatARunDoesntKnowYetIsLeftOut) {
  TestStatus s{.id = "r1", .scenario = "Load", .server = "lobby", .started_at = "2026-12-29T12:00:00Z", .dir = "/d"};
  s.bots = {TestBot{.name = "Bot1", .behavior = "idle", .state = "launching", .behavior_state = "waiting"}};
  s.server_now = ServerStats{.t = 5, .cpu = 12.5};
  const ordered_json doc = ordered_json::parse(write_run_status(s));
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"id", "scenario", "server", "phase", "startedAt", "startedMs",
                                                     "durationS", "bots", "serverNow", "disconnects", "canceling",
                                                     "dir"}));
  EXPECT_EQ(keys_of(doc["bots"][0]), (std::vector<std::string>{"name", "behavior", "state", "behaviorState"}));
  EXPECT_EQ(doc["serverNow"].dump(), R"({"t":5,"cpu":12.5})");
  EXPECT_EQ(doc["canceling"], false);

  ScenarioEntry good{.name = "Crowd", .file = "/w/tests/crowd.json", .server = "lobby", .bots = 4, .duration_s = 60,
                     .behaviors = {"wander", "idle"}};
  ScenarioEntry bad{.name = "broken", .file = "/w/tests/broken.json", .error = "missing field `bots`"};
  const ordered_json listed = scenario_list_json({good, bad});
  EXPECT_EQ(listed[0].dump(), R"({"behaviors":["wander","idle"],"bots":4,"durationS":60,"error":null,)"
                              R"("file":"/w/tests/crowd.json","name":"Crowd","server":"lobby"})");
  EXPECT_EQ(listed[1]["error"], "missing field `bots`");
}

}  // namespace
}  // namespace varu::dev
