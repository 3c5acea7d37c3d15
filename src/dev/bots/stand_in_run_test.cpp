// Bot tests against the stand-in game: a fake Paper server run by the bench
// (with RCON, so its TPS and MSPT answers reach the run's server samples)
// and stand-in game clients (FakeClient with its stand-in Steward client
// mod) started and followed as a spawn does it. A two-bot run passes with
// the server's figures in its report, a bot that leaves the server mid-run
// is recorded, and a canceled run ends canceled with its bots stopped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/ascii.h"
#include "dev/bots/bot_test_service.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/templates/template_services.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_java.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = testing::timeouts;

std::chrono::seconds process_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()) + std::chrono::seconds(1);
}

// The fake server running, and bot tests whose bots are stand-in clients
// launched straight from the fake game's jar.
class StandInBench {
 public:
  StandInBench() {
    std::ofstream(b_.files / "server.properties", std::ios::app) << "fake-game-port=true\n";
    started_ = b_.start(b_.plan(), process_seconds());
    address_ = fmt::format("127.0.0.1:{}", b_.entry->config().ports.game);
  }
  ~StandInBench() {
    // Whatever a failed test left running goes: its run first, which uses
    // the manager.
    for (const auto& run : tests_->runs()) run->cancel().cancel();
    EXPECT_TRUE(tests_->wait_tasks(core::async::Until::timeout(timeouts::process() * 3)));
    (void)stop_all_test_clients(b_.manager->test_clients(), stops_);
  }
  // Waits for a `dev_test` status that `pred` accepts.
  template <class P>
  bool wait_status(P pred) {
    return b_.events.wait(
        [&](const DevEvent& e) {
          const auto* t = std::get_if<TestEvent>(&e);
          return t != nullptr && pred(t->status);
        },
        std::chrono::duration_cast<std::chrono::seconds>(timeouts::process() * 2));
  }

  const core::Result<ServerInfo>& started() const { return started_; }
  // The dev home's control file of the stand-in clients.
  void control(const std::string& json_text) { std::ofstream(b_.home / "dev" / "fake-client-control.json") << json_text; }

  BotTestContext context() {
    // The manager lives as long as the bench; the context only borrows it.
    return {.manager = std::shared_ptr<DevManager>(std::shared_ptr<void>(), b_.manager.get()),
            .tests = tests_,
            .sessions = sessions_};
  }
  DevManager& manager() { return *b_.manager; }

  TestRunRequest request(std::uint64_t duration_s) const {
    TestRunRequest r;
    r.scenario = nlohmann::ordered_json{{"name", "Stand-in"},
                                        {"server", "paper"},
                                        {"bots", 2},
                                        {"behaviors", {{{"wander", {{"radius", 6}}}}}}};
    r.duration_s = duration_s;
    return r;
  }

 private:
  core::Result<SpawnOutcome> spawn(DevManager& manager, const SpawnRequest& request) {
    ClientLaunchPlan plan{.target = {.address = address_, .label = "Paper", .server_id = "paper"},
                          .minecraft = "1.20.4",
                          .dev_home = manager.dev_home()};
    plan.spawn.owner = request.owner;
    std::vector<std::shared_ptr<TestClient>> clients;
    std::vector<ClientFailure> failed;
    for (const std::string& name : request.names) {
      const fs::path folder = plan.dev_home / "clients" / base::lower_ascii(name);
      fs::create_directories(folder / "mods");
      std::ofstream(folder / "mods" / "steward-1.0+1.20.4.jar") << "jar";
      auto client = start_test_client(
          manager, plan, name,
          {.program = *testing::system_jdk_java(),
           .args = {"-Dsteward.lean=true", "-Dsteward.mcp.port=0", "-cp", testing::fake_game_jar()->string(),
                    testing::kFakeClientMainClass, "--username", name, "--version", "1.20.4",
                    "--quickPlayMultiplayer", address_}});
      if (client)
        clients.push_back(*client);
      else
        failed.push_back(client_failure(name, client.error()));
    }
    auto collected = VARU_TRY(collect_spawn_outcome(manager, clients, std::move(failed), process_seconds(),
                                                    std::nullopt, {}, stops_));
    return SpawnOutcome{.clients = std::move(collected.clients), .failed = std::move(collected.failed)};
  }

