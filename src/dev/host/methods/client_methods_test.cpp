#include "dev/host/methods/client_methods.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dev/host/methods/method_test_support.h"
#include "tests/support/test_client_process.h"

namespace varu::dev {
namespace {

// Registered clients backed by real processes that end on SIGTERM.
struct ClientBench : MethodHost {
  std::vector<std::unique_ptr<testing::TestClientProcess>> processes;
  void add(std::string id, std::optional<std::string> owner) {
    const std::string name = "Bot_" + id;
    processes.push_back(std::make_unique<testing::TestClientProcess>(state.manager->test_clients(), std::move(id), name,
                                                                     dir / "clients", "exec sleep 600",
                                                                     ClientState::InGame, true, std::move(owner)));
  }
  std::vector<std::string> left() {
    std::vector<std::string> ids;
    for (const auto& info : state.manager->test_clients().list()) ids.push_back(info.id);
    return ids;
  }
};

TEST(ClientMethods, StopsOneClientAnOwnersOrAll) {
  ClientBench b;
  b.add("a", "agent-1");
  b.add("b", "agent-1");
  b.add("c", std::nullopt);
  b.add("d", "agent-2");
  b.add("e", std::nullopt);
  b.add("f", "agent-3");

  // By id or player name as the registry finds it; the answer holds the key as sent.
  EXPECT_EQ(b.outcome("dev_clients_stop", R"({"clientId": " A "})"), R"(answered [" A "])");
  EXPECT_EQ(b.outcome("dev_clients_stop", R"({"clientId": "ghost"})"),
            "dev_unknown_client: There's no test client \"ghost\": dev_status lists them.");
  // An owner key, with the id null: that owner's clients only.
  EXPECT_EQ(b.outcome("dev_clients_stop", R"({"clientId": null, "owner": "agent-1"})"),
            R"(answered {"others":4,"stopped":["b"]})");
  // An owner key holding null: the clients nobody owns.
  EXPECT_EQ(b.outcome("dev_clients_stop", R"({"owner": null})"), R"(answered {"others":2,"stopped":["c","e"]})");
  EXPECT_EQ(b.outcome("dev_clients_stop", R"({"owner": 5})"),
            "invalid_input: Invalid `owner`: invalid type: integer `5`, expected a string.");
  EXPECT_EQ(b.left(), (std::vector<std::string>{"d", "f"}));
  // Params that aren't an object: every client.
  EXPECT_EQ(b.outcome("dev_clients_stop", "[\"owner\"]"), R"(answered ["d","f"])");
  EXPECT_EQ(b.outcome("dev_clients_stop", "{}"), "answered []");
  // Each stop answered once the client's end was published; the process
  // watcher marks it ended just after.
  for (const auto& p : b.processes) {
    const int status = p->wait_end();
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status)) << p->client()->id();
  }
}

TEST(ClientMethods, ClientsAndBotTestsRefuseInTheirOwnWords) {
  ClientBench b;
  b.add("a", std::nullopt);
  const std::string unavailable = "dev_clients_unavailable: Test clients aren't available in this launcher process.";
  const std::string not_ready = "dev_client_not_ready: Bot_a is still starting: its Steward MCP isn't up yet.";
  const std::string no_client = "dev_unknown_client: There's no test client \"ghost\": dev_status lists them.";
  const std::string no_target = "dev_unknown_client: There's no test client, game or server \"ghost\".";
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"dev_clients_spawn", "{}", "invalid_input: `request` is required."},
      {"dev_clients_spawn", R"({"request": {"target": "lobby", "count": 2}})", unavailable},
      // A registered client is found, but its Steward isn't up yet.
      {"dev_client_call", R"({"clientId": "a"})", not_ready},
      {"dev_client_call", R"({"clientId": "Bot_a", "tool": "look", "timeoutSecs": 0})", not_ready},
      {"dev_client_screenshot", R"({"clientId": "a"})", not_ready},
      {"dev_client_stats", R"({"clientId": "a", "since": 5})", "answered []"},
      // No test client: the call falls back to the other targets.
      {"dev_client_call", R"({"clientId": "ghost", "arguments": 5})", no_target},
      {"dev_client_call", R"({"clientId": "ghost", "tool": "look", "arguments": {"x": 1}})", no_target},
      {"dev_client_call", R"({"timeoutSecs": -1, "tool": 1})", "invalid_input: `clientId` is required."},
      {"dev_client_call", R"({"clientId": "a", "timeoutSecs": -1})",
       "invalid_input: Invalid `timeoutSecs`: invalid value: integer `-1`, expected u64."},
      {"dev_client_screenshot", R"({"clientId": "ghost"})", no_client},
      {"dev_client_stats", R"({"clientId": "ghost"})", no_client},
      // Bot tests.
      {"dev_tests_list", "null", R"(answered {"runs":[],"scenarios":[]})"},
      {"dev_test_run", R"({"request": {"name": "smoke"}})",
       "dev_test_unknown: There's no scenario \"smoke\"."},
      {"dev_test_run", R"({"request": {"name": "  "}})",
       "invalid_input: Give a scenario: its file, its name (varu dev test list), or the scenario itself."},
      {"dev_test_run", R"({"request": {"bots": -2}})",
       "invalid_input: Invalid `request`: invalid value: integer `-2`, expected u32."},
      {"dev_test_cancel", "{}", "dev_test_none: No bot test is running."},
      {"dev_test_cancel", R"({"runId": "r1"})", "dev_test_none: No bot test is running."},
      {"dev_test_status", R"({"waitS": 1000})",
       "dev_test_no_report: No bot test has finished yet: varu dev test run <scenario>."},
      {"dev_test_status", R"({"runId": "r1"})",
       "dev_test_no_report: Run r1 has no report (still running, or unknown): varu dev test list."},
      {"dev_test_status", R"({"runId": "../x"})", "invalid_input: \"../x\" isn't a run id."},
      {"dev_test_status", R"({"waitS": "1"})",
       "invalid_input: Invalid `waitS`: invalid type: string \"1\", expected u64."},
      {"dev_test_report", "{}", "dev_test_no_report: No bot test has finished yet: varu dev test run <scenario>."},
      {"dev_test_report", R"({"runId": "2026-r1"})",
       "dev_test_no_report: Run 2026-r1 has no report (still running, or unknown): varu dev test list."},
      {"dev_test_report", R"({"runId": ".hidden"})", "invalid_input: \".hidden\" isn't a run id."},
      {"dev_test_report", R"({"runId": "a\\b"})", "invalid_input: \"a\\b\" isn't a run id."},
  };
  for (const auto& c : cases) EXPECT_EQ(b.outcome(c.method, c.params), c.expected) << c.method << " " << c.params;
  EXPECT_EQ(b.left(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace varu::dev
