// Whole bot-test runs through the service, over the bench's own bot host:
// the bots are test clients in the manager's registry whose Steward is a
// scripted MCP endpoint on loopback, owned by the run's agent session.
#include "dev/bots/bot_test_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "core/util/fs.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/records/server_config.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = testing::timeouts;
using namespace std::chrono_literals;
using nlohmann::json;
using varu::testing::FakeMcp;

std::string code_of(const core::CoreError& e) { return core::error_code(e); }

// A dev home with the server "lobby", bots whose Steward answers every tool,
// and the `dev_test` statuses the manager published.
class ServiceBench {
 public:
  ServiceBench() {
    // The script answers the whole MCP exchange. The order of the checks matters: a notification
    // carries no id, so it is accepted before the later branches read one. A request other than a
    // tool call gets an empty result, and a tool call falls through to the text answers below.
    fake_.script([this](const varu::testing::McpExchange& x) {
      if (x.method() == "initialize")
        return FakeMcp::json_result(x.message["id"], {{"protocolVersion", "2025-06-18"}}, "s1");
      if (x.is_notification()) return FakeMcp::accepted();
      if (x.method() != "tools/call") return FakeMcp::json_result(x.message["id"], json::object());
      const std::string tool = x.message["params"].value("name", "");
      {
        // The lock is held just for the push. The answer is built without it, from `home_`, which
        // stays as it is after construction.
        std::lock_guard lock(mutex_);
        tools_.push_back(tool);
      }
      std::string text = "ok";
      // The figures travel as JSON inside a text block, so whoever reads them has to parse the
      // text.
      if (tool == "client_wander") text = R"({"distance": 12.5, "waypoints": 3})";
      // `exported_path` looks for the words "Written to " and takes the rest of that line as the
      // path, so this wording must stay in step with it. The path is the file the constructor
      // writes further down.
      if (tool == "packets_export") text = "Written to " + (home_ / "capture.pcap").string();
      return FakeMcp::json_result(x.message["id"], {{"content", {{{"type", "text"}, {"text", text}}}}});
    });
    DevServices services;
    // Set before the manager opens, so no status is missed. Events of other types are ignored. The
    // Running phase also fires `running_`, which lets a test act on a run in progress without
    // sleeping.
    services.events = [this](DevEvent event) {
      if (auto* test = std::get_if<TestEvent>(&event)) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(test->status);
        if (test->status.phase == TestPhase::Running) running_.signal();
      }
    };
    // The manager is held by a shared pointer because the contexts given to the service and the
    // tasks that stop clients share it with the bench.
    manager_ =
        std::shared_ptr<DevManager>(std::move(*DevManager::open(home_ / "dev", with_workspaces(std::move(services)))));
    ServerConfig lobby;
    // This id is the one that the scenario of `inline_request` names as its server.
    lobby.id = "lobby";
    lobby.name = "lobby";
    lobby.kind = ServerKind::Paper;
    lobby.version = "1.21.4";
    lobby.ports.game = 25565;
    manager_->register_server(new_registry_entry("lobby", home_ / "dev" / "servers" / "lobby", lobby, std::nullopt));
    // Put in place before a run can export, because collecting the packets opens this file and
    // copies it into the run's folder.
    EXPECT_TRUE(core::write_atomic(home_ / "capture.pcap", "capture"));
    // A client asked to stop stops: it has no process of its own.
    manager_->test_clients().set_listeners({.state = [this](const TestClient& client, ClientState state) {
      if (state != ClientState::Stopping) return;
      core::async::spawn_blocking([manager = manager_, id = client.id()] {
        if (auto c = manager->test_clients().find(id)) set_client_state(manager->test_clients(), *c, ClientState::Stopped);
      }).detach();
    }});
  }

  ~ServiceBench() {
    // The runs' tasks end before what they reach goes.
    for (const auto& run : tests_->runs()) run->cancel().cancel();
    // A test that leaves early on a failed ASSERT gets here too, perhaps with its run still going.
    // Canceling first is what keeps this wait short, even for a run of 600 seconds.
    EXPECT_TRUE(tests_->wait_tasks(core::async::Until::timeout(timeouts::process())));
  }

  BotTestContext context(std::shared_ptr<BotTests> tests = nullptr) {
    // Passing another `BotTests` changes just what is remembered in memory. The manager, and with
    // it the dev home on disk, stays the same, which is how a test plays a host that never ran the
    // test.
    if (!tests) tests = tests_;
    return {.manager = manager_, .tests = std::move(tests), .sessions = sessions_};
  }
  std::shared_ptr<McpSessionStore> sessions() const { return sessions_; }
  DevManager& manager() { return *manager_; }
  testing::Event& running() { return running_; }
  // The accessors return copies taken under the lock, so a test can walk them while a run still
  // adds entries.
  std::vector<std::string> tools() const {
    std::lock_guard lock(mutex_);
    return tools_;
  }
  std::vector<TestStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::optional<std::string>> owners() const {
    std::lock_guard lock(mutex_);
    return owners_;
  }

 private:
  // The spawn as the bench's host asks it: each name a client in game.
  core::Result<SpawnOutcome> spawn(DevManager& manager, const SpawnRequest& request) {
    SpawnOutcome out;
    for (const std::string& name : request.names) {
      ClientInfo info;
      // "Bot1" gets the id "bot1", which the tests expect as the bot's `client_id`.
      info.id = base::lower_ascii(name);
      info.name = name;
      // The client enters the registry already in game, as nothing is launched that could report
      // it later.
      info.state = ClientState::InGame;
      info.setup.target = request.target;
      info.dir = (home_ / "dev" / "clients" / info.id).string();
      info.owner = request.owner;
      info.launch_ms = 900;
      auto client = std::make_shared<TestClient>(info);
      manager.test_clients().add(client);
      // The clients have a `StewardSessions` each but share one endpoint, so the calls of both
      // bots end up in the same `tools_` list, which does not tell them apart.
      client->set_connection(std::make_shared<StewardSessions>(fake_.url(), "tok", "client", core::shared_http_client()));
      {
        std::lock_guard lock(mutex_);
        owners_.push_back(request.owner);
      }
      out.clients.push_back(info);
    }
    return out;
  }

  testing::TempDir home_;
  // Guards `tools_`, `statuses_` and `owners_`, which are filled from the endpoint's script, the
  // manager's event callback and the spawn.
  mutable std::mutex mutex_;
  std::vector<std::string> tools_;
  std::vector<TestStatus> statuses_;
  std::vector<std::optional<std::string>> owners_;
  testing::Event running_;
  std::shared_ptr<McpSessionStore> sessions_ = std::make_shared<McpSessionStore>();
  std::shared_ptr<DevManager> manager_;
  // The spawn function is handed in, so a run gets its bots from `spawn` above. It captures
  // `this`, one more reason why the destructor waits for the tasks. The short times keep a run
  // close to its own duration.
  std::shared_ptr<BotTests> tests_ = std::make_shared<BotTests>(
      RunTimes{.sample_period = 20ms, .after_end = 1000ms, .short_wait = timeouts::event()},
      [this](DevManager& m, const SpawnRequest& r) { return spawn(m, r); });
  FakeMcp fake_;  // last: stopped before what its script reads goes
};

