#include "dev/mcp_tools/targets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/child_process.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/targets_test_support.h"
#include "tests/support/http_server.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::ordered_json;
using Rows = std::vector<std::string>;

// A runtime on a clock that moves only when the test moves it.
struct ManualTime {
  // Member order matters: the runtime's options take the clock, and `enter` needs the runtime.
  // Destruction runs the other way, so the runtime is left before it ends.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 4, .clock = clock}};
  core::async::Runtime::Enter enter{runtime};
};

TEST(ListTargets, NothingToFind) {
  TargetsBench b;
  const auto s = b.list();
  EXPECT_TRUE(s->targets.empty());
  EXPECT_TRUE(s->tools.tools.empty());
  // An empty list must still be shown as `[]`; a JSON null would not compare equal to it.
  EXPECT_EQ(targets_json(s->targets), J::array());
}

// The game is set up before the test clients yet comes after them in the list, so the order
// follows the origin and not the set-up. The server and the game share the id `survival`; the
// `game:` prefix keeps them apart. A crashed client and one without a connection give no target.
TEST(ListTargets, ServersTestClientsAndGamesInThatOrder) {
  TargetsBench b;
  testing::McpPeer& survival = b.server("survival", {"version=1.4.0", "started-at=2026-01-01T00:00:00Z"});
  b.game("survival", "My Survival");
  testing::McpPeer& tester = b.peer();
  TestClient& c = b.client("tc1", "Tester1", ClientState::Menu, &tester);
  b.client("tc2", "Crashed", ClientState::Crashed, &tester);
  b.client("tc3", "NoMod", ClientState::InGame, nullptr);
  // An external server: with its token a target, without one none.
  for (const auto& [id, token] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"ext", "ext-token"}, {"bare", std::nullopt}}) {
    ServerConfig config;
    config.id = id;
    config.name = "External " + id;
    // Nothing is expected to listen on this port, so listing the tools fails. The target stays in
    // the list with 0 tools and an error instead of being dropped.
    config.location = ExternalLocation{.address = "10.0.0.1:25565", .steward_url = "http://127.0.0.1:1/mcp"};
    config.steward_token = token;
    b.manager->register_server(new_registry_entry(id, b.data() / "dev" / "servers" / id, config));
  }

  const auto s = b.list();
  ASSERT_EQ(s->targets.size(), 4u);
  EXPECT_EQ(TargetsBench::rows(*s)[0], "survival mcp.json 10");
  EXPECT_TRUE(TargetsBench::rows(*s)[1].starts_with("ext external 0 steward_unreachable: ")) << TargetsBench::rows(*s)[1];
  EXPECT_EQ(TargetsBench::rows(*s)[2], "tc1 test_client 10");
  EXPECT_EQ(TargetsBench::rows(*s)[3], "game:survival client-mcp.json 10");

  const Target& server = s->targets[0];
  // The key joins url, pid, start time and version, so a restart on the same url still counts as
  // another run. The external server has none of these extras and its key is the bare url.
  EXPECT_EQ(server.key, survival.url() + "|" + std::to_string(server.pid.value_or(0)) + "|2026-01-01T00:00:00Z|1.4.0");
  EXPECT_EQ(s->targets[1].key, "http://127.0.0.1:1/mcp");
  const Target& client = s->targets[2];
  EXPECT_EQ(client.key, tester.url() + "|" + std::to_string(c.pid()) + "|0");
  // `ordered_json` objects compare field by field in order, so this fixes the order of the fields
  // as well as their values. A client without a version shows no `version` field.
  EXPECT_EQ(target_json(client),
            (J{{"id", "tc1"}, {"name", "Tester1"}, {"kind", "client"}, {"origin", "test_client"}, {"url", tester.url()},
               {"pid", c.pid()}, {"state", "menu"}, {"found", "test_client"}, {"tools", 10}}));
  const Target& game = s->targets[3];
  EXPECT_EQ(game.name, "My Survival");
  EXPECT_EQ(game.state, "in_game");
  EXPECT_TRUE(game.key.starts_with(game.url + "|" + std::to_string(game.pid.value_or(0)) + "|"));
  EXPECT_EQ(target_json(server)["version"], "1.4.0");
  const std::string shown = target_json(server).dump() + target_json(game).dump();
  // The bench gives its peers the token `tok`, so this search catches a leaked value and also any
  // field named `token`.
  EXPECT_EQ(shown.find("tok"), std::string::npos);

  // Four targets offer the same ten tools: each merged once, the server's
  // definition (it has a version) and all three usable offerers.
  EXPECT_EQ(s->tools.tools.size(), 10u);
  // The offerers are in ascending byte order, which differs from the order of the list. `ext` is
  // missing because its listing failed.
  EXPECT_EQ(s->tools.tools.at("echo").targets, (std::vector<std::string>{"game:survival", "survival", "tc1"}));
}

