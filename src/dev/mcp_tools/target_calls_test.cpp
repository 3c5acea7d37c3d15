/*
 * Runs the lookup and the forwarding against the test bench's Steward peers. The peer's record of
 * session names shows in which session a call arrived, which the call's result alone can't tell.
 */
#include "dev/mcp_tools/target_calls.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/mcp_tools/targets_test_support.h"

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string text_of(const core::Result<J>& r) {
  if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  return r->dump();
}

TEST(TargetCalls, FindATargetAndItsTools) {
  TargetsBench b;
  b.server("lobby");
  // "Lobby" reaches the id "lobby" because the lookup falls back to ignoring case.
  auto tools = find_target(*b.manager, *b.state, "Lobby");
  ASSERT_TRUE(tools) << text_of(tools);
  EXPECT_EQ(tools->size(), 10u);
  EXPECT_EQ(text_of(find_target(*b.manager, *b.state, "ghost")),
            "dev_unknown_client: There's no test client, game or server \"ghost\".");
}

TEST(TargetCalls, ACallGoesInTheCallersOwnSession) {
  TargetsBench b;
  testing::McpPeer& lobby = b.server("lobby");
  McpSessionStore sessions;
  const std::string agent_session = sessions.create_mcp_session("Claude Code", std::string_view("agent-7"));
  const J args = {{"text", "hi"}};
  // The arguments stay the same, so the calls below differ just in the session and the store.
  auto call = [&](const std::optional<std::string>& session, McpSessionStore* store) {
    return route_target_call(*b.manager, *b.state, store, session, "LOBBY", "echo", args, 10s);
  };
  EXPECT_EQ(text_of(call(agent_session, &sessions)), R"({"content":[{"type":"text","text":"hi"}]})");
  EXPECT_TRUE(call("unknown-session", &sessions));
  EXPECT_TRUE(call(std::nullopt, &sessions));
  EXPECT_TRUE(call(agent_session, nullptr));
  // A multiset keeps repeated names, so a second session under the same name would show up as an
  // extra entry.
  std::multiset<std::string> names;
  for (const auto& [id, name] : lobby.names()) names.insert(name);
  // The bench's own session listed the tools and took the three calls
  // without a known session; the agent's call had a session of its own.
  EXPECT_EQ(names, (std::multiset<std::string>{"varu-dev: agent-7", "varu-launcher"}));
  // A known session doesn't help when the target is missing: the lookup fails first.
  EXPECT_EQ(text_of(route_target_call(*b.manager, *b.state, &sessions, agent_session, "ghost", "echo", args, 10s)),
            "dev_unknown_client: There's no test client, game or server \"ghost\".");
}

TEST(TargetCalls, AnUnusableTargetIsAskedAllTheSame) {
  TargetsBench b;
  testing::McpPeer& shared = b.server("a");
  b.client("b", "B", ClientState::InGame, &shared);  // same url: unusable
  // The listing marks the second target as unusable; the assertion makes sure of that before the
  // call is tried.
  const auto s = b.list();
  ASSERT_TRUE(s->targets[1].error);
  // target_tools would refuse this target, but the forwarded call doesn't look at its error and
  // gets the echo back.
  EXPECT_EQ(text_of(route_target_call(*b.manager, *b.state, nullptr, std::nullopt, "b", "echo", J{{"text", "x"}}, 10s)),
            R"({"content":[{"type":"text","text":"x"}]})");
}

}  // namespace
}  // namespace varu::dev
