/*
 * Drives the client tools against servers on loopback: the fixture's peer for regular answers and
 * a scripted fake for the odd ones. The fixture puts "tester1" into a registry and gives it a
 * connection by hand, so no game process takes part. The tests then follow a call through lookup,
 * readiness, session and answer, and look at the stored file, the error and the requests that
 * reached the peer.
 */
#include "dev/clients/client_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "base/base64.h"
#include "core/command_error.h"
#include "core/util/fs.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A client whose Steward is the SDK's server on loopback.
class ClientTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ready());
    client = add("tester1", "Tester1");
    client->set_connection(std::make_shared<StewardSessions>(peer.url(), "tok", "client", core::shared_http_client()));
  }
  // The registry and the test share the same client object, so a state, error or sample set later
  // in a test shows in what the registry lists.
  std::shared_ptr<TestClient> add(std::string id, std::string name) {
    ClientInfo info;
    info.id = id;
    info.name = name;
    info.dir = (dir / "clients" / id).string();
    auto c = std::make_shared<TestClient>(info);
    registry.add(c);
    return c;
  }
  // Tells the peer what its next screenshot should be, by way of the code under test. A failed
  // ASSERT leaves this helper alone; the calling test goes on.
  void set_shot(const Json& args) {
    ASSERT_TRUE(call_client_tool(registry, "tester1", "set_screenshot", args, seconds(10)));
  }

  // Declared first and therefore destroyed last: the registry and its clients are gone before the
  // server they talk to.
  varu::testing::McpPeer peer{"json", "tok"};
  varu::testing::TempDir dir;
  TestClientRegistry registry;
  std::shared_ptr<TestClient> client;
};

TEST_F(ClientTools, ScreenshotsAreStoredByTypeAndAnsweredAsReceived) {
  // The length is 2 bytes plus the 4 letters, given by hand so that the closing zero isn't
  // encoded.
  const std::string jpeg =
      base::base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\xff\xd8jpeg"), 6));
  struct Case {
    const char* mime;
    const char* file;
  };
  // The type is matched exactly: "IMAGE/JPEG" isn't "image/jpeg" and ends up as last.png, while
  // the answer keeps the spelling received.
  for (const Case& c : {Case{"image/jpeg", "last.jpg"}, Case{"IMAGE/JPEG", "last.png"}, Case{"image/webp", "last.webp"},
                        Case{"image/png", "last.png"}}) {
    set_shot({{"mimeType", c.mime}, {"data", jpeg}});
    // The key is found whatever its case, and the result carries the id as registered.
    auto shot = client_screenshot(registry, "TESTER1");
    ASSERT_TRUE(shot) << shot.error().to_string();
    EXPECT_EQ(shot->client_id, "tester1");
    EXPECT_EQ(shot->path, fs::path(client->dir()) / "screenshots" / c.file);
    EXPECT_EQ(shot->mime_type, c.mime);
    EXPECT_EQ(shot->data_url, fmt::format("data:{};base64,{}", c.mime, jpeg));
    EXPECT_GT(shot->t, 0u);
    EXPECT_EQ(core::read_whole_file(shot->path).value_or(""), "\xff\xd8jpeg");
    // The first 22 characters are the opening brace and the whole clientId pair with its comma,
    // which proves that this key comes first.
    EXPECT_EQ(screenshot_result_json(*shot).dump().substr(0, 22), "{\"clientId\":\"tester1\",");
  }

  // An answer with text but no image: the text becomes the error's detail.
  set_shot({{"none", true}});
  auto none = client_screenshot(registry, "tester1");
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_code(none.error()), "dev_client_no_image");
  EXPECT_EQ(core::error_detail(none.error()), "no window yet");
}

