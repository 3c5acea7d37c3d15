// Steward tools called through the bench MCP messages, with dev servers
// whose Steward plugin is an SDK MCP server: a route on a stale snapshot is
// tried once more after a fresh listing, a stopped target fails once and is
// then gone, and `dev_targets` finds a target in another case or without
// tools. The runtime's clock stands still, so a snapshot stays recent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/mcp_tools/mcp_test_support.h"
#include "dev/mcp_tools/targets_state.h"
#include "dev/mcp_tools/targets_test_support.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

struct ManualTime {
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 4, .clock = clock}};
  core::async::Runtime::Enter enter{runtime};
};

struct StewardBench {
  ManualTime time;
  McpBench b;
  McpSessionSlot session;
  StewardBench() { b.context->targets = std::make_shared<TargetsState>(short_limits()); }

  // The result of one `tools/call` of `tool` with these arguments.
  ordered_json call(const std::string& tool, const ordered_json& arguments) {
    const ordered_json message{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}};
    const auto answer = b.send(message.dump(), session);
    if (!answer) return nullptr;
    return answer->contains("result") ? (*answer)["result"] : *answer;
  }
  static std::string text(const ordered_json& result) {
    if (!result.contains("content")) return result.dump();
    return result["content"][0].value("text", "");
  }
  void list_tools() { ASSERT_NE(b.answer(R"J({"jsonrpc":"2.0","id":2,"method":"tools/list"})J"), "none"); }
};

TEST(McpStewardPath, AStaleRouteIsChosenOnceMoreAfterAFreshListing) {
  StewardBench s;
  testing::McpPeer& a = s.b.steward_server("a");
  s.list_tools();
  EXPECT_EQ(McpBench::seen(a, "list"), 1u);

  // `b` came after the snapshot, which is still recent: the route fails on
  // it, and the one fresh listing finds `b`.
  testing::McpPeer& late = s.b.steward_server("b");
  const ordered_json found = s.call("echo", {{"text", "hi"}, {"target", "b"}});
  EXPECT_NE(found.value("isError", false), true) << found.dump();
  EXPECT_EQ(StewardBench::text(found), "hi");
  EXPECT_EQ(McpBench::seen(a, "list"), 2u);
  EXPECT_EQ(McpBench::seen(late, "list"), 1u);

  // An unknown target: one fresh listing and no more.
  const ordered_json unknown = s.call("echo", {{"text", "hi"}, {"target", "nobody"}});
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_TRUE(StewardBench::text(unknown).starts_with("dev_unknown_target: ")) << unknown.dump();
  EXPECT_EQ(McpBench::seen(a, "list"), 3u);
  EXPECT_EQ(McpBench::seen(late, "list"), 2u);

  const auto events = s.b.call_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].server_id, "b");
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(events[1].server_id, std::nullopt);
  EXPECT_FALSE(events[1].ok);
}

TEST(McpStewardPath, AStoppedTargetFailsOnceAndIsThenGone) {
  StewardBench s;
  s.b.steward_server("a");
  testing::McpPeer& other = s.b.steward_server("b");
  s.list_tools();
  s.b.stewards.erase("a");  // its process ends; the recent snapshot still has it

  const ordered_json stopped = s.call("echo", {{"text", "hi"}, {"target", "a"}});
  EXPECT_EQ(stopped["isError"], true);
  EXPECT_TRUE(StewardBench::text(stopped).starts_with("steward_unreachable: ")) << stopped.dump();
  // The failure dropped the snapshot: the next call lists again, finds no
  // `a`, lists once more and fails.
  const std::size_t listed = McpBench::seen(other, "list");
  const ordered_json gone = s.call("echo", {{"text", "hi"}, {"target", "a"}});
  EXPECT_EQ(gone["isError"], true);
  EXPECT_TRUE(StewardBench::text(gone).starts_with("dev_unknown_target: ")) << gone.dump();
  EXPECT_EQ(McpBench::seen(other, "list"), listed + 1);
  // The other target still answers.
  EXPECT_EQ(StewardBench::text(s.call("echo", {{"text", "still"}, {"target", "b"}})), "still");
}

TEST(McpStewardPath, DevTargetsByAnotherCaseAndATargetWithoutTools) {
  StewardBench s;
  s.b.steward_server("lobby");
  std::vector<std::string> hide;
  for (const char* tool : {"echo", "mixed", "fail", "server_log", "server_log_mark", "slow", "client_screenshot",
                           "set_screenshot", "test_players", "server_reload_plugin"})
    hide.push_back(std::string("hide=") + tool);
  s.b.steward_server("bare", hide);

  auto run = [&](std::string_view arguments) {
    const auto doc = core::json::Document::parse(arguments);
    auto text = call_mcp_tool(*s.b.context, "dev_targets", doc->root(), std::nullopt);
    return text ? ordered_json::parse(*text) : ordered_json(core::error_code(text.error()));
  };
  const ordered_json all = run("{}");
  ASSERT_EQ(all["targets"].size(), 2u) << all.dump();
  EXPECT_EQ(all["tools"], 10);

  const ordered_json lobby = run(R"J({"target":"LOBBY"})J");
  EXPECT_EQ(lobby["target"]["id"], "lobby") << lobby.dump();
  ASSERT_EQ(lobby["tools"].size(), 10u);
  EXPECT_EQ(lobby["tools"][0].dump(), R"J({"description":"What the client shows","name":"client_screenshot"})J");
  // The first sentence of "A server log: fixed lines, then the arguments" is all of it.
  EXPECT_EQ(lobby["tools"][4]["description"], "A server log: fixed lines, then the arguments");

  const ordered_json bare = run(R"J({"target":"Server bare"})J");
  EXPECT_EQ(bare["target"]["id"], "bare") << bare.dump();
  EXPECT_EQ(bare["target"]["tools"], 0);
  EXPECT_EQ(bare["tools"], ordered_json::array());
}

}  // namespace
}  // namespace varu::dev
