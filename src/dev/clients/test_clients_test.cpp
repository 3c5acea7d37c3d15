/*
 * Checks which clients count as idle, how state changes are announced, and how a stop ends a
 * client and removes it from the registry. The idle and state tests use bare records; the stop
 * tests mostly register real shell processes and read their wait status to see which signal ended
 * them. Listeners collect the announcements, so their order can be compared as well as the final
 * state.
 */
#include "dev/clients/test_clients.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/command_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_client_process.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

std::shared_ptr<TestClient> client(std::string id, bool lean, ClientState state, std::uint64_t last_use) {
  ClientInfo info;
  info.id = std::move(id);
  info.lean = lean;
  info.state = state;
  auto c = std::make_shared<TestClient>(info);
  c->touch(last_use);
  return c;
}

TEST(TestClients, IdleLeanClientsAreThoseUnusedLongerThanTheThreshold) {
  TestClientRegistry registry;
  const std::uint64_t now = 10'000'000, threshold = 60'000;
  // Added before "a-idle", so the expected order shows that the answer is sorted by id. Its last
  // use is 9939999, which makes it idle for 60001 ms, one more than the threshold.
  registry.add(client("d-idle", true, ClientState::InGame, now - threshold - 1));
  registry.add(client("a-idle", true, ClientState::Menu, now - threshold - 500));
  registry.add(client("b-at-threshold", true, ClientState::InGame, now - threshold));
  // Idle for the longest time, yet left out because it isn't lean.
  registry.add(client("c-full", false, ClientState::InGame, 0));
  registry.add(client("e-stopped", true, ClientState::Stopped, 0));
  registry.add(client("f-crashed", true, ClientState::Crashed, 0));
  // Last used 5 ms after `now`: a plain unsigned subtraction would wrap and list it as idle.
  registry.add(client("g-future", true, ClientState::InGame, now + 5));
  EXPECT_EQ(idle_lean_client_ids(registry, now, threshold), (std::vector<std::string>{"a-idle", "d-idle"}));
  // No idle time can exceed the largest 64-bit value, so this threshold turns the check off.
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
  // Guards both lists: the listeners append under it, whichever thread calls them.
  std::mutex lock;
  std::vector<std::pair<std::string, ClientState>> states;
  std::vector<std::vector<std::string>> changes;  // the remaining ids
  void listen(TestClientRegistry& registry) {
    // The listeners hold `this`, so this object has to outlive each announcement.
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
  auto c = client("c1", false, ClientState::Launching, 0);
  registry.add(c);
  // Watching starts before the first change, so that the move from Launching to Menu shows up as
  // one.
  auto rx = c->watch_state();
  EXPECT_TRUE(set_client_state(registry, *c, ClientState::Menu));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(set_client_state(registry, *c, ClientState::Menu));  // no change: nothing announced
  c->mark_stop_requested();
  struct Case {
    ClientState given, kept;
  };
  // The cases run in order on one client, each starting from the state the last one left. After
  // the stop request only Crashed and Stopped are kept as given, and even a crashed client goes
  // back to Stopping when it is given Menu.
  for (const Case& k : {Case{ClientState::InGame, ClientState::Stopping}, Case{ClientState::Joining, ClientState::Stopping},
                        Case{ClientState::Crashed, ClientState::Crashed}, Case{ClientState::Menu, ClientState::Stopping},
                        Case{ClientState::Stopped, ClientState::Stopped}}) {
    set_client_state(registry, *c, k.given);
    EXPECT_EQ(c->state(), k.kept) << client_state_name(k.given);
  }
  using P = std::pair<std::string, ClientState>;
  // Six changes were given since Menu was first set, counting its repeat, but only four are
  // announced: the second Menu changes nothing, and Joining turns into the Stopping that already
  // holds.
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
  // Written so that its removal can be checked after the stop.
  dir.write("c1/client.json", "{}");
  TestClientRegistry registry;
  Heard heard;
  heard.listen(registry);
  // `exec` puts sleep in the shell's place, so the signal reaches the process whose end is
  // awaited, with no shell in between.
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
  // A bounded wait: it gives a stray signal 50 ms to show its effect before `ended()` is checked
  // below.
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
    // Holds the removal alone: registering the two clients announced no change, although the
    // listeners were set before.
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
  // Registered as Stopped while its process really runs, so a signal sent by mistake would be seen
  // as its end.
  testing::TestClientProcess proc(registry, "bot-a1", "Alice", dir / "c1", "exec sleep 30", ClientState::Stopped);
  ASSERT_TRUE(stop_test_client(registry, "bot-a1"));
  EXPECT_FALSE(registry.find("bot-a1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(proc.ended());  // no signal was sent
}

TEST(TestClients, AClientIgnoringSigtermIsKilledAfterTheWait) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "warn");
  TestClientRegistry registry;
  const auto ready = dir / "ready";
  // The empty trap makes the shell ignore SIGTERM, and the ready file is made only after the trap
  // is set. There is no `exec` here, since the shell itself has to live on and keep looping.
  testing::TestClientProcess proc(registry, "bot-a1", "Alice", dir / "c1",
                                  "trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 0.1; done");
  // Waits up to 10 s (1000 times 10 ms) for the trap. A SIGTERM sent earlier would end the shell,
  // and the SIGKILL expected below would never be needed.
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(ready));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_test_client(registry, "bot-a1", {.term = std::chrono::seconds(1), .kill = std::chrono::seconds(5)}));
  // The lower bound shows that the client had its full second to end before it was killed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const int status = proc.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(registry.find("bot-a1"));
  // The "1s" comes from the `term` limit given above; a count of 1 means the warning isn't
  // repeated.
  EXPECT_EQ(log.count("test client didn't stop in 1s: killing it"), 1u) << log.text();
  EXPECT_EQ(log.count("client=bot-a1"), 1u) << log.text();
}

TEST(TestClients, StopAllStopsEveryClientInIdOrder) {
  testing::TempDir dir;
  TestClientRegistry registry;
  testing::TestClientProcess b(registry, "b", "Bob", dir / "b", "exec sleep 30");
  // Registered after "b" to show the order by id, and as crashed to show that such a client is
  // also named and removed. Only b's process is checked for the signal.
  testing::TestClientProcess a(registry, "a", "Ann", dir / "a", "exec sleep 30", ClientState::Crashed);
  EXPECT_EQ(stop_all_test_clients(registry), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(WTERMSIG(b.wait_end()), SIGTERM);
  EXPECT_TRUE(registry.clients().empty());
}

}  // namespace
}  // namespace varu::dev
