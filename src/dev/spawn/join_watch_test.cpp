/*
 * Checks how a join is routed through a workspace's proxy, what reason a server's log gives for a
 * refusal, and whether a client that came through a proxy landed on its server. The route tests
 * build a workspace from a manifest and linked servers and compare the resolved address. The
 * landing tests write lines into a held server's log and let a fake MCP server stand in for the
 * client's Steward. Their watches have a limit of 0, so each takes a single look: a join line has
 * to be in the log before that look, and the order of the steps matters.
 */
#include "dev/spawn/join_watch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dev/clients/steward_sessions.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_log.h"
#include "dev/spawn/proxy_route.h"
#include "dev/spawn/spawn_test_support.h"
#include "tests/support/fake_mcp.h"

namespace varu::dev {
namespace {

using testing::FakeMcp;

// No landing watch lasts longer than one look.
constexpr JoinWaits kOneLook{.landing = std::chrono::milliseconds(0),
                             .landing_after_then = std::chrono::milliseconds(0)};

// Servers are linked to workspace "w" by id, and the manifest can be swapped without adding them
// again.
class JoinRoutes : public ::testing::Test {
 protected:
  SpawnBench s;
  // A workspace "w" whose manifest has `join`.
  void workspace(std::optional<JoinSpec> join) {
    auto w = std::make_shared<LoadedWorkspace>();
    w->id = "w";
    w->name = "W";
    w->folder = s.b.home / "w";
    w->manifest.join = std::move(join);
    // Replaces the whole list, so a second call in the same test puts a new manifest in place of
    // the old one.
    s.b.manager->replace_workspaces({WorkspaceEntry{.root = w->folder, .manifest = w}});
  }
  // With `external` the server is known by that address alone and `port` goes unused.
  std::shared_ptr<ServerEntry> member(std::string id, ServerKind kind, std::uint16_t port,
                                      std::optional<std::string> external = std::nullopt) {
    ServerConfig c = external ? ServersBench::external(id, *external) : ServersBench::managed(id, port, kind);
    // Needed for the external case, whose helper isn't given the kind.
    c.kind = kind;
    return s.b.add(c, WorkspaceLink{.workspace_id = "w", .server_id = id, .kind = kind});
  }
  // Supplies the placeholders: {id} becomes game1 and {group} becomes lobby.
  const WorkspaceLink game{.workspace_id = "w", .server_id = "game1", .group = "lobby"};
};

TEST_F(JoinRoutes, ChoosesTheProxyAndFillsHostAndThen) {
  member("game1", ServerKind::Paper, 25566);
  member("proxy", ServerKind::Velocity, 25577);
  struct Case {
    const char* name;
    std::optional<JoinSpec> join;
    JoinRoute expected;
  };
  // With no join entry the workspace's only Velocity server is taken. A host replaces just the
  // host part and keeps the port, so "{group}-entry" gives lobby-entry:25577. Values that are
  // blank count as not given, and `via` may name a server that isn't a proxy.
  const Case cases[] = {
      {"no join entry", std::nullopt, {.address = "127.0.0.1:25577", .via = "proxy"}},
      {"host and then filled",
       JoinSpec{.host = "{group}-entry", .then = "server {id}"},
       {.address = "lobby-entry:25577", .then = "server game1", .via = "proxy"}},
      {"blank after the fill", JoinSpec{.host = " ", .then = "   "}, {.address = "127.0.0.1:25577", .via = "proxy"}},
      {"via a Paper server", JoinSpec{.via = "game1"}, {.address = "127.0.0.1:25566", .via = "game1"}},
  };
  for (const auto& c : cases) {
    workspace(c.join);
    auto route = resolve_join_target(*s.b.manager, game, "game1", "Game 1");
    ASSERT_TRUE(route) << c.name << ": " << message_of(route.error());
    EXPECT_EQ(*route, c.expected) << c.name;
  }
}

TEST_F(JoinRoutes, PortOfARecordedAddress) {
  member("game1", ServerKind::Paper, 25566);
  // The address has colons of its own inside the brackets, so the port must be taken from after
  // them: 25577, joined to the manifest's host.
  auto proxy = member("proxy", ServerKind::Velocity, 0, "[::1]:25577");
  workspace(JoinSpec{.host = "play"});
  EXPECT_EQ(resolve_join_target(*s.b.manager, game, "game1", "Game 1")->address, "play:25577");
  ServerConfig c = proxy->config();
  // An address without a port falls back to 25565, Minecraft's default.
  c.location = ExternalLocation{.address = "127.0.0.1"};
  proxy->set_config(c);
  EXPECT_EQ(resolve_join_target(*s.b.manager, game, "game1", "Game 1")->address, "play:25565");
}

// The refusals build on one another in a single workspace: first no proxy, then two to choose
// from, then a `via` that names neither of them nor any other member.
TEST_F(JoinRoutes, Refusals) {
  member("game1", ServerKind::Paper, 25566);
  workspace(std::nullopt);
  auto none = resolve_join_target(*s.b.manager, game, "game1", "Game 1");
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of(none.error()), "dev_client_proxy");
  EXPECT_EQ(message_of(none.error()), "Game 1 only lets players in through a Velocity proxy, and its workspace has none.");