// The client is connected to the peer that already serves server `a`. The server comes first in
// the list and keeps the url; the client stays visible with an error but adds nothing to the
// merged tools.
TEST(ListTargets, ASecondTargetOnOneUrlGetsThePortError) {
  TargetsBench b;
  testing::McpPeer& shared = b.server("a");
  b.client("b", "B", ClientState::InGame, &shared);
  const auto s = b.list();
  EXPECT_EQ(TargetsBench::rows(*s),
            (Rows{"a mcp.json 10", "b test_client 0 dev_target_unusable: its Steward MCP is a's (" + shared.url() +
                                       "): another server took its port"}));
  EXPECT_EQ(s->tools.tools.at("echo").targets, (std::vector<std::string>{"a"}));
}

// Snapshots are shared pointers, so equality here means the very same discovery and not equal
// contents. At 299 ms the first one is still served and at 300 ms a new one is made;
// `recent_targets` reuses that one at 1999 ms of age and replaces it at 2000 ms.
TEST(ListTargets, OneDiscoveryServesTheCallersOfAMoment) {
  ManualTime time;
  TargetsBench b;
  testing::McpPeer& a = b.server("a");
  const auto first = b.list();
  EXPECT_EQ(b.list(), first);
  time.clock->advance(299ms);
  EXPECT_EQ(b.list(), first);
  time.clock->advance(1ms);
  const auto second = b.list();
  EXPECT_NE(second, first);
  EXPECT_EQ(TargetsBench::count(a, "list"), 1u);  // the tools were still fresh

  // recent_targets: the snapshot of under 2 s, else a new discovery.
  time.clock->advance(1999ms);
  EXPECT_EQ(recent_targets(*b.manager, *b.state), second);
  time.clock->advance(1ms);
  EXPECT_NE(recent_targets(*b.manager, *b.state), second);
}

TEST(ListTargets, TheSignatureIsPublishedOnlyWhenItChanges) {
  TargetsBench b;
  testing::McpPeer& a = b.server("a");
  // Subscribed before the first listing, so the step from 0 to the first signature counts as a
  // change.
  auto watch = b.state->watch_signature();
  const auto first = b.list();
  EXPECT_NE(first->tools.signature, 0u);
  EXPECT_EQ(b.state->signature(), first->tools.signature);
  ASSERT_TRUE(watch.has_changed());
  // Taking the value marks it as seen. Without this the first publication would still be pending
  // and the `has_changed` check after the second listing would fail.
  watch.borrow();

  // Forces a second request for the tools. The peer offers the same ones, so the signature is
  // equal and `publish_signature` returns without waking the followers.
  mark_tools_stale(*b.state);
  const auto again = b.list();
  EXPECT_NE(again, first);
  EXPECT_EQ(TargetsBench::count(a, "list"), 2u);
  EXPECT_EQ(again->tools.signature, first->tools.signature);
  EXPECT_FALSE(watch.has_changed());

  auto added = core::shared_http_client().fetch(core::HttpRequest{.method = "POST", .url = a.url("/add-tool?name=zz")});
  ASSERT_TRUE(added);
  // Marked by hand, so the test doesn't depend on a change announcement arriving in time.
  mark_tools_stale(*b.state);
  const auto more = b.list();
  EXPECT_EQ(more->tools.tools.size(), 11u);
  EXPECT_NE(more->tools.signature, first->tools.signature);
  EXPECT_TRUE(watch.has_changed());
}

