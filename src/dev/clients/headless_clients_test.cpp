#include "dev/clients/headless_clients.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "dev/clients/test_client_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_client_process.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

TEST(TestClients, IdleLeanClientsAreThoseUnusedLongerThanTheThreshold) {
  TestClientRegistry registry;
  const std::uint64_t now = 10'000'000, threshold = 60'000;
  registry.add(test_client("d-idle", ClientState::InGame, true, now - threshold - 1));
  registry.add(test_client("a-idle", ClientState::Menu, true, now - threshold - 500));
  registry.add(test_client("b-at-threshold", ClientState::InGame, true, now - threshold));
  registry.add(test_client("c-full", ClientState::InGame, false, 0));
  registry.add(test_client("e-stopped", ClientState::Stopped, true, 0));
  registry.add(test_client("f-crashed", ClientState::Crashed, true, 0));
  registry.add(test_client("g-future", ClientState::InGame, true, now + 5));
  EXPECT_EQ(idle_lean_client_ids(registry, now, threshold), (std::vector<std::string>{"a-idle", "d-idle"}));
  EXPECT_TRUE(idle_lean_client_ids(registry, now, UINT64_MAX).empty());
}

TEST(TestClients, StoppingAnUnknownClientNamesIt) {
  TestClientRegistry registry;
  auto r = stop_test_clients(registry, {"bot-1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_unknown_client");
  EXPECT_EQ(core::error_user_message(r.error()), "There's no test client \"bot-1\": dev_status lists them.");
  EXPECT_TRUE(stop_all_test_clients(registry).empty());
}

// What the registry announced, in order.
struct Heard {
  std::mutex lock;
  std::vector<std::pair<std::string, ClientState>> states;
  std::vector<std::vector<std::string>> changes;  // the remaining ids
  void listen(TestClientRegistry& registry) {
    registry.set_listeners({
        .state =
            [this](const TestClient& c, ClientState s) {
              std::lock_guard l(lock);
              states.emplace_back(c.id(), s);
            },
        .changed =
            [this](std::vector<ClientInfo> clients) {
              std::lock_guard l(lock);
              std::vector<std::string> ids;
              for (const auto& c : clients) ids.push_back(c.id);
              changes.push_back(ids);
            },
    });
  }
};

TEST(TestClients, SetClientStateAnnouncesRealChangesAndTurnsStatesToStoppingOnceAStopIsAsked) {
  TestClientRegistry registry;
  Heard heard;
  heard.listen(registry);
  auto c = test_client("c1", ClientState::Launching);
  registry.add(c);
  auto rx = c->watch_state();
  EXPECT_TRUE(set_client_state(registry, *c, ClientState::Menu));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(set_client_state(registry, *c, ClientState::Menu));  // no change: nothing announced
  c->mark_stop_requested();
  struct Case {
    ClientState given, kept;
  };
  for (const Case& k : {Case{ClientState::InGame, ClientState::Stopping}, Case{ClientState::Joining, ClientState::Stopping},
                        Case{ClientState::Crashed, ClientState::Crashed}, Case{ClientState::Menu, ClientState::Stopping},
                        Case{ClientState::Stopped, ClientState::Stopped}}) {
    set_client_state(registry, *c, k.given);
    EXPECT_EQ(c->state(), k.kept) << client_state_name(k.given);
  }
  using P = std::pair<std::string, ClientState>;
  EXPECT_EQ(heard.states, (std::vector<P>{{"c1", ClientState::Menu},
                                          {"c1", ClientState::Stopping},
                                          {"c1", ClientState::Crashed},
                                          {"c1", ClientState::Stopping},
                                          {"c1", ClientState::Stopped}}));
  EXPECT_TRUE(c->record_launch_ms(1200));
  EXPECT_FALSE(c->record_launch_ms(5000));  // the first join time stays
  EXPECT_EQ(c->info().launch_ms, 1200u);
}

TEST(TestClients, AStopSendsSigtermAndRemovesTheClientOnceItEnds) {
  testing::TempDir dir;
  dir.write("c1/client.json", "{}");
  TestClientRegistry registry;
  Heard heard;
  heard.listen(registry);
  testing::TestClientProcess proc(registry, "bot-a1", "Alice", dir / "c1", "exec sleep 30");
  testing::TestClientProcess other(registry, "bot-b2", "Bob", dir / "c2", "exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // Found by its player name, trimmed and ignoring case. The stop ends with
  // the client, long before its limit for SIGTERM.
  ASSERT_TRUE(
      stop_test_client(registry, "  aLICE ", {.term = std::chrono::minutes(10), .kill = std::chrono::seconds(5)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the stop waited out its limit";
  const int status = proc.wait_end();
  other.wait_end(std::chrono::milliseconds(50));  // the other client stays up
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(registry.find("bot-a1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c1/client.json"));
  EXPECT_FALSE(other.ended());
  {
    std::lock_guard l(heard.lock);
    using P = std::pair<std::string, ClientState>;
    EXPECT_EQ(heard.states, (std::vector<P>{{"bot-a1", ClientState::Stopping}, {"bot-a1", ClientState::Stopped}}));
    EXPECT_EQ(heard.changes, (std::vector<std::vector<std::string>>{{"bot-b2"}}));
  }
  // By id, in any case.
  ASSERT_TRUE(stop_test_clients(registry, {" BOT-B2"}));
  EXPECT_EQ(WTERMSIG(other.wait_end()), SIGTERM);
  EXPECT_TRUE(registry.clients().empty());
}

TEST(TestClients, AClientThatAlreadyStoppedIsOnlyRemoved) {
  testing::TempDir dir;
  TestClientRegistry registry;
  testing::TestClientProcess proc(registry, "bot-a1", "Alice", dir / "c1", "exec sleep 30", ClientState::Stopped);
  ASSERT_TRUE(stop_test_client(registry, "bot-a1"));
  EXPECT_FALSE(registry.find("bot-a1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(proc.ended());  // no signal was sent
}

// On the test clock: the stop gives SIGTERM its 20 s, then kills the
// client and answers without waiting out the kill's own limit.
TEST(TestClients, AClientIgnoringSigtermIsKilledAfterTheWait) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "warn");
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  TestClientRegistry registry;
  const auto ready = dir / "ready";
  testing::TestClientProcess proc(registry, "bot-a1", "Alice", dir / "c1",
                                  "trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 0.1; done");
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready); }, testing::timeouts::process()));
  const auto start = clock->read();
  std::promise<core::Status> answer;
  std::thread stop([&] {
    core::async::Runtime::Enter enter(rt);
    answer.set_value(stop_test_client(registry, "bot-a1"));
  });
  auto answered = answer.get_future();
  ASSERT_TRUE(clock->await_deadline(start + std::chrono::seconds(20), testing::timeouts::event()))
      << "the stop doesn't wait 20 s for SIGTERM";
  EXPECT_EQ(proc.client()->state(), ClientState::Stopping);
  EXPECT_FALSE(proc.ended()) << "SIGTERM is ignored";
  EXPECT_EQ(log.count("killing it"), 0u) << log.text();
  clock->advance_to(start + std::chrono::seconds(20));
  ASSERT_EQ(answered.wait_for(testing::timeouts::process()), std::future_status::ready) << "the kill wasn't waited on";
  stop.join();
  EXPECT_TRUE(answered.get());
  const int status = proc.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(registry.find("bot-a1"));
  EXPECT_EQ(log.count("test client didn't stop in 20s: killing it"), 1u) << log.text();
  EXPECT_EQ(log.count("client=bot-a1"), 1u) << log.text();
}

TEST(TestClients, StopAllStopsEveryClientInIdOrder) {
  testing::TempDir dir;
  TestClientRegistry registry;
  testing::TestClientProcess b(registry, "b", "Bob", dir / "b", "exec sleep 30");
  testing::TestClientProcess a(registry, "a", "Ann", dir / "a", "exec sleep 30", ClientState::Crashed);
  EXPECT_EQ(stop_all_test_clients(registry), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(WTERMSIG(b.wait_end()), SIGTERM);
  EXPECT_TRUE(registry.clients().empty());
}

TEST(TestClients, LookupTrimsAndIgnoresCaseButNotInnerSpaces) {
  TestClientRegistry registry;
  ClientInfo info;
  info.id = "tester1";
  info.name = "Tester1";
  registry.add(std::make_shared<TestClient>(info));
  ClientInfo other;
  other.id = "bot-7";
  other.name = "Seven";
  registry.add(std::make_shared<TestClient>(other));
  struct Case {
    const char* key;
    const char* found;  // nullptr: unknown
  };
  for (const Case& c : {Case{" Tester1 ", "tester1"}, Case{"TESTER1", "tester1"}, Case{"\tseven", "bot-7"},
                        Case{"BOT-7", "bot-7"}, Case{"Tester 1", nullptr}, Case{"", nullptr}}) {
    auto r = find_test_client(registry, c.key);
    if (c.found) {
      ASSERT_TRUE(r) << c.key;
      EXPECT_EQ((*r)->id(), c.found);
    } else {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(core::error_code(r.error()), "dev_unknown_client");
      EXPECT_EQ(core::error_user_message(r.error()),
                fmt::format("There's no test client \"{}\": dev_status lists them.", c.key));
    }
  }
}

TEST(TestClients, TheStatusOfAnEndedClientHasNoPidAndNoSample) {
  ClientInfo info;
  info.id = "c1";
  info.pid = 4242;
  auto c = std::make_shared<TestClient>(info);
  c->add_sample(ServerStats{.t = 5, .rss_mb = 100});
  TestClientRegistry registry;
  EXPECT_EQ(c->info().pid, 4242u);
  EXPECT_TRUE(c->info().stats);
  set_client_state(registry, *c, ClientState::Crashed);
  c->set_error("Exited on its own (exit code 1).\n");
  const ClientInfo ended = c->info();
  EXPECT_FALSE(ended.pid);
  EXPECT_FALSE(ended.stats);
  EXPECT_EQ(ended.error, "Exited on its own (exit code 1).\n");
  for (std::uint64_t t = 1; t <= kClientSamples + 5; ++t) c->add_sample(ServerStats{.t = t});
  const auto all = c->samples_since(0);
  ASSERT_EQ(all.size(), kClientSamples);
  EXPECT_EQ(all.front().t, 6u) << "the oldest went first";
  EXPECT_EQ(c->samples_since(kClientSamples + 3).size(), 2u);
}

TEST(TestClients, AStopNeverSignalsInitAndLeavesANewerClientOfTheSameIdAlone) {
  testing::TempDir dir;
  TestClientRegistry registry;
  Heard heard;
  heard.listen(registry);
  ClientInfo info;
  info.id = "c1";
  info.name = "C1";
  info.dir = (dir / "c1").string();
  info.pid = 1;  // a record naming init: nothing may be sent to its group
  auto first = std::make_shared<TestClient>(info);
  registry.add(first);
  dir.write("c1/client.json", "{}");
  // While the stop waits, a newer client takes the id.
  auto newer = std::make_shared<TestClient>(ClientInfo{.id = "c1", .name = "C1", .dir = info.dir});
  std::thread swap([&] {
    auto rx = first->watch_state();
    (void)rx.wait_for([](ClientState s) { return s == ClientState::Stopping; }, core::async::Until::forever());
    registry.add(newer);
  });
  ASSERT_TRUE(
      stop_test_client(registry, "c1", {.term = std::chrono::milliseconds(50), .kill = std::chrono::milliseconds(50)}));
  swap.join();
  EXPECT_EQ(registry.find("c1"), newer);
  EXPECT_TRUE(std::filesystem::exists(dir / "c1/client.json")) << "the newer client's record stays";
  std::lock_guard l(heard.lock);
  EXPECT_EQ(heard.changes, (std::vector<std::vector<std::string>>{{"c1"}})) << "the list is announced all the same";
}

TEST(TestClients, StopAllAndAnOwnersStopRunAtOnce) {
  testing::TempDir dir;
  TestClientRegistry registry;
  const StopWaits waits{.term = std::chrono::seconds(2), .kill = std::chrono::seconds(5)};
  const std::string ignore_term = "trap '' TERM; while :; do sleep 0.1; done";
  testing::TestClientProcess a(registry, "a", "Ann", dir / "a", ignore_term, ClientState::InGame, false, "agent-a");
  testing::TestClientProcess b(registry, "b", "Bob", dir / "b", ignore_term, ClientState::InGame, false, "agent-a");
  testing::TestClientProcess c(registry, "c", "Cat", dir / "c", "exec sleep 30", ClientState::InGame, false);
  // Both of agent-a's clients wait out their SIGTERM limit side by side:
  // one after another, the first would have ended before the second stops.
  OwnerStop stopped;
  std::thread stop([&] { stopped = stop_owner_clients(registry, std::string("agent-a"), waits); });
  EXPECT_TRUE(testing::eventually(
      [&] { return a.client()->state() == ClientState::Stopping && b.client()->state() == ClientState::Stopping; },
      testing::timeouts::process()))
      << "the stops ran one after another";
  stop.join();
  EXPECT_EQ(stopped.stopped, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stopped.others, 1u);
  EXPECT_FALSE(c.ended());
  const OwnerStop none = stop_owner_clients(registry, std::nullopt, waits);
  EXPECT_EQ(none.stopped, (std::vector<std::string>{"c"}));
  EXPECT_EQ(none.others, 0u);
}

}  // namespace
}  // namespace varu::dev