// The request sets no server of its own, so the one in the scenario counts. The scenario gives no
// bot names either, so the two bots come out as Bot1 and Bot2, and its name "Smoke" shows up in
// the run's id as "-smoke".
TestRunRequest inline_request(std::uint64_t duration_s) {
  TestRunRequest r;
  r.scenario = nlohmann::ordered_json::parse(
      R"({"name": "Smoke", "server": "lobby", "bots": 2, "behaviors": [{"wander": {"radius": 8}}]})");
  r.duration_s = duration_s;
  return r;
}

std::chrono::seconds process_wait() {
  // The cast drops a fraction of a second, so the added second keeps the wait from falling below
  // the process timeout: 2500 ms would become 2 s, then 3 s.
  return std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()) + 1s;
}

TEST(BotTestService, ATwoBotRunPassesAndIsReadBackFromDisk) {
  testing::TempDir logs;
  // Declared before the bench, so it captures from before the manager opens until the bench has
  // waited for its runs.
  testing::LogCapture log(logs, "varu_dev::host::bot_test=info");
  ServiceBench b;
  auto started = start_bot_test(b.context(), inline_request(5));
  ASSERT_TRUE(started) << started.error().to_string();
  // The start answers while the bots are still being spawned, yet the status lists both of them
  // already.
  EXPECT_EQ(started->phase, TestPhase::Spawning);
  EXPECT_TRUE(started->id.ends_with("-smoke")) << started->id;
  ASSERT_EQ(started->bots.size(), 2u);

  // One run at a time.
  auto second = start_bot_test(b.context(), inline_request(5));
  ASSERT_FALSE(second);
  EXPECT_EQ(code_of(second.error()), "dev_test_busy");
  EXPECT_NE(core::error_user_message(second.error()).find(started->id + ", Smoke"), std::string::npos);

  // Waits for the run to end. The check of the phase then tells an ended run from a wait that ran
  // out.
  auto done = test_status(b.context(), started->id, process_wait());
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_EQ(done->phase, TestPhase::Done);
  EXPECT_EQ(done->verdict, Verdict::Passed) << done->summary.value_or("");
  EXPECT_EQ(done->bots[0].client_id, "bot1");
  EXPECT_EQ(done->bots[0].behavior_state, "passed");
  // The bench's state listener brings this about: it answers Stopping with Stopped.
  EXPECT_EQ(done->bots[1].state, "stopped");

  // The bots belonged to the run's agent, which ends with the run.
  for (const auto& owner : b.owners()) EXPECT_EQ(owner, "bot test " + started->id);
  // The session may close a little after the status says Done, so it is polled for. The registry
  // gets no such grace and must be empty by now.
  EXPECT_TRUE(testing::eventually([&] { return b.sessions()->size() == 0; }));
  EXPECT_TRUE(b.manager().test_clients().clients().empty());
  EXPECT_EQ(log.count("bot test started"), 1u);
  EXPECT_EQ(log.count("bot test ended: " + done->summary.value_or("?")), 1u) << log.text();

  // Checks that the tools were called, not how often or in what order, since two bots add to the
  // list side by side.
  const auto tools = b.tools();
  for (const std::string tool : {"packets_record", "client_wander", "packets_stats", "packets_export"})
    EXPECT_NE(std::find(tools.begin(), tools.end(), tool), tools.end()) << tool;
  const fs::path dir = b.manager().dev_home() / "tests" / started->id;
  EXPECT_TRUE(fs::exists(dir / "report.json"));
  // The name joins the player name and the extension of the exported file: Bot1 and capture.pcap
  // give Bot1.pcap.
  EXPECT_TRUE(fs::exists(dir / "packets" / "Bot1.pcap"));
  EXPECT_EQ(b.statuses().back().phase, TestPhase::Done);

  // A host that never ran it reads it back from its folder.
  const BotTestContext fresh = b.context(std::make_shared<BotTests>());
  auto stored = test_status(fresh, started->id, 0s);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->verdict, Verdict::Passed);
  EXPECT_EQ(stored->phase, TestPhase::Done);
  // Without an id the report is that of the latest run, here the only one.
  auto report = read_test_report(fresh, std::nullopt);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_TRUE(report->markdown.find("PASSED") != std::string::npos) << report->markdown;
  const auto runs = list_test_runs(fresh, 20);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, started->id);

  // Once it ended, the next run may start.
  auto next = start_bot_test(b.context(), inline_request(5));
  ASSERT_TRUE(next) << next.error().to_string();
  // Waited for so that this run ends by itself and not through the canceling in the bench's
  // destructor.
  EXPECT_TRUE(test_status(b.context(), next->id, process_wait()));
}

