/*
 * Checks the server list from its plain functions up to the file and the watcher thread. The first
 * tests feed hand-made ServerInfo records to the state, action and rendering functions, with no
 * manager involved. The later ones use a ListBench, which supplies a manager, a list state and a
 * home directory, and compare computed entries, file contents or log lines. The watcher test runs
 * the real loop on a second thread and sees its work through the file alone. The last test covers
 * the order in which servers are started, which the list itself doesn't use.
 */
#include "dev/host/server_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "dev/host/server_list_test_support.h"
#include "dev/manager/resume.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using A = ServerAction;
using L = ListedState;

// The smallest record the functions accept here: no port, group, version or statistics. Tests add
// just the field they are about.
ServerInfo record(ServerState state, std::string location = "managed") {
  ServerInfo r;
  r.id = "s";
  r.name = "S";
  r.state = state;
  r.location = std::move(location);
  return r;
}

// Each row pairs a manager state with a pending action and a setup flag. The rows to watch are
// those where one action reads differently by state: Restart is stopping on a running server but
// starting on one that already starts.
TEST(ServerList, ListedStatesAndActions) {
  struct Case {
    ServerState state;
    std::optional<A> pending;
    bool preparing;
    L listed;
  };
  const Case cases[] = {
      {ServerState::Running, std::nullopt, false, L::Running},
      {ServerState::Running, A::Start, false, L::Running},
      {ServerState::Running, A::Restart, false, L::Stopping},
      {ServerState::Running, A::Rebuild, false, L::Stopping},
      {ServerState::Starting, A::Stop, false, L::Stopping},
      {ServerState::Starting, A::Restart, false, L::Starting},
      {ServerState::Stopping, A::Start, false, L::Stopping},
      {ServerState::Crashed, std::nullopt, true, L::Starting},
      {ServerState::Crashed, A::Stop, false, L::Crashed},
      {ServerState::Crashed, A::Rebuild, false, L::Starting},
      {ServerState::Stopped, A::Start, false, L::Starting},
      {ServerState::Unreachable, std::nullopt, false, L::Stopped},
      {ServerState::Unreachable, std::nullopt, true, L::Starting},
  };
  for (const auto& c : cases) {
    ServerInfo r = record(c.state);
    // The step's text is irrelevant to listed_state, which asks only whether a note is present.
    if (c.preparing) r.preparing = PreparingNote{.step = "setup"};
    // The state and action names are printed on failure, since the loop would otherwise not tell
    // which row broke.
    EXPECT_EQ(listed_state(r, c.pending), c.listed)
        << server_state_name(c.state) << " " << (c.pending ? server_action_name(*c.pending) : "-");
  }

  using V = std::vector<A>;
  // Vector equality checks the order as well, which is the order written to the file.
  EXPECT_EQ(server_list_actions(L::Running, true, false), (V{A::Restart, A::Stop}));
  EXPECT_EQ(server_list_actions(L::Running, true, true), (V{A::Restart, A::Stop, A::Rebuild}));
  EXPECT_EQ(server_list_actions(L::Crashed, true, true), (V{A::Start, A::Rebuild}));
  EXPECT_EQ(server_list_actions(L::Stopped, true, false), (V{A::Start}));
  EXPECT_EQ(server_list_actions(L::Starting, true, true), V{});
  // A server that can't be controlled offers nothing, even while running and with a rebuild step
  // declared.
  EXPECT_EQ(server_list_actions(L::Running, false, true), V{});

  // A crashed server whose setup step runs is starting, with no actions.
  ServerInfo prep = record(ServerState::Crashed);
  prep.preparing = PreparingNote{.step = "setup"};
  EXPECT_TRUE(server_list_entry(prep, std::nullopt, std::nullopt, true).actions.empty());

  EXPECT_EQ(parse_server_action("rebuild"), A::Rebuild);
  // The label "Start" is not the wire name "start"; parsing is exact.
  EXPECT_EQ(parse_server_action("Start"), std::nullopt);
}

