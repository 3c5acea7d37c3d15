/*
 * Pins what dev_event_name makes of a DevEvent, a HostEvent of name, JSON text and optional key,
 * and how the sinks put it on a channel. A table of cases runs through one loop, and a second test
 * covers escaping. The later tests send through a sink and read with recv; a receiver has to
 * subscribe before the send, since the channel keeps nothing for later subscribers. The test of
 * held output runs on a manual clock that the test itself advances. Payloads are compared as text,
 * so field order and left-out fields are part of the check.
 */
#include "dev/host/dev_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

// One row of the table: the event goes in, and name, data and key must come out exactly. The label
// is there for the failure message.
struct Case {
  const char* what;
  DevEvent event;
  const char* name;
  const char* data;
  // No key and an empty key are different results: the server state with an empty id expects "",
  // while the changed registry expects nullopt.
  std::optional<std::string> key;
};

// The doubles check number formatting: 2.0 must stay "2.0" rather than "2", and 0.1 must not gain
// digits, while the whole-number fields such as 512 carry no decimal point.
ServerStats full_sample() {
  return {.t = 7, .cpu = 2.0, .rss_mb = 512, .threads = 40, .tps = 19.5, .mspt = 0.1, .players = 1, .max_players = 20};
}

// A server the registry knows but the host didn't start.
ServerInfo outside_server() {
  // Fields not set here still appear in the expected JSON with their defaults, such as kind
  // "paper", state "stopped", ports.game 0 and memoryMb 0. A changed default therefore fails this
  // case too.
  ServerInfo s{{.id = "x", .name = "X"}};
  s.location = "external";
  s.address = "h:1";
  s.outside = true;
  return s;
}

// The least a client shows: the pid, server id, launch time, MCP address, stats, error and owner
// stay unset, and the expected JSON has no field for them. A plain false is not left out:
// loadsPacks is written though it isn't set here.
ClientInfo lean_client() {
  return {.id = "c1",
          .name = "Bot1",
          .state = ClientState::InGame,
          .setup = {.target = "127.0.0.1:25565",
                    .minecraft = "1.21.1",
                    .lean = true,
                    .fps = 30,
                    .width = 854,
                    .height = 480,
                    .heap_mb = 1024},
          .dir = "/d/c1",
          .sandbox = Sandbox::Nice,
          .started_at = "2026-01-01T00:00:00Z"};
}