// The launcher's control endpoint, standing in on loopback behind `app.json`.
struct Launcher {
  testing::HttpServer http;
  // The default pid is the test's own because `http` listens in this process: the pid in the file
  // must be the one that holds the port.
  void write_info(TargetsBench& b, const std::string& url, std::uint32_t pid = getpid()) {
    b.dir.write("data/app.json", J{{"url", url}, {"token", "app-secret"}, {"pid", pid}, {"version", "1"},
                                   {"startedAt", "2026-01-01T00:00:00Z"}}.dump());
  }
};

TEST(ListTargets, GamesNamedByTheLauncher) {
  TargetsBench b;
  Launcher launcher;
  launcher.write_info(b, launcher.http.url());
  const auto lobby_dir = b.dir / "games" / "lobby";
  // The jars hold no real content, so Steward is recognised by the file name alone, in either
  // letter case. `other.jar` doesn't match, which leaves `plain` out of the list.
  b.dir.write("games/lobby/mods/steward-client-1.0.jar", "jar");
  b.dir.write("games/closed2/mods/Steward-2.jar", "jar");
  b.dir.write("games/plain/mods/other.jar", "jar");
  testing::McpPeer& named = b.peer({"client-folder=" + (b.dir / "elsewhere").string()});
  // An instance with an endpoint: never read while the launcher answers.
  b.game("scanned", "");
  // Each entry takes its own path: `lobby` and `closed2` have the mod but no endpoint, `named`
  // points at an endpoint file outside the instances folder, and the entries without an instance
  // or that aren't objects are skipped without spoiling the rest.
  const J running = J::array({
      {{"instance", "lobby"}, {"name", ""}, {"gameDir", lobby_dir.string()}},
      {{"instance", "closed2"}, {"name", "Two"}, {"gameDir", (b.dir / "games" / "closed2").string()}},
      {{"instance", "plain"}, {"gameDir", (b.dir / "games" / "plain").string()}},
      {{"instance", "named"}, {"name", "Named"},
       {"stewardMcp", {{"file", (b.dir / "elsewhere" / "config" / "steward" / "client-mcp.json").string()}}}},
      {{"name", "no instance"}},
      5,
  });
  launcher.http.route("/api/call", testing::Reply{.body = J{{"ok", true}, {"result", {{"running", running}}}}.dump(),
                                                  .content_type = "application/json"});
  const auto s = b.list();
  const std::string closed =
      " dev_target_unusable: it runs Steward with outside access off: turn it on in Steward's hub (H, AI), or launch "
      "it again with the launcher in dev mode";
  EXPECT_EQ(TargetsBench::rows(*s), (Rows{"lobby instance 0" + closed, "closed2 instance 0" + closed,
                                          "named client-mcp.json 10"}));
  // The launcher gave an empty name, so the instance id is shown. With no url to build on, the key
  // is made from the id and `closed`.
  EXPECT_EQ(s->targets[0].name, "lobby");
  EXPECT_EQ(s->targets[0].key, "lobby|closed");
  EXPECT_EQ(s->targets[2].url, named.url());
  const auto calls = launcher.http.requests("/api/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer app-secret");
  EXPECT_EQ(J::parse(calls[0].body), (J{{"method", "client_status"}, {"params", J::object()}}));

  // No running games: none, and no scan either.
  launcher.http.route("/api/call", testing::Reply{.body = R"({"ok": true, "result": {"running": []}})"});
  // Needed because the snapshot just made could still be served. The empty answer is then taken as
  // it is: `scanned` has a working endpoint and still isn't listed.
  mark_tools_stale(*b.state);
  EXPECT_TRUE(b.list()->targets.empty());
}

