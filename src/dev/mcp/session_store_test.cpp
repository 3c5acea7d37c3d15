#include "dev/mcp/session_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

TEST(McpSessionStore, NamesAreFilteredCutAndDefaulted) {
  struct Case {
    std::string name;
    std::string client;
  };
  const std::vector<Case> cases = {
      {"Claude Code", "Claude Code"},
      {std::string(100, 'x'), std::string(48, 'x')},
      {"\x01\x02\x1f\x7f", "an agent"},
      {"   \t ", "an agent"},
      {"", "an agent"},
      // Control characters are dropped before the cut; white space around
      // a real name stays.
      {"\x1b[31m red \xc2\x85!", "[31m red !"},
      {" agent ", " agent "},
  };
  McpSessionStore store;
  for (const Case& c : cases) {
    const std::string id = store.create_mcp_session(c.name, std::nullopt);
    EXPECT_EQ(store.touch_mcp_session(id), c.client) << c.name;
  }
  // Characters, not bytes: 48 two-byte letters stay whole.
  std::string greek;
  for (int i = 0; i < 50; ++i) greek += "\xce\xbb";
  const std::string id = store.create_mcp_session(greek, std::nullopt);
  EXPECT_EQ(store.touch_mcp_session(id)->size(), 48u * 2);
}

TEST(McpSessionStore, TheAgentIsTheGivenNameElseTheSessionId) {
  McpSessionStore store;
  const std::string named = store.create_mcp_session("c", std::string_view("reviewer"));
  EXPECT_EQ(store.mcp_session_agent(named), "reviewer");
  const std::string none = store.create_mcp_session("c", std::nullopt);
  EXPECT_EQ(none.size(), 32u);
  EXPECT_EQ(none.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store.mcp_session_agent(none), none);
  const std::string blank = store.create_mcp_session("c", std::string_view(" \x01 "));
  EXPECT_EQ(store.mcp_session_agent(blank), blank);
  const std::string longer = store.create_mcp_session("c", std::string_view(std::string(100, 'a')));
  EXPECT_EQ(store.mcp_session_agent(longer), std::string(80, 'a'));
  EXPECT_EQ(store.mcp_session_agent("unknown"), std::nullopt);
}

TEST(McpSessionStore, RemoveAnswersWhetherASessionWent) {
  McpSessionStore store;
  const std::string id = store.create_mcp_session("c", std::nullopt);
  EXPECT_TRUE(store.remove_mcp_session(id));
  EXPECT_FALSE(store.remove_mcp_session(id));
  EXPECT_EQ(store.touch_mcp_session(id), std::nullopt);
  EXPECT_FALSE(store.remove_mcp_session(""));
}

// The 65th session evicts the least recently used, which a touch refreshes
// and an agent look-up does not.
TEST(McpSessionStore, TheSixtyFifthEvictsTheLeastRecentlyUsed) {
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  core::async::Runtime::Enter enter(rt);

  McpSessionStore store;
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(store.create_mcp_session("agent " + std::to_string(i), std::nullopt));
    clock->advance(1s);
  }
  ASSERT_EQ(store.size(), 64u);
  // The first is used again; the second is only asked for its agent.
  ASSERT_TRUE(store.touch_mcp_session(ids[0]));
  ASSERT_TRUE(store.mcp_session_agent(ids[1]));
  clock->advance(1s);

  const std::string newest = store.create_mcp_session("agent 64", std::nullopt);
  EXPECT_EQ(store.size(), 64u);
  EXPECT_EQ(store.touch_mcp_session(ids[1]), std::nullopt);
  EXPECT_EQ(store.touch_mcp_session(ids[0]), "agent 0");
  EXPECT_EQ(store.touch_mcp_session(ids[2]), "agent 2");
  EXPECT_EQ(store.touch_mcp_session(newest), "agent 64");

  // Uses at one instant are ordered too: the next eviction takes the oldest
  // untouched one, the fourth.
  store.create_mcp_session("agent 65", std::nullopt);
  EXPECT_EQ(store.touch_mcp_session(ids[3]), std::nullopt);
  EXPECT_EQ(store.size(), 64u);
}

}  // namespace
}  // namespace varu::dev