// Returns the table by value, with the larger events built first. Expected texts are raw literals,
// in which \n is a backslash and an n, just as JSON writes it. Where a replacement character is
// expected, its bytes EF BF BD stand in an ordinary literal between two raw ones, because a raw
// literal would not turn \x escapes into bytes.
std::vector<Case> cases() {
  // With fresh set, the group ends in "fresh":true. The group inside the full deploy leaves it
  // unset and the field is gone, while its zero count and sequence numbers are still written.
  ExceptionGroup group{.key = "t|f",
                       .title = "t",
                       .frame = "f",
                       .count = 2,
                       .first_seq = 3,
                       .last_seq = 9,
                       .last_t = 11,
                       .sample = {"a"},
                       .fresh = true};
  // A copy of the least client, so the two entries of the same event differ just by the fields
  // filled in below.
  ClientInfo full = lean_client();
  // The place in the JSON is fixed by the renderer, not by this order of assignment: serverId
  // comes out between target and minecraft, and pid before dir.
  full.setup.server_id = "lobby";
  full.pid = 42;
  full.launch_ms = 900;
  full.mcp_url = "http://127.0.0.1:1/mcp";
  // Only the time is given, so the nested stats must render as {"t":1}, with no zeros for the
  // figures that weren't measured.
  full.stats = ServerStats{.t = 1};
  full.error = "e";
  full.owner = "agent";
  // Three kinds of figure are told apart in the stats row: cpu holds a NaN and becomes null, since
  // JSON has no NaN; players holds 0 and is written as 0; the unset rest is absent. A reader can
  // thus tell "none" from "not measured".
  return {
      {"state with everything", ServerStateEvent{"paper", "running", 12, 3400, std::nullopt, 2}, "dev_server_state",
       R"({"serverId":"paper","state":"running","pid":12,"startupMs":3400,"run":2})", "paper"},
      {"state without a run, empty id", ServerStateEvent{"", "stopped", std::nullopt, std::nullopt, -1, std::nullopt},
       "dev_server_state", R"({"serverId":"","state":"stopped","exitCode":-1})", ""},
      {"log lines: plain, levelled, styled, stderr",
       LogEvent{"s",
                {{.seq = 1, .t = 5, .text = "plain"},
                 {.seq = 2,
                  .t = 6,
                  .text = "w",
                  .segments = std::vector<Segment>{{.text = "w"}, {.text = "x", .color = "#ff0000", .bold = true}},
                  .err = true,
                  .level = LogLevel::Warn}}},
       "dev_log",
       R"({"serverId":"s","lines":[{"seq":1,"t":5,"text":"plain"},{"seq":2,"t":6,"level":"warn","text":"w","segments":[{"text":"w"},{"text":"x","color":"#ff0000","bold":true}],"err":true}]})",
       "s"},
      {"stats: a cpu that isn't finite is null, unmeasured figures are left out",
       StatsEvent{"s", {.t = 1, .cpu = std::numeric_limits<double>::quiet_NaN(), .players = 0}}, "dev_stats",
       R"({"serverId":"s","sample":{"t":1,"cpu":null,"players":0}})", "s"},
      {"exception group", ExceptionEvent{"s", group}, "dev_exception",
       R"({"serverId":"s","group":{"key":"t|f","title":"t","frame":"f","count":2,"firstSeq":3,"lastSeq":9,"lastT":11,"sample":["a"],"fresh":true}})",
       "s"},
      {"deploy, least", DeployEvent{.server_id = "s", .project_id = "p", .trigger = "watch", .ms = 5, .at = "now"},
       "dev_deploy",
       R"({"serverId":"s","projectId":"p","outcome":"copied","trigger":"watch","problems":[],"exceptions":[],"ms":5,"at":"now"})",
       "s"},
      {"deploy, full",
       DeployEvent{.server_id = "s",
                   .project_id = "p",
                   .outcome = DeployOutcome::RestartNeeded,
                   .trigger = "manual",
                   .jar = "a.jar",
                   .plugin = PluginInfo{.name = "A", .main = "a.Main", .descriptor = DescriptorKind::Bukkit},
                   .replaced = "old.jar",
                   .build = BuildStep{.ok = false, .exit_code = 1, .ms = 3, .output_tail = {"FAIL"}},
                   .reload_output = "r",
                   .note = "n",
                   .problems = {"boom"},
                   .exceptions = {ExceptionGroup{.key = "k", .title = "k"}},
                   .ms = 9,
                   .at = "now"},
       "dev_deploy",
       R"({"serverId":"s","projectId":"p","outcome":"restart_needed","trigger":"manual","jar":"a.jar","plugin":{"name":"A","main":"a.Main","descriptor":"bukkit"},"replaced":"old.jar","build":{"ok":false,"exitCode":1,"ms":3,"outputTail":["FAIL"]},"reloadOutput":"r","note":"n","problems":["boom"],"exceptions":[{"key":"k","title":"k","count":0,"firstSeq":0,"lastSeq":0,"lastT":0,"sample":[]}],"ms":9,"at":"now"})",
       "s"},
      {"empty registry", ServersChangedEvent{}, "dev_servers_changed", "[]", std::nullopt},
      {"a server outside the host",
       ServersChangedEvent{{outside_server()}},
       "dev_servers_changed",
       R"([{"id":"x","name":"X","kind":"paper","version":"","location":"external","address":"h:1","ports":{"game":0},"state":"stopped","attached":false,"steward":false,"memoryMb":0,"projects":[],"exceptions":0,"outside":true,"snapshots":false}])",
       std::nullopt},
      {"mcp call", McpCallEvent{.tool = "server_log", .server_id = "s", .ok = true, .ms = 4, .t = 99}, "dev_mcp_call",
       R"({"tool":"server_log","serverId":"s","ok":true,"ms":4,"t":99})", std::nullopt},
      {"client state", ClientStateEvent{.client_id = "c", .state = ClientState::InGame, .pid = 5}, "dev_client_state",
       R"({"clientId":"c","state":"in_game","pid":5})", std::nullopt},
      {"client stats", ClientStatsEvent{"c", full_sample()}, "dev_client_stats",
       R"({"clientId":"c","sample":{"t":7,"cpu":2.0,"rssMb":512,"threads":40,"tps":19.5,"mspt":0.1,"players":1,"maxPlayers":20}})",
       std::nullopt},
      {"no test clients", ClientsChangedEvent{}, "dev_clients_changed", "[]", std::nullopt},
      {"test clients, least and full", ClientsChangedEvent{{lean_client(), full}}, "dev_clients_changed",
       R"([{"id":"c1","name":"Bot1","state":"in_game","target":"127.0.0.1:25565","minecraft":"1.21.1","lean":true,"fps":30,"width":854,"height":480,"heapMb":1024,"loadsPacks":false,"dir":"/d/c1","sandbox":"nice","startedAt":"2026-01-01T00:00:00Z"},)"
       R"({"id":"c1","name":"Bot1","state":"in_game","target":"127.0.0.1:25565","serverId":"lobby","minecraft":"1.21.1","lean":true,"fps":30,"width":854,"height":480,"heapMb":1024,"loadsPacks":false,"pid":42,"dir":"/d/c1","sandbox":"nice","startedAt":"2026-01-01T00:00:00Z","launchMs":900,"mcpUrl":"http://127.0.0.1:1/mcp","stats":{"t":1},"error":"e","owner":"agent"}])",
       std::nullopt},
      {"action start", ActionEvent{.run_id = "r", .workspace = "w", .action = "build"}, "dev_action",
       R"({"runId":"r","workspace":"w","action":"build","phase":"start"})", std::nullopt},
      {"action output", ActionEvent{"r", "w", "build", ActionPhase::Output, {"one", "two"}, std::nullopt},
       "dev_action", R"({"runId":"r","workspace":"w","action":"build","phase":"output","lines":["one","two"]})",
       std::nullopt},
      {"action output to escape",
       ActionEvent{"r", "w", "build", ActionPhase::Output, {"say \"hi\"\t\\", "", "bad \xff byte"}, std::nullopt},
       "dev_action",
       R"({"runId":"r","workspace":"w","action":"build","phase":"output","lines":["say \"hi\"\t\\","","bad )"
       "\xEF\xBF\xBD"
       R"( byte"]})",
       std::nullopt},
      // Each line is checked on its own: "é" split over two lines is two
      // bad lines, and a line feed inside a line is escaped.
      {"action output split inside a character",
       ActionEvent{"r", "w", "build", ActionPhase::Output, {"a\xC3", "\xA9", "two\nparts"}, std::nullopt},
       "dev_action",
       R"({"runId":"r","workspace":"w","action":"build","phase":"output","lines":["a)"
       "\xEF\xBF\xBD"
       R"(",")"
       "\xEF\xBF\xBD"
       R"(","two\nparts"]})",
       std::nullopt},
      {"action end",
       ActionEvent{"r", "w", "build", ActionPhase::End, {},
                   ActionResult{"w", "build", {"make"}, std::nullopt, false, true, 8, {"x"}, 1}},
       "dev_action",
       R"({"runId":"r","workspace":"w","action":"build","phase":"end","result":{"workspace":"w","action":"build","argv":["make"],"ok":false,"timedOut":true,"ms":8,"output":["x"],"lines":1}})",
       std::nullopt},
      {"deploy run waiting for its turn",
       ActionEvent{.run_id = "r",
                   .action = "deploy",
                   .phase = ActionPhase::Output,
                   .deploy_of = ActionDeployOf{.server_id = "s", .project_id = "p", .trigger = "manual"},
                   .waits_for = DeployTurnHolder{.run_id = "watch-1", .project_id = "p", .trigger = "watch"}},
       "dev_action",
       R"({"runId":"r","workspace":"","action":"deploy","phase":"output","serverId":"s","projectId":"p","trigger":"manual",)"
       R"("waitsFor":{"runId":"watch-1","projectId":"p","trigger":"watch"}})",
       std::nullopt},
      {"no workspaces", WorkspacesChangedEvent{nlohmann::ordered_json::array()}, "dev_workspaces_changed", "[]",
       std::nullopt},
      {"bot test",
       TestEvent{{.id = "t1",
                  .scenario = "walk",
                  .server = "s",
                  .phase = TestPhase::Running,
                  .started_at = "then",
                  .started_ms = 1,
                  .ends_ms = 9,
                  .duration_s = 60,
                  .bots = {{.name = "b", .behavior = "walk", .state = "in_game", .behavior_state = "ok"}},
                  .verdict = Verdict::Canceled,
                  .canceling = true,
                  .dir = "/t"}},
       "dev_test",
       R"({"id":"t1","scenario":"walk","server":"s","phase":"running","startedAt":"then","startedMs":1,"endsMs":9,"durationS":60,"bots":[{"name":"b","behavior":"walk","state":"in_game","behaviorState":"ok"}],"disconnects":0,"verdict":"canceled","canceling":true,"dir":"/t"})",
       std::nullopt},
      {"share",
       ShareEvent{{.workspace = "w",
                   .state = ShareState::Ready,
                   .relay = "relay:1",
                   .code = "ABC",
                   .links = {{.label = "lobby", .prefix = "l"}},
                   .players = 2}},
       "dev_share",
       R"({"workspace":"w","state":"ready","relay":"relay:1","code":"ABC","links":[{"label":"lobby","prefix":"l"}],"players":2,"guests":0})",
       std::nullopt},
  };
}