TEST(ServerList, EntryDescriptionPlayersAndRendering) {
  ServerInfo r = record(ServerState::Running);
  r.kind = ServerKind::Velocity;
  // All three count as no version, so the description is the kind alone, without a trailing space.
  for (const char* v : {"unknown", "  ", ""}) {
    r.version = v;
    EXPECT_EQ(server_list_entry(r, std::nullopt, std::nullopt, false).description, "Velocity") << v;
  }
  r.version = " 3.4.0 ";
  r.stats = ServerStats{.players = 2, .max_players = 20};
  auto running = server_list_entry(r, std::nullopt, ServerListJoin{.address = "127.0.0.1:1"}, false);
  EXPECT_EQ(running.description, "Velocity 3.4.0");
  EXPECT_EQ(running.players, 2u);
  EXPECT_EQ(running.max_players, 20u);
  // A restart asked for: stopping, without actions or player counts.
  auto restarting = server_list_entry(r, A::Restart, std::nullopt, false);
  EXPECT_EQ(restarting.state, L::Stopping);
  EXPECT_TRUE(restarting.actions.empty());
  EXPECT_FALSE(restarting.players);

  // Has every optional field set, and players at 0 to show that a zero count is still written.
  // Together with the bare entry below it covers both sides of each optional key.
  ServerListEntry e{.id = "lobby", .name = "Lobby", .actions = {A::Restart, A::Stop}, .group = "net",
                    .description = "Paper 1.21.4", .join = ServerListJoin{.address = "127.0.0.1:25566",
                                                                          .then = "server lobby", .via = "proxy"},
                    .players = 0, .max_players = 20, .port = 25565, .state = L::Running};
  ServerListEntry bare{.id = "x", .name = "X", .description = "Vanilla", .state = L::Stopped};
  const ServerListRecord rec{.pid = 42, .updated_at = "2026-01-02T03:04:05Z",
                             .control = {"http://127.0.0.1:1/api/server-list/action", "ab"},
                             .servers = {e, bare}};
  // Compared as text, not as parsed JSON, because key order, indentation and the missing final
  // line feed are part of the result.
  EXPECT_EQ(render_server_list(rec), R"({
  "version": 1,
  "source": "Varu Launcher",
  "pid": 42,
  "updated_at": "2026-01-02T03:04:05Z",
  "control": {
    "url": "http://127.0.0.1:1/api/server-list/action",
    "token": "ab"
  },
  "servers": [
    {
      "id": "lobby",
      "name": "Lobby",
      "group": "net",
      "description": "Paper 1.21.4",
      "state": "running",
      "players": 0,
      "max_players": 20,
      "port": 25565,
      "join": {
        "address": "127.0.0.1:25566",
        "then": "server lobby",
        "via": "proxy"
      },
      "actions": [
        "restart",
        "stop"
      ]
    },
    {
      "id": "x",
      "name": "X",
      "description": "Vanilla",
      "state": "stopped",
      "actions": []
    }
  ]
})");
}