  // With two proxies and no `via` nothing is picked; the message lists both so that the developer
  // can choose.
  member("proxy-a", ServerKind::Velocity, 25577);
  member("proxy-b", ServerKind::Velocity, 25578);
  auto two = resolve_join_target(*s.b.manager, game, "game1", "Game 1");
  ASSERT_FALSE(two);
  EXPECT_EQ(message_of(two.error()),
            "Game 1 is behind a proxy: say which in varu-dev.yml (join: { via: … }): proxy-a, proxy-b.");

  workspace(JoinSpec{.via = "nowhere"});
  auto bad = resolve_join_target(*s.b.manager, game, "game1", "Game 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(code_of(bad.error()), "dev_client_proxy");
  EXPECT_EQ(message_of(bad.error()), "The workspace's join.via names \"nowhere\", which isn't one of its servers.");
}

TEST(JoinLines, ServerSideReason) {
  // Leaves `text` unset, so these answers take the path that reads the last line. In the first
  // case that skips "x".
  const auto lines = [](std::vector<std::string> texts) {
    ServerLogAnswer a;
    for (auto& t : texts) a.lines.push_back(ConsoleLine{.text = std::move(t)});
    return a;
  };
  struct Case {
    const char* name;
    ServerLogAnswer answer;
    std::optional<std::string> reason;
  };
  ServerLogAnswer text;
  // The other form of answer: the first line lacks the player's name and is passed over, and the
  // spaces after the reason are trimmed.
  text.text = "[10:00:00 INFO]: other\n[10:00:01 INFO]: Tester1 lost connection: Timed out  \n";
  const Case cases[] = {
      {"refusal after the address",
       lines({"x", "[10:00:00 INFO]: Disconnecting Tester1 (/127.0.0.1:5555): You are not whitelisted on this server!"}),
       "You are not whitelisted on this server!"},
      {"lost connection", std::move(text), "Timed out"},
      {"neither", lines({"  Tester1 left  "}), "Tester1 left"},
      {"no line", lines({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_side_reason(c.answer, "Tester1"), c.reason) << c.name;
}

// The backend is made from the bench, so it has to be declared after it. The check has no `then`;
// tests that need one copy it and add the command.
class Landing : public ::testing::Test {
 protected:
  SpawnBench s;
  std::shared_ptr<AttachedRun> backend = s.held(ServersBench::managed("game1", 25566));
  const JoinCheck check{.server_id = "game1", .target = "Game 1", .proxy = "proxy"};
};

TEST_F(Landing, JoinLineSinceTheClientsStartAndOnlyForItsName) {
  auto client = s.client("Bot_1", "game1", ClientState::InGame);
  struct Case {
    const char* line;
    const char* at;
    bool seen;
  };
  // The order matters: lines pile up in one log, so the one that counts comes last. Placed
  // earlier, it would make the later cases true as well.
  const Case cases[] = {
      {"[10:00:00 INFO]: Bot_10 joined the game", "2026-01-01T00:01:00Z", false},
      {"[10:00:00 INFO]: Bot_1 joined the game", "2026-01-01T00:00:10Z", false},  // before the client started
      {"[10:00:00 INFO]: Bot_1[/127.0.0.1:5555] logged in with entity id 7", "2026-01-01T00:01:00Z", true},
  };
  for (const auto& c : cases) {
    SpawnBench::say(*backend, c.line, c.at);
    EXPECT_EQ(watch_join_in_server_log(*s.b.manager, "game1", "Bot_1", client->fixed().started_at,
                                       std::chrono::milliseconds(0)),
              c.seen)
        << c.line;
  }
  // Passes on the join line the last case left behind.
  EXPECT_TRUE(check_backend_landing(*s.b.manager, *client, check, kOneLook));
}

TEST_F(Landing, WithoutThenTheProxySentItElsewhere) {
  auto client = s.client("Tester1", "game1", ClientState::InGame);
  auto landed = check_backend_landing(*s.b.manager, *client, check, kOneLook);
  ASSERT_FALSE(landed);
  EXPECT_EQ(code_of(landed.error()), "dev_client_elsewhere");
  EXPECT_EQ(message_of(landed.error()),
            "Tester1 got in through proxy but not onto Game 1: the proxy sent it elsewhere. Say how to move there in "
            "varu-dev.yml (join: { then: \"server {id}\" }).");
  // No command ran, so there is no tool output to attach.
  EXPECT_FALSE(core::error_detail(landed.error()));
}

TEST_F(Landing, ThenMovesThePlayer) {
  // The script runs on the fake's threads while the test reads the calls, hence the lock; the two
  // flags are atomic because the test flips them between calls.
  std::mutex heard;
  std::vector<nlohmann::json> calls;
  std::atomic<bool> tool_error = false;
  std::atomic<bool> arrives = true;
  FakeMcp mcp;  // after what its script reads: it stops before they go
  mcp.script([&](const testing::McpExchange& x) {
    if (x.method() == "initialize") return FakeMcp::json_result(x.message["id"], nlohmann::json::object(), "s1");
    // The handshake and notifications are answered before anything is recorded, so they don't add
    // to the count of calls.
    if (x.is_notification()) return FakeMcp::accepted();
    {
      std::lock_guard lock(heard);
      calls.push_back(x.message["params"]);
    }
    // Written before the reply goes out. The look after the command has a limit of 0, so a line
    // that came later than the reply could be missed.
    if (arrives && !tool_error) SpawnBench::say(*backend, "[10:00:00 INFO]: Tester1 joined the game");
    return FakeMcp::json_result(x.message["id"],
                                {{"content", {{{"type", "text"}, {"text", "Sent: /server game1"}}}},
                                 {"isError", tool_error.load()}});
  });
  auto client = s.client("Tester1", "game1", ClientState::InGame);
  JoinCheck moved = check;
  moved.then = "server game1";

  // Not yet reachable: the client's readiness error, unchanged.
  auto early = check_backend_landing(*s.b.manager, *client, moved, kOneLook);
  ASSERT_FALSE(early);
  EXPECT_EQ(code_of(early.error()), "dev_client_not_ready");

  client->set_connection(std::make_shared<StewardSessions>(mcp.url(), "t", "client", core::shared_http_client()));
  ASSERT_TRUE(check_backend_landing(*s.b.manager, *client, moved, kOneLook));
  {
    std::lock_guard lock(heard);
    // The first look found no join line, which is why the command was sent, and it was sent just
    // once. The earlier attempt failed before reaching the fake.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["name"], "client_run_command");
    EXPECT_EQ(calls[0]["arguments"], (nlohmann::json{{"command", "server game1"}, {"wait_ms", 1500}}));
  }

  // A new player is needed: the join line of Tester1 is in the log by now, and the first look
  // would find it and send no command.
  auto second = s.client("Tester2", "game1", ClientState::InGame);
  second->set_connection(client->connection());
  arrives = false;
  auto stayed = check_backend_landing(*s.b.manager, *second, moved, kOneLook);
  ASSERT_FALSE(stayed);
  // The 0 s is the shortened watch, taken from the waits the test passes in.
  EXPECT_EQ(message_of(stayed.error()), "Tester2 ran /server game1 but didn't reach Game 1 within 0 s.");
  EXPECT_EQ(detail_of(stayed.error()), "Sent: /server game1");

  // The reply carries the same text but is flagged as an error, so the result is "couldn't run"
  // rather than "didn't reach", with the text still kept as the detail.
  tool_error = true;
  auto refused = check_backend_landing(*s.b.manager, *second, moved, kOneLook);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "dev_client_elsewhere");
  EXPECT_EQ(message_of(refused.error()), "Tester2 couldn't run /server game1 to reach Game 1.");
  EXPECT_EQ(detail_of(refused.error()), "Sent: /server game1");
  // The fake's handler threads wrote `calls`: read it under the lock before
  // it goes out of scope.
  std::lock_guard lock(heard);
  // One call from Tester1 and two from Tester2: a refused command reaches the tool too.
  EXPECT_EQ(calls.size(), 3u);
}

// The client has a connection, so it gets past the readiness check and the failure comes from the
// call itself. That is reported as dev_client_elsewhere, unlike a client that isn't ready.
TEST_F(Landing, AThenCallThatFailsKeepsItsDetail) {
  auto client = s.client("Tester1", "game1", ClientState::InGame);
  // Nothing listens there.
  client->set_connection(
      std::make_shared<StewardSessions>("http://127.0.0.1:1/mcp", "t", "client", core::shared_http_client()));
  JoinCheck moved = check;
  moved.then = "server game1";
  auto failed = check_backend_landing(*s.b.manager, *client, moved, kOneLook);
  ASSERT_FALSE(failed);
  EXPECT_EQ(code_of(failed.error()), "dev_client_elsewhere");
  EXPECT_EQ(message_of(failed.error()), "Tester1 couldn't run /server game1 to reach Game 1.");
}

}  // namespace
}  // namespace varu::dev