TEST(DevEvents, EveryKindRendersItsNamePayloadAndKey) {
  // The loop's range keeps the returned vector alive, so binding to its elements by reference is
  // fine.
  for (auto& c : cases()) {
    // The checks below don't stop the loop, so one run can report several rows; the trace tells
    // which row a failure belongs to.
    SCOPED_TRACE(c.what);
    const HostEvent e = dev_event_name(c.event);
    EXPECT_EQ(e.name, c.name);
    // Compared as text, not as parsed JSON: a swapped field, an added space or an extra null fails
    // even where a parser would see the same object.
    EXPECT_EQ(e.data, c.data);
    EXPECT_EQ(e.key, c.key);
  }
}

TEST(DevEvents, TextIsEscapedOnlyWhereJsonNeedsIt) {
  // Holds the characters with a short escape in JSON, two control characters without one, and two
  // characters outside ASCII. The space after \x1f ends that hex escape.
  const std::string text = "q\"b\\ \b\t\n\f\r\x01\x1f é→";
  const HostEvent e = dev_event_name(LogEvent{"s", {{.seq = 0, .t = 0, .text = text}}});
  EXPECT_EQ(e.data, R"({"serverId":"s","lines":[{"seq":0,"t":0,"text":"q\"b\\ \b\t\n\f\r\u0001\u001f é→"}]})");
  // Bytes that aren't UTF-8 are replaced, not a reason to lose the batch.
  const HostEvent bad = dev_event_name(LogEvent{"s", {{.seq = 0, .t = 0, .text = "a\xff"}}});
  // The single bad byte gives one U+FFFD, and the "a" before it is kept.
  EXPECT_EQ(bad.data, R"({"serverId":"s","lines":[{"seq":0,"t":0,"text":"a�"}]})");
}