TEST(BotTestService, ACanceledRunEndsCanceledWithItsBotsStopped) {
  ServiceBench b;
  // The long duration makes sure that the run ends through the cancel and not because its time is
  // up.
  auto started = start_bot_test(b.context(), inline_request(600));
  ASSERT_TRUE(started) << started.error().to_string();
  // Canceling only once the run is Running means that its bots exist and have to be stopped.
  ASSERT_TRUE(b.running().wait(timeouts::process()));

  auto canceled = cancel_bot_test(b.context(), std::nullopt);
  ASSERT_TRUE(canceled) << canceled.error().to_string();
  // The cancel answers with the request noted, not with the run ended, so the end is awaited
  // separately below.
  EXPECT_TRUE(canceled->canceling);
  EXPECT_EQ(canceled->id, started->id);

  auto done = test_status(b.context(), std::nullopt, process_wait());
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_EQ(done->phase, TestPhase::Done);
  EXPECT_EQ(done->verdict, Verdict::Canceled);
  EXPECT_TRUE(done->canceling);
  EXPECT_TRUE(b.manager().test_clients().clients().empty());
  // A canceled run leaves a report as well, with its own verdict.
  auto report = read_test_report(b.context(), started->id);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->report.verdict, Verdict::Canceled);
  EXPECT_TRUE(report->markdown.find("CANCELED") != std::string::npos);

  // A finished run is no longer canceled; one given by id answers as it is.
  auto none = cancel_bot_test(b.context(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of(none.error()), "dev_test_none");
  auto again = cancel_bot_test(b.context(), started->id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->verdict, Verdict::Canceled);
}

TEST(BotTestService, AStartThatFailsLeavesNoRunAndNoSession) {
  ServiceBench b;
  TestRunRequest unknown_server = inline_request(5);
  // The server in the request wins over the one in the scenario: "lobby" is registered, yet the
  // start is refused.
  unknown_server.server = "nowhere";
  auto refused = start_bot_test(b.context(), unknown_server);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "dev_unknown_server");
  auto nothing = start_bot_test(b.context(), TestRunRequest{});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(core::error_user_message(nothing.error()),
            "Give a scenario: its file, its name (varu dev test list), or the scenario itself.");
  // Checked without polling: a failed start must have left nothing behind by the time it returns.
  EXPECT_TRUE(b.context().tests->runs().empty());
  EXPECT_EQ(b.sessions()->size(), 0u);
}

}  // namespace
}  // namespace varu::dev
