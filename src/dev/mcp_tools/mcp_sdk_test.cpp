// The official SDK's client against a real endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/mcp_test_support.h"
#include "dev/mcp_tools/sdk_client_test_support.h"
#include "dev/mcp_tools/targets_state.h"
#include "dev/mcp_tools/targets_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

std::vector<ordered_json> run_client(McpBench& b, const McpInfo& info, const std::vector<std::string>& commands) {
  return SdkClient(b.dir / "client-out", info, commands).finish();
}

TEST(McpSdkClient, ListsCallsAndEndsItsSession) {
  McpBench b;
  auto info = start_mcp_listener(b.context);
  ASSERT_TRUE(info);
  const auto lines = run_client(b, *info,
                                {"list", "call:dev_status", R"J(call:dev_server_stop:{"server":"lobby"})J",
                                 R"J(call:dev_client_call:{"tool":"x"})J", "close"});
  ASSERT_EQ(lines.size(), 6u) << testing::TempDir::read(b.dir / "client-out");
  EXPECT_EQ(lines[0]["protocolVersion"], "2025-11-25") << lines[0].dump();
  EXPECT_EQ(lines[0]["server"].dump(), R"J({"name":"varu-dev","version":"0.3.0"})J");
  const std::string session = lines[0]["session"].get<std::string>();
  EXPECT_EQ(session.size(), 32u);

  const ordered_json& tools = lines[1]["tools"];
  ASSERT_EQ(tools.size(), 31u) << lines[1].dump();
  EXPECT_EQ(tools[0], "dev_status");
  EXPECT_EQ(tools[1], "dev_targets");
  EXPECT_EQ(tools[30], "dev_client_tools");

  EXPECT_EQ(lines[2]["isError"], false) << lines[2].dump();
  const auto status = ordered_json::parse(lines[2]["content"][0]["text"].get<std::string>(), nullptr, false);
  EXPECT_TRUE(status.contains("machine")) << lines[2].dump();
  EXPECT_EQ(lines[3]["isError"], true);
  EXPECT_EQ(lines[3]["content"][0]["text"], "dev_unknown_server: There's no dev server \"lobby\".") << lines[3].dump();
  EXPECT_EQ(lines[4]["isError"], true);
  EXPECT_EQ(lines[4]["content"][0]["text"], "invalid_input: `client` is required.");
  EXPECT_EQ(lines[5]["closed"], true);
  // The DELETE ended the session.
  EXPECT_EQ(b.context->mcp->sessions()->touch_mcp_session(session), std::nullopt);
  EXPECT_EQ(b.call_events().size(), 3u);
}

// A dev server's Steward as a target: its tools follow the thirty-one bench
// tools, by name, without the one named like a bench tool; a tool added
// while the agent listens reaches it as a list-changed notice, and the new
// tool is then listed; a Steward tool is called with its target named in
// another case.
TEST(McpSdkClient, StewardToolsFollowTheBenchsAndTheirChangeReachesTheAgent) {
  McpBench b;
  b.context->targets = std::make_shared<TargetsState>(short_limits());
  testing::McpPeer& lobby = b.steward_server("lobby");
  EXPECT_EQ(McpBench::add_tool(lobby, "dev_status"), 0);
  auto info = start_mcp_listener(b.context);
  ASSERT_TRUE(info);
  SdkClient client(b.dir / "client-out", *info, {"list", "listen", "list", R"J(call:echo:{"text":"hi","target":"LOBBY"})J", "close"});
  // The agent's stream is open and the target's changes are followed (the
  // refresher starts the watcher once a stream is open).
  ASSERT_TRUE(testing::eventually([&] { return client.lines().size() >= 2; }, testing::timeouts::process()))
      << client.text();
  ASSERT_TRUE(testing::eventually([&] { return McpBench::seen(lobby, "stream") >= 1; }, testing::timeouts::process()))
      << client.text();
  EXPECT_EQ(McpBench::add_tool(lobby, "zz_added"), 1);

  const auto lines = client.finish();
  ASSERT_EQ(lines.size(), 6u) << client.text();
  ASSERT_TRUE(lines[1].contains("tools") && lines[3].contains("tools")) << client.text();
  const std::vector<std::string> steward{"client_screenshot", "echo",           "fail",
                                         "mixed",             "server_log",     "server_log_mark",
                                         "server_reload_plugin", "set_screenshot", "slow",
                                         "test_players"};
  const ordered_json& first = lines[1]["tools"];
  ASSERT_EQ(first.size(), 31u + steward.size()) << lines[1].dump();
  EXPECT_EQ(first[0], "dev_status");
  EXPECT_EQ(first[30], "dev_client_tools");
  for (std::size_t i = 0; i < steward.size(); ++i) EXPECT_EQ(first[31 + i], steward[i]) << i;
  EXPECT_EQ(std::count(first.begin(), first.end(), "dev_status"), 1);

  EXPECT_EQ(lines[2]["listChanged"], true) << lines[2].dump();
  const ordered_json& second = lines[3]["tools"];
  ASSERT_EQ(second.size(), first.size() + 1) << lines[3].dump();
  EXPECT_EQ(second.back(), "zz_added");
  EXPECT_FALSE(lines[4].value("isError", false)) << lines[4].dump();
  EXPECT_EQ(lines[4]["content"][0]["text"], "hi") << lines[4].dump();
  EXPECT_EQ(lines[5]["closed"], true);
  const auto events = b.call_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].server_id, "lobby");
}

}  // namespace
}  // namespace varu::dev