// The shapes the SDK's server refuses to send: data that isn't base64, a
// result that isn't an object.
TEST_F(ClientTools, UndecodableImagesAndOddResultsAreRefusedOrReadAsEmpty) {
  std::mutex lock;  // the answer is read on the server's thread
  Json answer;
  varu::testing::FakeMcp fake;  // after the answer: stopped before it goes
  auto answer_with = [&](Json next) {
    std::lock_guard l(lock);
    answer = std::move(next);
  };
  // Plays just enough of MCP for a session: it answers the handshake, accepts notifications, and
  // gives the current answer to any other request.
  fake.script([&](const varu::testing::McpExchange& x) {
    if (x.method() == "initialize")
      return varu::testing::FakeMcp::json_result(x.message["id"], {{"protocolVersion", "2025-06-18"}}, "s1");
    // A notification has no id to answer to, so it must be dealt with before the line that reads
    // one.
    if (x.is_notification()) return varu::testing::FakeMcp::accepted();
    std::lock_guard l(lock);
    return varu::testing::FakeMcp::json_result(x.message["id"], answer);
  });
  client->set_connection(std::make_shared<StewardSessions>(fake.url(), "tok", "client", core::shared_http_client()));
  // In turn: characters outside the alphabet, a line break after a valid group, and one padding
  // sign too many, which makes five characters where groups have four.
  for (const char* data : {"not base64!", "cG5n\n", "cG4=="}) {
    answer_with({{"content", {{{"type", "image"}, {"data", data}}}}});
    auto bad = client_screenshot(registry, "tester1");
    ASSERT_FALSE(bad) << data;
    EXPECT_NE(bad.error().to_string().find("client_screenshot"), std::string::npos) << bad.error().to_string();
  }
  // These images name no type, so they would have been stored as last.png; nothing may be written
  // when decoding fails.
  EXPECT_FALSE(fs::exists(fs::path(client->dir()) / "screenshots" / "last.png"));
  // A bare string passes through the call unchanged. The helpers then read it as no text, no error
  // and no image instead of failing on it.
  answer_with("a text, not an object");
  auto odd = call_client_tool(registry, "tester1", "echo", Json::object(), seconds(10));
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(tool_result_text(*odd), "");
  EXPECT_TRUE(check_tool_error(*odd));
  EXPECT_FALSE(tool_result_image(*odd));
}

TEST_F(ClientTools, OnlyAReadyClientIsReached) {
  auto starting = add("tester2", "Tester2");  // no Steward file yet
  auto r = call_client_tool(registry, "tester2", "echo", Json::object(), seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_client_not_ready");
  EXPECT_EQ(core::error_user_message(r.error()), "Tester2 is still starting: its Steward MCP isn't up yet.");

  client->set_error("Exited on its own (exit code 1).\nboom");
  // The client keeps its working connection, so the refusal below must come from its state.
  set_client_state(registry, *client, ClientState::Crashed);
  // The number of requests before the call; if it hasn't grown, the client was refused without
  // being asked.
  const auto before = peer.log().size();
  auto shot = client_screenshot(registry, "tester1");
  ASSERT_FALSE(shot);
  EXPECT_EQ(core::error_code(shot.error()), "dev_client_stopped");
  EXPECT_EQ(core::error_user_message(shot.error()), "Tester1 isn't running any more.");
  EXPECT_EQ(core::error_detail(shot.error()), "Exited on its own (exit code 1).\nboom");
  EXPECT_EQ(peer.log().size(), before) << "a stopped client got a request";
  EXPECT_EQ(core::error_code(client_tools(registry, "nobody").error()), "dev_unknown_client");
}

TEST_F(ClientTools, TheBenchListsItsBotsAndCallsThemInTheRunnersSession) {
  auto tools = client_tools(registry, "tester1");
  ASSERT_TRUE(tools) << tools.error().to_string();
  EXPECT_FALSE(tools->empty());
  // Clears the stamp that client_tools has just left, so the check below speaks for the bench
  // call.
  client->touch(0);
  auto own = bench_client_call(registry, "tester1", "echo", {{"text", "a"}}, seconds(10), std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_GT(client->last_use_ms(), 0u) << "a call stamps the client's last use";
  ASSERT_TRUE(bench_client_call(registry, "tester1", "echo", {{"text", "b"}}, seconds(10),
                                ClientCaller{"session-9", "agent-b"}));
  std::vector<std::string> names;
  for (const auto& [id, name] : peer.names()) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Three calls leave two names: the tool list and the call without a caller share the dev host's
  // session, and the agent has one under its own label.
  EXPECT_EQ(names, (std::vector<std::string>{"varu-dev: agent-b", "varu-launcher"}));

  auto crashed = add("bot2", "Bot2");
  crashed->set_error("Exited on its own (exit code 3).\n");
  set_client_state(registry, *crashed, ClientState::Crashed);
  // Left over from earlier, to show that the list drops it once the client is in game.
  client->set_error("an old error");
  client->add_sample(ServerStats{.t = 1, .cpu = 12.5, .rss_mb = 900});
  set_client_state(registry, *client, ClientState::InGame);
  const auto list = bench_client_list(registry);
  ASSERT_EQ(list.size(), 2u);
  // The client added last comes first, so the list isn't in the order of adding.
  EXPECT_EQ(list[0].id, "bot2");
  EXPECT_EQ(list[0].error, "Exited on its own (exit code 3).\n");
  EXPECT_FALSE(list[0].cpu);
  EXPECT_FALSE(list[0].rss_mb);
  EXPECT_EQ(list[1].state, ClientState::InGame);
  EXPECT_FALSE(list[1].error) << "an in-game client is listed without its old error";
  EXPECT_EQ(list[1].cpu, 12.5);
  EXPECT_EQ(list[1].rss_mb, 900u);
}

}  // namespace
}  // namespace varu::dev
