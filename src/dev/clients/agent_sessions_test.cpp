/*
 * Ends a stored session while two clients are connected to MCP peers and a third has no
 * connection. Each peer holds two sessions, so the case shows both that the right one closes and
 * that the other stays.
 */
#include "dev/clients/agent_sessions.h"

#include <gtest/gtest.h>

#include "dev/clients/steward_sessions.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_client_process.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

TEST(EndAgentSession, EndsEachClientsSessionForAKnownSessionOnly) {
  testing::TempDir dir;
  testing::McpPeer one("json", "tok"), two("json", "tok");
  ASSERT_TRUE(one.ready() && two.ready());
  TestClientRegistry registry;
  testing::TestClientProcess a(registry, "a", "Ann", dir / "a", "exec sleep 600");
  testing::TestClientProcess b(registry, "b", "Bob", dir / "b", "exec sleep 600");
  testing::TestClientProcess c(registry, "c", "Cat", dir / "c", "exec sleep 600");  // no connection
  auto ea = std::make_shared<StewardSessions>(one.url(), "tok", "client", core::shared_http_client());
  auto eb = std::make_shared<StewardSessions>(two.url(), "tok", "client", core::shared_http_client());
  a.client()->set_connection(ea);
  b.client()->set_connection(eb);

  McpSessionStore sessions;
  const std::string id = sessions.create_mcp_session("agent", std::nullopt);
  for (auto* e : {ea.get(), eb.get()}) {
    // The first call under a key opens the session that the endpoint then keeps for it. The store
    // knows only `id`; "other" exists at the endpoints alone.
    ASSERT_TRUE(proxy_tool_call(*e, id, "agent", "echo", {{"text", "x"}}, 10s));
    ASSERT_TRUE(proxy_tool_call(*e, "other", "other", "echo", {{"text", "x"}}, 10s));
  }
  // Counts the log lines that begin with "closed ", each comparison adding 0 or 1.
  auto closed = [](const testing::McpPeer& p) {
    std::size_t n = 0;
    for (const auto& line : p.log()) n += line.starts_with("closed ");
    return n;
  };

  // Unknown to the store: nothing ends, though the clients keep a session under the key.
  end_agent_session(sessions, registry, "not-" + id);
  // The two keys are `id` and "other".
  EXPECT_EQ(ea->session_keys().size(), 2u);
  EXPECT_EQ(closed(one), 0u);

  end_agent_session(sessions, registry, id);
  EXPECT_EQ(ea->session_keys(), std::vector<std::string>{"other"});
  EXPECT_EQ(eb->session_keys(), std::vector<std::string>{"other"});
  // The keys are gone once the call returns, but the peers' logs are polled, as their lines may
  // show up a little later.
  EXPECT_TRUE(testing::eventually([&] { return closed(one) == 1 && closed(two) == 1; }));
  EXPECT_FALSE(sessions.mcp_session_agent(id));
  // Once gone, a second end does nothing.
  end_agent_session(sessions, registry, id);
  EXPECT_EQ(eb->session_keys(), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace varu::dev