// One server for each way a join can turn out: external, backend without a proxy, backend with
// one, a proxy itself, no port, and a workspace server whose proxy is missing.
TEST(ServerList, ComputeJoinsActionsAndOrder) {
  ListBench b;
  // Debug level is needed, as the reason for a missing join is logged no higher. The capture
  // starts before the first compute, so the counts below cover the whole test.
  testing::LogCapture log(b.home, "varu_dev::host=debug");
  EXPECT_TRUE(b.compute().empty());

  // Stays in scope until the end of the test, so the external server's address has a listener
  // behind it whenever its status is asked for.
  LoopbackListener reachable;
  b.add(ListBench::external("ext", reachable.address()));
  // A backend whose proxy isn't registered, then one whose proxy is.
  ServerConfig lonely = ListBench::managed("lonely", 30001);
  lonely.network = NetworkLink{.id = "other", .role = NetworkRole::Backend, .name = "lonely"};
  b.add(lonely);
  ServerConfig lobby = ListBench::managed("lobby", 30002);
  // The name differs from the server id on purpose: the proxy command must say "server hub", not
  // "server lobby".
  lobby.network = NetworkLink{.id = "net", .role = NetworkRole::Backend, .name = "hub"};
  b.add(lobby);
  ServerConfig proxy = ListBench::managed("proxy", 30003, ServerKind::Velocity);
  proxy.version = "unknown";
  proxy.network = NetworkLink{.id = "net", .role = NetworkRole::Proxy, .name = "proxy"};
  b.add(proxy);
  b.add(ListBench::managed("noport", 0));
  // A workspace server behind a proxy its workspace doesn't serve, with a
  // rebuild action and a group.
  ServerConfig game = ListBench::managed("game", 30004);
  game.location = FolderLocation{.path = (b.home / "ws" / "game").string()};
  // This setting makes the server proxy-only. Its workspace serves no proxy, so resolving the join
  // fails and the debug line is written.
  b.home.write("ws/game/config/paper-global.yml", "proxies:\n  velocity:\n    enabled: true\n");
  b.add(game, WorkspaceLink{.workspace_id = "w", .server_id = "game", .group = "zeta"});
  auto manifest = std::make_shared<LoadedWorkspace>();
  manifest->id = "w";
  // Sets the manifest's rebuild step, the first of the two places has_rebuild_action looks at.
  manifest->manifest.rebuild = "./rebuild";
  b.manager->replace_workspaces({WorkspaceEntry{.root = b.home / "ws", .servers = {"game"}, .manifest = manifest}});

  const auto list = b.compute();
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  // "game" leads because it has a group; the rest have none and follow by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"game", "ext", "lobby", "lonely", "noport", "proxy"}));

  const auto* ext = b.find(list, "ext");
  EXPECT_EQ(ext->state, L::Running);
  EXPECT_TRUE(ext->actions.empty());
  EXPECT_EQ(ext->join, ServerListJoin{.address = reachable.address()});
  EXPECT_EQ(b.find(list, "lobby")->join,
            (ServerListJoin{.address = "127.0.0.1:30003", .then = "server hub", .via = "proxy"}));
  EXPECT_FALSE(b.find(list, "lonely")->join);
  EXPECT_EQ(b.find(list, "proxy")->description, "Velocity");
  // It has not been started, so starting is all it offers; the workspace rebuild doesn't reach it
  // as it has no link.
  EXPECT_EQ(b.find(list, "proxy")->actions, std::vector<A>{A::Start});
  const auto* noport = b.find(list, "noport");
  EXPECT_EQ(noport->port, 0);
  EXPECT_FALSE(noport->join);
  const auto* ws = b.find(list, "game");
  EXPECT_FALSE(ws->join);
  EXPECT_EQ(ws->actions, (std::vector<A>{A::Start, A::Rebuild}));
  EXPECT_EQ(log.count("server list: no join: game only lets players in through a Velocity proxy, and its "
                      "workspace has none. server=game"),
            1u);

  // The proxy-only flag is read once per run: a changed file counts only
  // after the run changes.
  b.home.write("ws/game/config/paper-global.yml", "proxies: {}\n");
  // The start time hasn't changed, so the cached flag still holds although the file no longer
  // enables Velocity. The join fails again, which brings the log count to two.
  b.compute();
  EXPECT_EQ(log.count("server list: no join"), 2u);
  {
    // The inner block gives the writer lock back before the next compute.
    auto writer = b.state->writer.lock(core::async::Until::forever());
    EXPECT_TRUE((*writer)->proxy_only.at("game").second);
  }
  b.manager->remove_server("game");
  b.compute();
  auto writer = b.state->writer.lock(core::async::Until::forever());
  // Removing the server drops its flag at the next compute, so the map follows the registered
  // servers.
  EXPECT_FALSE((*writer)->proxy_only.contains("game"));
}