TEST(DevEvents, TheSinkRendersOnceAndSharesWithEverySubscriber) {
  HostEventSender channel(kHostEventCapacity);
  DevEventSink sink = dev_event_sink(channel);
  // Sent before anyone subscribes, so it must not turn up below: the first event that either
  // receiver gets is dev_stats.
  sink(McpCallEvent{.tool = "nobody_listens"});  // rendered, then dropped
  auto a = channel.subscribe();
  auto b = channel.subscribe();
  sink(StatsEvent{"s", {.t = 3}});
  auto got_a = a.recv(core::async::Until::timeout(1s));
  auto got_b = b.recv(core::async::Until::timeout(1s));
  ASSERT_TRUE(got_a && got_b);
  const auto& ea = std::get<SharedHostEvent>(*got_a);
  // Compares the pointers, not the contents: both receivers must hold the same object, which two
  // separate renderings of equal text would not pass.
  EXPECT_EQ(ea.get(), std::get<SharedHostEvent>(*got_b).get());
  EXPECT_EQ(*ea, (HostEvent{"dev_stats", R"({"serverId":"s","sample":{"t":3}})", "s"}));
}

TEST(DevEvents, OutputWaitsForTheStreamsAndGoesOnPastAStalledOne) {
  namespace async = core::async;
  // Given to the runtime that runs the sends, so the hold's one second passes when the test
  // advances the clock and not in real time.
  auto clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 1, .clock = clock}};
  HostEventSender channel(kHostEventCapacity);
  // With a limit of one byte, a single unread line is enough to make the next one wait. The first
  // still goes through although "one" is three bytes long, because nothing is held yet.
  DevEventSink sink = dev_event_sink(channel, std::nullopt, OutputHold{.bytes = 1, .wait = 1s});
  auto reader = channel.subscribe();
  // Runs the sink on another thread, because it may block: called directly, it would stop the test
  // thread, the one that has to read or advance the clock to release it.
  auto send = [&](std::string line) {
    return rt.spawn_blocking([&sink, line] {
      sink(ActionEvent{.run_id = "r", .workspace = "w", .action = "a", .phase = ActionPhase::Output, .lines = {line}});
    });
  };
  // The received event is a temporary that ends with the return, so a read both takes it off the
  // queue and lets it go.
  auto read = [&] { return reader.recv(async::Until::timeout(testing::timeouts::event())).has_value(); };
  const auto bound = async::Until::timeout(testing::timeouts::event());

  // Nothing held: the first goes at once; the second waits until the
  // stream has written the first and let it go.
  ASSERT_TRUE(send("one").join(bound));
  auto second = send("two");
  // Returns once a waiter sits on the clock, which shows that the second send is really held.
  // Without it, the count of one below could pass merely because that send hadn't started.
  ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event()));
  EXPECT_EQ(reader.pending(), 1u);
  ASSERT_TRUE(read());
  // The clock hasn't moved, so it was the read that released this send, not the end of its wait.
  ASSERT_TRUE(second.join(bound));

  // A wait that runs out sends all the same, and then nothing waits for the
  // stalled stream ...
  auto third = send("three");
  // "two" is still unread, so this send waits. It has to be waiting before the clock moves: a wait
  // begun after the advance would count its second from the new time and not run out.
  ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event()));
  clock->advance(1s);
  ASSERT_TRUE(third.join(bound));
  // No advance before this join: with the stream marked as stalled, the send returns though unread
  // output is still held.
  ASSERT_TRUE(send("four").join(bound));
  // "two", "three" and "four": the wait that ran out delayed its line but didn't drop it.
  EXPECT_EQ(reader.pending(), 3u);

  // ... until it has caught up.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(read());
  // The three reads emptied the queue, so this one goes at once, as the first did.
  ASSERT_TRUE(send("five").join(bound));
  auto sixth = send("six");
  // "five" is unread and the sixth send waits again, so catching up has ended the stalled state;
  // had it lasted, nothing would be waiting here.
  ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event()));
  ASSERT_TRUE(read());
  ASSERT_TRUE(sixth.join(bound));
  ASSERT_TRUE(read());
}

