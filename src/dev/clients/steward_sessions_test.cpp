/*
 * Runs the session cache and its tool calls against a test peer that records the name of each
 * opened session and the id of each closed one, so what the cache holds can be compared with what
 * the endpoint saw. Two tests cover sessions: one per key, and eviction at the 65th key. The last
 * needs no peer and feeds hand-written JSON to the readers of a tool result.
 */
#include "dev/clients/steward_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/command_error.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using std::chrono::seconds;

TEST(StewardSessions, EachCallerKeepsItsOwnNamedSession) {
  varu::testing::McpPeer peer("json", "tok");
  ASSERT_TRUE(peer.ready());
  StewardSessions endpoint(peer.url(), "tok", "client", core::shared_http_client());

  const auto launcher = client_mcp_session(endpoint, "", "ignored");
  // The label counts only when a key's session is made: this second one is dropped and the same
  // client comes back.
  EXPECT_EQ(client_mcp_session(endpoint, "", "other"), launcher) << "one key, one session";
  const auto agent = client_mcp_session(endpoint, "s-1", "agent-a");
  EXPECT_NE(agent, launcher);
  // Each session needs a call before its id is read: the `session_id()` values dereferenced below
  // come from opened sessions.
  ASSERT_TRUE(proxy_tool_call(endpoint, "", "", "echo", {{"text", "hi"}}, seconds(10)));
  auto echoed = proxy_tool_call(endpoint, "s-1", "agent-a", "echo", {{"text", "there"}}, seconds(10));
  ASSERT_TRUE(echoed) << echoed.error().to_string();
  EXPECT_EQ(tool_result_text(*echoed), "there");
  ASSERT_TRUE(proxy_tool_call(endpoint, "s-2", "", "echo", {{"text", "x"}}, seconds(10)));

  const auto names = peer.names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.at(*launcher->session_id()), "varu-launcher");
  EXPECT_EQ(names.at(*agent->session_id()), "varu-dev: agent-a");
  // Only an empty key gives the launcher's name; an empty label under the key "s-2" leaves the
  // prefix with nothing after it.
  EXPECT_EQ(names.at(*client_mcp_session(endpoint, "s-2", "")->session_id()), "varu-dev: ");

  // A failed call keeps its session.
  auto failed = proxy_tool_call(endpoint, "s-1", "agent-a", "no_such_tool", Json::object(), seconds(10));
  EXPECT_EQ(client_mcp_session(endpoint, "s-1", "agent-a"), agent);

  // Closing ends an opened session at the endpoint; an unknown key does nothing.
  const std::string closed = *agent->session_id();
  close_client_session(endpoint, "s-1");
  close_client_session(endpoint, "nobody");
  // Read at once, without polling: a close has to end the session before it returns, unlike an
  // eviction.
  const auto log = peer.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "closed " + closed), log.end());
  // "s-2" comes first because the name check above looked it up after the empty key's last use.
  EXPECT_EQ(endpoint.session_keys(), (std::vector<std::string>{"s-2", ""}));
}

TEST(StewardSessions, TheSixtyFifthCallerEndsTheLeastRecentlyUsedSessionAtTheEndpoint) {
  varu::testing::McpPeer peer("json", "tok");
  ASSERT_TRUE(peer.ready());
  StewardSessions endpoint(peer.url(), "tok", "client", core::shared_http_client());
  std::string oldest;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(proxy_tool_call(endpoint, "k" + std::to_string(i), "a", "echo", Json::object(), seconds(10)));
    // The id of k1 is taken right after the call that opened its session. A lookup counts as a
    // use, so reading it after the loop would make k1 the most recent.
    if (i == 1) oldest = *client_mcp_session(endpoint, "k1", "a")->session_id();
  }
  client_mcp_session(endpoint, "k0", "a");  // used again: k1 is now the oldest

  client_mcp_session(endpoint, "k64", "a");
  const auto keys = endpoint.session_keys();
  EXPECT_EQ(keys.size(), 64u);
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "k1"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "k0"), keys.end());
  // Polled with a fresh log each time, as the background job may finish after the key has left the
  // cache.
  EXPECT_TRUE(varu::testing::eventually(
      [&] {
        const auto log = peer.log();
        return std::find(log.begin(), log.end(), "closed " + oldest) != log.end();
      },
      varu::testing::timeouts::process()))
      << "the evicted session wasn't ended at the endpoint";
}

TEST(StewardSessions, ToolResultsAreReadTolerantly) {
  struct Case {
    const char* result;
    std::string text;
    bool error;
    std::optional<std::pair<std::string, std::string>> image;
  };
  // An item counts as text by its `text` string alone, so the untyped "b" is joined in. An image
  // without `data` is passed over for the next one, and a `mimeType` of 7 falls back to
  // "image/png".
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"text":"b"}]})", "a\nb", false,
       std::pair<std::string, std::string>{"image/png", "x"}},
      {R"({"content":[{"type":"image","mimeType":"image/jpeg"},{"type":"image","data":"y","mimeType":"image/jpeg"}]})",
       "", false, std::pair<std::string, std::string>{"image/jpeg", "y"}},
      {R"({"content":[{"type":"image","data":"z","mimeType":7}]})", "", false,
       std::pair<std::string, std::string>{"image/png", "z"}},
      {R"({"isError":true})", "", true, std::nullopt},
      {R"({"content":[{"type":"text","text":"it broke"}],"isError":true})", "it broke", true, std::nullopt},
      {R"({"content":[{"type":"text","text":"fine"}],"isError":"true"})", "fine", false, std::nullopt},
      {R"({"content":{"text":"not a list"}})", "", false, std::nullopt},
      {R"({"content":[1,"two",{"text":3}]})", "", false, std::nullopt},
      {R"("just text")", "", false, std::nullopt},
      {R"([{"type":"text","text":"a"}])", "", false, std::nullopt},
      {"null", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json result = Json::parse(c.result);
    EXPECT_EQ(tool_result_text(result), c.text) << c.result;
    const auto error = check_tool_error(result);
    EXPECT_EQ(!error, c.error) << c.result;
    if (!error) {
      EXPECT_EQ(core::error_code(error.error()), "steward_tool_error");
      EXPECT_EQ(core::error_user_message(error.error()), "The client's Steward tool reported an error.");
      // The fallback "?" tells a missing detail from an empty one: `{"isError":true}` must give a
      // detail of "".
      EXPECT_EQ(core::error_detail(error.error()).value_or("?"), c.text);
    }
    const auto image = tool_result_image(result);
    ASSERT_EQ(image.has_value(), c.image.has_value()) << c.result;
    if (image) {
      EXPECT_EQ(image->mime_type, c.image->first);
      EXPECT_EQ(image->data, c.image->second);
    }
  }
}

}  // namespace
}  // namespace varu::dev