TEST(ServerList, PublishWritesOnlyChangedText) {
  ListBench b;
  // Writes even with no servers: the last text is still empty and so differs from any rendered
  // list.
  refresh_server_list(*b.manager, *b.state);
  const std::string first = b.file();
  auto doc = nlohmann::json::parse(first);
  EXPECT_EQ(doc["servers"], nlohmann::json::array());
  EXPECT_EQ(doc["control"]["url"], "http://127.0.0.1:4000/api/server-list/action");
  // Two hex digits for each of the 32 units asked for when the state was created.
  EXPECT_EQ(doc["control"]["token"].get<std::string>().size(), 64u);
  EXPECT_EQ(doc["pid"], ::getpid());
  EXPECT_NE(first.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(b.state->file.c_str(), &st), 0);
  // The file carries the control token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The inode stands for the file's identity: an atomic write puts a new file in place, so an
  // unchanged number means that no write took place.
  const ino_t inode = st.st_ino;

  // The same content again: nothing written (a write would be a new file).
  std::this_thread::sleep_for(20ms);
  refresh_server_list(*b.manager, *b.state);
  ASSERT_EQ(::stat(b.state->file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(b.file(), first);

  b.add(ListBench::managed("a", 30010));
  refresh_server_list(*b.manager, *b.state);
  EXPECT_EQ(nlohmann::json::parse(b.file())["servers"][0]["id"], "a");

  // After the final write nothing changes the file any more.
  b.manager->remove_server("a");
  // No refresh runs between the removal and this call, so the empty list below proves that closing
  // does a compute and write of its own.
  close_server_list(*b.manager, *b.state);
  const std::string last = b.file();
  EXPECT_EQ(nlohmann::json::parse(last)["servers"], nlohmann::json::array());
  b.add(ListBench::managed("late", 30011));
  // Returns at the closed flag, so the server just added doesn't reach the file.
  refresh_server_list(*b.manager, *b.state);
  EXPECT_EQ(b.file(), last);
}

TEST(ServerList, WatcherFollowsPlayersNoticesAndEvents) {
  ListBench b;
  LoopbackListener reachable;
  auto ext = b.add(ListBench::external("ext", reachable.address()));
  // Guards the queue between this thread, which fills it, and the watcher, which empties it.
  std::mutex events_lock;
  WaitingEvents queued;
  core::async::CancelToken shutdown;
  // Forced refreshes only every 1000 ticks: what changes the file is the
  // player check, a notice or an event.
  std::thread watcher([&] {
    watch_server_list(*b.manager, *b.state, shutdown, [&] {
      std::lock_guard lock(events_lock);
      // Hands the queue over and leaves an empty one behind, so each event is reported once.
      return std::exchange(queued, WaitingEvents{});
    }, WatchTiming{.tick = 200ms, .refresh_every = 1000});
  });
  const auto wait_for = [&](auto pred) {
    return varu::testing::eventually([&] {
      // The text is empty until the watcher's first write, and parsing that would throw.
      const std::string text = b.file();
      return !text.empty() && pred(nlohmann::json::parse(text));
    });
  };
  // Tick 0 forces a refresh whatever refresh_every is, so the first list arrives without a notice
  // or event.
  EXPECT_TRUE(wait_for([](const nlohmann::json& d) { return d["servers"].size() == 1; }));

  // A player joins: the next tick sees it, with no event.
  ext->add_stats(ServerStats{.t = 1, .players = 1, .max_players = 20});
  // The key is absent before the first sample, hence the default of 0.
  EXPECT_TRUE(wait_for([](const nlohmann::json& d) { return d["servers"][0].value("players", 0) == 1; }));

  // A new server shows after a notice, or after a qualifying event.
  b.add(ListBench::managed("b", 30020));
  b.state->changed.notify();
  EXPECT_TRUE(wait_for([](const nlohmann::json& d) { return d["servers"].size() == 2; }));
  b.add(ListBench::managed("c", 30021));
  {
    std::lock_guard lock(events_lock);
    queued.names = {"dev_log", "dev_stats"};
  }
  // Spans two ticks of 200 ms, enough for the loop to take the queued events and pass them over.
  // Server "c" must still be missing, as nothing asked for a refresh.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(nlohmann::json::parse(b.file())["servers"].size(), 2u);
  {
    std::lock_guard lock(events_lock);
    queued.names = {"dev_servers_changed"};
  }
  EXPECT_TRUE(wait_for([](const nlohmann::json& d) { return d["servers"].size() == 3; }));

  const auto stopped_at = std::chrono::steady_clock::now();
  shutdown.cancel();
  // The thread refers to locals of this test and must end before they do. Destroying a joinable
  // std::thread would also terminate the process, so the checks above are EXPECT, which lets the
  // test run on to here.
  watcher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, varu::testing::timeouts::event())
      << "the watcher outlived the shutdown";
  EXPECT_TRUE(events_ask_refresh(WaitingEvents{.missed = true}));
}

TEST(ServerList, WaitingEventsOfTheHostChannel) {
  // Room for four events; the overflow below depends on this number.
  HostEventSender sender(4);
  // Subscribed before anything is sent, so both events of the first batch are there to be taken.
  auto take = waiting_events_of(sender.subscribe());
  EXPECT_TRUE(take().names.empty());
  for (const char* name : {"dev_log", "dev_server_state"}) sender.send(std::make_shared<HostEvent>(HostEvent{name}));
  const auto two = take();
  EXPECT_EQ(two.names, (std::vector<std::string>{"dev_log", "dev_server_state"}));
  EXPECT_FALSE(two.missed);
  EXPECT_TRUE(events_ask_refresh(two));
  // Six into a channel of four: two lost, which asks for a refresh too.
  for (int i = 0; i < 6; ++i) sender.send(std::make_shared<HostEvent>(HostEvent{"dev_stats"}));
  const auto lagged = take();
  EXPECT_TRUE(lagged.missed);
  // The loss is reported once and the four surviving events still follow, so the taking doesn't
  // stop at the lag.
  EXPECT_EQ(lagged.names.size(), 4u);
  EXPECT_TRUE(events_ask_refresh(lagged));
  EXPECT_FALSE(events_ask_refresh(WaitingEvents{.names = {"dev_stats"}}));
  sender.close();
  // A closed channel gives an empty result at once, so a watcher may go on calling after the
  // host's channel has ended.
  EXPECT_TRUE(take().names.empty());
}

TEST(ServerList, StartOrder) {
  ListBench b;
  // All share port 1, which does no harm as nothing is started here.
  const auto linked = [&](std::string id, std::string ws, std::string server, std::int32_t order,
                          std::vector<std::string> required) {
    b.add(ListBench::managed(id, 1), WorkspaceLink{.workspace_id = std::move(ws), .server_id = std::move(server),
                                                   .order = order, .required = std::move(required)});
  };
  // A proxy with a higher order after its backends; a required server before
  // the one that needs it whatever its order; a cycle ends.
  linked("proxy", "w", "proxy", 10, {});
  linked("lobby", "w", "lobby", 0, {"db"});
  linked("db", "w", "db", 5, {});
  linked("a", "w", "a", 1, {"b"});
  linked("b", "w", "b", 1, {"a"});
  b.add(ListBench::managed("plain", 1));
  // "lobby" has order 0 but needs "db", so "db" comes first despite its 5. "a" and "b" need each
  // other and each still appears once. "plain" has no link and "ghost" isn't registered; both go
  // to the end.
  EXPECT_EQ(order_servers_for_start(*b.manager, {"plain", "proxy", "ghost", "lobby", "b", "db", "a"}),
            (std::vector<std::string>{"db", "lobby", "b", "a", "proxy", "plain", "ghost"}));
  // Two workspaces with a server of the same id each: both are ordered, and
  // each requires only its own workspace's servers.
  linked("v:lobby", "v", "lobby", 0, {});
  linked("v:db", "v", "db", 7, {});
  // "lobby" pulls "db" forward from its own workspace, while "v:db" keeps its order of 7 and stays
  // last.
  EXPECT_EQ(order_servers_for_start(*b.manager, {"lobby", "v:lobby", "db", "v:db"}),
            (std::vector<std::string>{"v:lobby", "db", "lobby", "v:db"}));
}

}  // namespace
}  // namespace varu::dev