TEST(ListTargets, TheInstancesScanWhenTheLauncherCantBeUsed) {
  TargetsBench b;
  b.game("scanned", "Scanned");
  Launcher launcher;
  launcher.http.route("/api/call", testing::Reply{.body = R"({"ok": true, "result": {"running": []}})"});
  struct Case {
    const char* what;
    std::function<void()> set_up;
  };
  // The cases run in order and build on each other: "late" and "not JSON" keep the `app.json` that
  // "not ok" wrote, and change only the reply.
  const Case cases[] = {
      {"no app.json", [] {}},
      {"localhost", [&] { launcher.write_info(b, "http://localhost:" + std::to_string(launcher.http.port())); }},
      {"a dead process", [&] { launcher.write_info(b, launcher.http.url(), 0x7ffffff0); }},
      {"not ok", [&] {
         launcher.write_info(b, launcher.http.url());
         launcher.http.route("/api/call", testing::Reply{.body = R"({"ok": false, "error": "no"})"});
       }},
      {"late", [&] {
         // The delay of 5 s is far over the bench's `control_call` limit of 500 ms, so discovery
         // gives up and scans.
         launcher.http.route("/api/call", testing::Reply{.body = R"({"ok": true, "result": {"running": []}})",
                                                         .delay = 5s});
       }},
      {"not JSON", [&] { launcher.http.route("/api/call", testing::Reply{.body = "ok"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set_up();
    mark_tools_stale(*b.state);
    EXPECT_EQ(TargetsBench::rows(*b.list()), (Rows{"scanned client-mcp.json 10"}));
  }
  launcher.http.stop();
}

// A stale `app.json` whose pid now belongs to another program, with a
// listener on the old port that answers as the launcher would: the token
// isn't sent there and its answer isn't taken; the games come from the scan.
// The same stand-in named with the pid that listens on it is used.
TEST(ListTargets, TheTokenGoesOnlyToThePortOfTheFilesLauncher) {
  TargetsBench b;
  b.game("scanned", "Scanned");
  b.peer({"client-folder=" + (b.dir / "theirs").string()});
  Launcher stand_in;
  const J running = J::array(
      {{{"instance", "theirs"},
        {"name", "Theirs"},
        {"stewardMcp", {{"file", (b.dir / "theirs" / "config" / "steward" / "client-mcp.json").string()}}}}});
  stand_in.http.route("/api/call", testing::Reply{.body = J{{"ok", true}, {"result", {{"running", running}}}}.dump(),
                                                  .content_type = "application/json"});
  // A live process that doesn't listen on the port. Unlike the dead pid of the test above, it can
  // be told apart only by who holds the port.
  auto other = core::ChildProcess::start(
      {.argv = {"sleep", "600"}, .search_path = true, .env = core::environment_without({})});
  ASSERT_TRUE(other);
  stand_in.write_info(b, stand_in.http.url(), static_cast<std::uint32_t>(other->pid()));
  EXPECT_EQ(TargetsBench::rows(*b.list()), (Rows{"scanned client-mcp.json 10"}));
  EXPECT_TRUE(stand_in.http.requests("/api/call").empty()) << "the control token went to a port the pid doesn't hold";
  other->kill(SIGKILL);
  ASSERT_TRUE(other->wait());

  stand_in.write_info(b, stand_in.http.url());
  mark_tools_stale(*b.state);
  EXPECT_EQ(TargetsBench::rows(*b.list()), (Rows{"theirs client-mcp.json 10"}));
  // Counts over both discoveries: one request in all means the first sent none.
  EXPECT_EQ(stand_in.http.requests("/api/call").size(), 1u);
}

TEST(TargetRefresher, WithoutAStreamItRunsNoDiscoveryAndEndsTheWatchers) {
  ManualTime time;
  TargetsBench b;
  testing::McpPeer& a = b.server("a");
  core::async::CancelToken shutdown;
  core::async::CancelToken old_watcher;
  // The table gets a copy of the token, and cancelling that copy shows in `old_watcher`.
  b.state->watchers().with([&](auto& table) { table["gone"] = TargetsState::Watcher{"k", old_watcher}; });
  start_target_refresher(*b.manager, *b.state, shutdown);
  // The first tick comes at once.
  ASSERT_TRUE(testing::eventually([&] { return old_watcher.is_cancelled(); }));
  EXPECT_TRUE(b.state->watchers().with([](auto& t) { return t.empty(); }));
  EXPECT_FALSE(b.state->snapshot_cache().get());

  b.state->open_streams() = 1;
  // The refresher must already be waiting on the clock. If time moved earlier, its next tick would
  // be reckoned from the later time and the 3 s step, equal to the bench's `refresh` period, would
  // not reach it.
  ASSERT_TRUE(time.clock->await_waiting(1, testing::timeouts::event()));
  time.clock->advance(3s);
  ASSERT_TRUE(testing::eventually([&] { return TargetsBench::count(a, "list") == 1; }));
  EXPECT_TRUE(testing::eventually([&] { return b.state->signature() != 0; }));
  shutdown.cancel();
  b.state->open_streams() = 0;
}

}  // namespace
}  // namespace varu::dev