// Covers the second channel that dev_event_sink can take, the kind the host's server list watcher
// subscribes to: each event arrives there too, with its data empty.
TEST(DevEvents, NoticesCarryNamesAndKeysWithoutPayloads) {
  HostEventSender channel(kHostEventCapacity);
  HostEventSender notices(kHostEventCapacity);
  DevEventSink sink = dev_event_sink(channel, notices);
  auto full = channel.subscribe();
  auto names = notices.subscribe();
  sink(StatsEvent{"s", {.t = 3}});
  // The second event has no key, so the loop below checks that a notice carries over a missing key
  // as well as a present one.
  sink(ActionEvent{.run_id = "r", .workspace = "w", .action = "a", .phase = ActionPhase::Output, .lines = {"x"}});
  const std::vector<HostEvent> want_full = {
      {"dev_stats", R"({"serverId":"s","sample":{"t":3}})", "s"},
      {"dev_action", R"({"runId":"r","workspace":"w","action":"a","phase":"output","lines":["x"]})", std::nullopt}};
  const std::vector<HostEvent> want_names = {{"dev_stats", "", "s"}, {"dev_action", "", std::nullopt}};
  // Both channels are read in step, so they must also deliver the two events in the order they
  // were sent.
  for (std::size_t i = 0; i < 2; ++i) {
    auto a = full.recv(core::async::Until::timeout(1s));
    auto b = names.recv(core::async::Until::timeout(1s));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*std::get<SharedHostEvent>(*a), want_full[i]);
    EXPECT_EQ(*std::get<SharedHostEvent>(*b), want_names[i]);
  }
}

TEST(DevEvents, TaskRecordsTravelAsTaskEventsWithoutAKey) {
  HostEventSender channel(kHostEventCapacity);
  auto rx = channel.subscribe();
  // Task records go onto the same kind of channel as the dev events, so one subscription can carry
  // both.
  core::TaskSink sink = task_event_sink(channel);
  sink(core::TaskRecord{.id = 3, .kind = "dev_server_create", .title = {.code = "t"}, .done = 1, .started_at = "s"});
  auto got = rx.recv(core::async::Until::timeout(1s));
  ASSERT_TRUE(got);
  // The numeric id 3 travels as the string "3". State "running" and unit "items" come from
  // defaults, and no total is written because none was set.
  EXPECT_EQ(*std::get<SharedHostEvent>(*got),
            (HostEvent{"task",
                       R"({"id":"3","kind":"dev_server_create","title":{"code":"t"},"state":"running","progress":{"done":1,"unit":"items"},"startedAt":"s"})",
                       std::nullopt}));
}

}  // namespace
}  // namespace varu::dev