  Bench b_{true};  // with RCON: the sampler asks the server's figures
  core::Result<ServerInfo> started_ = core::fail(core::CoreError::cancelled());
  std::string address_;
  StopWaits stops_{.term = timeouts::process(), .kill = timeouts::process()};
  std::shared_ptr<McpSessionStore> sessions_ = std::make_shared<McpSessionStore>();
  std::shared_ptr<BotTests> tests_ = std::make_shared<BotTests>(
      RunTimes{.sample_period = std::chrono::milliseconds(200),
               .after_end = std::chrono::seconds(5),
               .short_wait = timeouts::process()},
      [this](DevManager& m, const SpawnRequest& r) { return spawn(m, r); });
};

#define SKIP_WITHOUT_STAND_INS()                                                              \
  if (!have_jdk() || !testing::fake_game_jar()) GTEST_SKIP() << "no JDK on this machine";   \
  if (!testing::stand_in_peers_installed()) GTEST_FAIL() << "the npm peers aren't installed: run scripts/setup"

TEST(StandInBotRun, TwoBotsWanderToAPassedReport) {
  SKIP_WITHOUT_STAND_INS();
  StandInBench b;
  ASSERT_TRUE(b.started()) << b.started().error().to_string();

  auto started = start_bot_test(b.context(), b.request(5));
  ASSERT_TRUE(started) << started.error().to_string();
  auto done = test_status(b.context(), started->id, process_seconds() * 3);
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_EQ(done->phase, TestPhase::Done);
  EXPECT_EQ(done->verdict, Verdict::Passed) << done->summary.value_or("") << " " << done->error.value_or("");

  auto stored = read_test_report(b.context(), started->id);
  ASSERT_TRUE(stored) << stored.error().to_string();
  const Report& r = stored->report;
  ASSERT_EQ(r.bots.size(), 2u);
  for (const BotReport& bot : r.bots) {
    EXPECT_EQ(bot.verdict, BotVerdict::Passed) << bot.name;
    ASSERT_TRUE(bot.outcome) << bot.name;
    EXPECT_TRUE(bot.outcome->ok) << bot.outcome->text;
    ASSERT_TRUE(bot.packets) << bot.name << " " << bot.packets_error.value_or("");
    ASSERT_TRUE(bot.recording) << bot.name;
    EXPECT_EQ(fs::path(*bot.recording).filename(), bot.name + ".txt");
    EXPECT_TRUE(fs::exists(*bot.recording));
  }
  // The server's figures, as the stand-in answers "tps" and "mspt".
  ASSERT_TRUE(r.server.tps) << "no TPS among " << r.server.points.size() << " server samples";
  EXPECT_DOUBLE_EQ(r.server.tps->max, 19.5);
  ASSERT_TRUE(r.server.mspt);
  EXPECT_DOUBLE_EQ(r.server.mspt->max, 3.2);
  EXPECT_NE(stored->markdown.find("PASSED"), std::string::npos);
  EXPECT_TRUE(b.manager().test_clients().clients().empty()) << "the bots were stopped";
}

TEST(StandInBotRun, ABotLeavingMidRunIsRecordedAndACanceledRunEndsCanceled) {
  SKIP_WITHOUT_STAND_INS();
  StandInBench b;
  ASSERT_TRUE(b.started()) << b.started().error().to_string();
  b.control(R"({"Bot2": {"leaveAfterMs": 3000}})");

  auto started = start_bot_test(b.context(), b.request(600));
  ASSERT_TRUE(started) << started.error().to_string();
  // Cancel once Bot2's leave was seen.
  ASSERT_TRUE(b.wait_status([](const TestStatus& s) { return s.disconnects == 1; }));
  auto canceled = cancel_bot_test(b.context(), std::nullopt);
  ASSERT_TRUE(canceled) << canceled.error().to_string();
  EXPECT_TRUE(canceled->canceling);

  auto done = test_status(b.context(), started->id, process_seconds() * 3);
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_EQ(done->phase, TestPhase::Done);
  EXPECT_EQ(done->verdict, Verdict::Canceled);
  EXPECT_EQ(done->bots[1].state, "disconnected");

  auto stored = read_test_report(b.context(), started->id);
  ASSERT_TRUE(stored) << stored.error().to_string();
  ASSERT_EQ(stored->report.bots[1].disconnects.size(), 1u);
  EXPECT_EQ(stored->report.bots[1].disconnects[0].state, "disconnected");
  EXPECT_EQ(stored->report.bots[1].verdict, BotVerdict::Disconnected);
  EXPECT_NE(stored->markdown.find("CANCELED"), std::string::npos);
  EXPECT_TRUE(testing::eventually([&] { return b.manager().test_clients().clients().empty(); },
                                  timeouts::process()));
}

}  // namespace
}  // namespace varu::dev
