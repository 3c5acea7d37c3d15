/*
 * Runs wait_client_in_game on a runtime whose clock moves when the test advances it, and checks
 * the code, message and detail of each way the wait can end. A test starts the wait, lets its
 * sleeps register with the clock, changes the client's state or log, and then advances the time.
 * The registered deadlines are what tie the threads together: time advanced before a sleep begins
 * would not count towards it, and the test would then stand still. They also show which phase the
 * wait is in, the overall limit, the menu grace or the next look at the log.
 */
#include "dev/spawn/client_wait.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "dev/spawn/spawn_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace async = core::async;
namespace timeouts = testing::timeouts;
using namespace std::chrono_literals;

// The waits run on a runtime whose clock the test moves; the bench's
// watchers are not involved, the test sets each client's state.
class ClientWait : public ::testing::Test {
 protected:
  // Declared before the runtime, which takes it in its options: members are initialised in this
  // order.
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 2, .clock = clock}};
  const async::Clock::time_point t0 = clock->read();
  SpawnBench s;

  using Handle = decltype(std::declval<async::Runtime&>().spawn_blocking(std::function<core::Status()>()));
  // No landing check and the default waits, so the tests below count on a grace of 3 s and a log
  // poll every 2 s. The task holds the client itself but the fixture only by pointer, so a test
  // has to collect the outcome before it ends.
  Handle start(std::shared_ptr<TestClient> client, std::chrono::seconds limit) {
    return rt.spawn_blocking(std::function<core::Status()>(
        [this, client, limit] { return wait_client_in_game(*s.b.manager, client, limit, std::nullopt); }));
  }
  // Turns a wait that hangs into an ordinary error, so the test fails instead of blocking. The
  // result is moved out of the handle, so ask once per wait.
  static core::Status outcome(Handle& wait) {
    auto got = wait.join(async::Until::timeout(timeouts::event()));
    if (!got) return core::fail(core::CoreError::invalid_input("the wait didn't end"));
    return std::move(*got);
  }
  void state(TestClient& c, ClientState to) { set_client_state(s.clients(), c, to); }
  // Both watchers are asleep on the clock: the state's deadline, the log's poll.
  void both_waiting() { ASSERT_TRUE(clock->await_waiting(2, timeouts::event())); }
};

TEST_F(ClientWait, InGameAtOnceTakesNoTime) {
  // The state is settled before the wait starts, so its first look ends it and the clock needn't
  // move.
  auto client = s.client("Tester1", std::nullopt, ClientState::InGame);
  auto wait = start(client, 120s);
  EXPECT_TRUE(outcome(wait));
  // A limit already reached still sees the client in game.
  auto spent = start(client, 0s);
  EXPECT_TRUE(outcome(spent));
}

TEST_F(ClientWait, TheDeadlineNamesTheState) {
  struct Case {
    ClientState state;
    const char* message;
  };
  const Case cases[] = {
      {ClientState::Launching, "Tester1 wasn't in game after 30 s (it was still loading)."},
      // Never reported joining: the menu is only a step on the way.
      {ClientState::Menu, "Tester1 wasn't in game after 30 s (it was in the menus)."},
  };
  for (const auto& c : cases) {
    // Both rounds use the same name, so the client of the round before has to go first. The key is
    // the name in lower case.
    s.clients().remove("tester1");
    auto client = s.client("Tester1", std::nullopt, c.state);
    s.client_log(*client, "[10:00:00] [Render thread/INFO]: Loading\n\n[10:00:01] [Render thread/INFO]: Title screen\n");
    auto wait = start(client, 30s);
    both_waiting();
    // One step jumps over every log poll up to the limit. In the menu case the state watch sleeps
    // only until its next look at 2 s; it wakes at 30 s, finds the deadline reached as well and
    // reports the timeout instead of looking again.
    clock->advance(30s);
    auto got = outcome(wait);
    ASSERT_FALSE(got);
    EXPECT_EQ(code_of(got.error()), "dev_client_timeout");
    EXPECT_EQ(message_of(got.error()), c.message);
    // The tail comes without the log's blank line and without its final newline.
    EXPECT_EQ(detail_of(got.error()),
              "[10:00:00] [Render thread/INFO]: Loading\n[10:00:01] [Render thread/INFO]: Title screen");
  }
}

TEST_F(ClientWait, BackInTheMenuWithinTheGraceJoinsAgain) {
  // The clock stays at t0 for the whole test: only the deadlines that get registered show how the
  // wait moves between its phases.
  auto client = s.client("Tester1", std::nullopt, ClientState::Joining);
  client->mark_joined();
  auto wait = start(client, 60s);
  both_waiting();
  state(*client, ClientState::Menu);
  ASSERT_TRUE(clock->await_deadline(t0 + 3s, timeouts::event())) << "no grace began";
  state(*client, ClientState::Joining);
  // Setting InGame without this step could end the grace directly, and the test would pass without
  // showing that the wait returned to its 60 s limit.
  ASSERT_TRUE(clock->await_deadline(t0 + 60s, timeouts::event())) << "the wait didn't go back to the deadline";
  state(*client, ClientState::InGame);
  EXPECT_TRUE(outcome(wait));
}

TEST_F(ClientWait, BackInTheMenuForTheGrace) {
  // Only the case that names game1 can use this line. The others have no server id, so no server
  // log is asked for them.
  auto held = s.held(ServersBench::managed("game1", 25566));
  SpawnBench::say(*held,
                  "[10:00:00 INFO]: Disconnecting Tester2 (/127.0.0.1:5555): You are not whitelisted on this server!");
  struct Case {
    const char* name;
    std::optional<std::string> server;
    const char* log;
    const char* message;
    const char* reason;
  };
  // From the weakest evidence to the strongest: nothing known gives the stock phrase, a managed
  // server's log gives the text after the address, and without a server the client's own log line
  // is quoted whole.
  const Case cases[] = {
      {"Tester1", std::nullopt, "", "Tester1 couldn't join lobby: it went back to the menu", ""},
      {"Tester2", "game1", "", "Tester2 couldn't join lobby: You are not whitelisted on this server!",
       "You are not whitelisted on this server!"},
      // An outside address: the client's own disconnect line is the reason.
      {"Tester3", std::nullopt, "[10:00:00] [Render thread/INFO]: Disconnected from server\n",
       "Tester3 couldn't join lobby: [10:00:00] [Render thread/INFO]: Disconnected from server",
       "[10:00:00] [Render thread/INFO]: Disconnected from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = s.client(c.name, c.server, ClientState::Joining);
    client->mark_joined();
    // The clock keeps running from case to case, 3 s each, so deadlines count from here and not
    // from t0.
    const auto begun = clock->read();
    auto wait = start(client, 60s);
    both_waiting();
    state(*client, ClientState::Menu);
    ASSERT_TRUE(clock->await_deadline(begun + 3s, timeouts::event())) << "no grace began";
    // The log watch looks at 2 s and finds nothing; the line comes after.
    clock->advance(2s);
    // A registered poll at 4 s proves that the look at 2 s is over. A line written earlier could
    // be found by that look, and the wait would end as "was disconnected while joining" instead of
    // through the grace.
    ASSERT_TRUE(clock->await_deadline(begun + 4s, timeouts::event()));
    if (*c.log) s.client_log(*client, c.log);
    // Reaches 3 s: the grace ends here, a second before the next look at the log.
    clock->advance(1s);
    auto got = outcome(wait);
    ASSERT_FALSE(got);
    EXPECT_EQ(code_of(got.error()), "dev_client_join_failed");
    EXPECT_EQ(message_of(got.error()), c.message);
    // The reason, then the log's tail.
    std::string tail(c.log);
    // The excerpt's tail has no final newline, so the expected text drops it too.
    if (!tail.empty()) tail.pop_back();
    EXPECT_EQ(detail_of(got.error()), std::string(c.reason) + "\n---\n" + tail);
  }
}

// A kick at login takes less than a read of the connection file: the
// client's "joining" came and went unseen, and the client is in the menu
// without having joined. The game's connect line in its log says it tried,
// whether it is there when the menu comes or turns up later.
TEST_F(ClientWait, AJoinRefusedBeforeItsJoiningWasSeenIsNamed) {
  auto held = s.held(ServersBench::managed("game1", 25566));
  // Both refusals stand in one server log, so each client's message also shows that the line was
  // picked by name.
  SpawnBench::say(*held, "[10:00:00 INFO]: Disconnecting Tester1 (/127.0.0.1:5555): Not you");
  SpawnBench::say(*held, "[10:00:00 INFO]: Disconnecting Tester2 (/127.0.0.1:5556): Not you either");
  const std::string connect = "[10:00:00] [Render thread/INFO]: Connecting to 127.0.0.1, 25566\n";
  {
    SCOPED_TRACE("the line comes before the menu");
    auto client = s.client("Tester1", "game1", ClientState::Launching);
    s.client_log(*client, connect);
    const auto begun = clock->read();
    auto wait = start(client, 60s);
    both_waiting();
    state(*client, ClientState::Menu);
    ASSERT_TRUE(clock->await_deadline(begun + 3s, timeouts::event())) << "no grace began";
    // No Joining state was ever set: the mark comes from the connect line that the state watch
    // read on reaching the menu.
    EXPECT_TRUE(client->joined());
    clock->advance(3s);
    auto got = outcome(wait);
    ASSERT_FALSE(got);
    EXPECT_EQ(code_of(got.error()), "dev_client_join_failed");
    EXPECT_EQ(message_of(got.error()), "Tester1 couldn't join lobby: Not you");
  }
  {
    SCOPED_TRACE("the line comes while in the menu");
    // The log has no connect line yet, so the state watch sleeps until its next look at 2 s rather
    // than starting the grace.
    auto client = s.client("Tester2", "game1", ClientState::Menu);
    s.client_log(*client, "[10:00:00] [Render thread/INFO]: Title screen\n");
    const auto begun = clock->read();
    auto wait = start(client, 60s);
    both_waiting();
    s.client_log(*client, "[10:00:00] [Render thread/INFO]: Title screen\n" + connect);
    clock->advance(2s);
    // The look at 2 s finds the connect line and starts a full grace from there: 2 s + 3 s = 5 s
    // after the start.
    ASSERT_TRUE(clock->await_deadline(begun + 5s, timeouts::event())) << "no grace began";
    EXPECT_TRUE(client->joined());
    clock->advance(3s);
    auto got = outcome(wait);
    ASSERT_FALSE(got);
    EXPECT_EQ(code_of(got.error()), "dev_client_join_failed");
    EXPECT_EQ(message_of(got.error()), "Tester2 couldn't join lobby: Not you either");
  }
}

TEST_F(ClientWait, ADisconnectInTheClientsLogEndsTheWait) {
  // The state stays Joining to the end, so neither the state nor the 60 s limit can end this wait;
  // only the log watch can.
  auto client = s.client("Tester1", std::nullopt, ClientState::Joining);
  client->mark_joined();
  s.client_log(*client,
               "[10:00:00] [Render thread/INFO]: Connecting to 127.0.0.1, 25565\n"
               "[10:00:01] [Server Connector #1/ERROR]: Couldn't connect to server\n"
               "  java.net.ConnectException: CONNECTION REFUSED: /127.0.0.1:25565  \n");
  auto wait = start(client, 60s);
  both_waiting();
  // The first poll is due at 2 s. It finds the lines and cancels the token that the state watch is
  // waiting on.
  clock->advance(2s);
  auto got = outcome(wait);
  ASSERT_FALSE(got);
  EXPECT_EQ(code_of(got.error()), "dev_client_join_failed");
  // The message holds just the first of the disconnect lines; the cause on the line after it is
  // kept in the detail.
  EXPECT_EQ(message_of(got.error()),
            "Tester1 was disconnected while joining lobby: [10:00:01] [Server Connector #1/ERROR]: Couldn't connect to "
            "server");
  EXPECT_NE(detail_of(got.error()).find("CONNECTION REFUSED"), std::string::npos) << detail_of(got.error());
}

TEST_F(ClientWait, StoppedBeforeGettingInGame) {
  const std::string hint =
      " It was loading the server's resource packs: one bigger than its memory cap (heap_mb plus room for the "
      "textures) has it killed, so try a bigger heap_mb.";
  struct Case {
    const char* name;
    Sandbox sandbox;
    bool packs;
    const char* report;
    bool hinted;
  };
  // The hint needs both resource packs and the Systemd sandbox, so each of the last two cases
  // lacks one of them.
  const Case cases[] = {
      {"Systemd1", Sandbox::Systemd, true, "Exited on its own (exit code 137).\nkilled", true},
      {"Nice1", Sandbox::Nice, true, "", false},
      {"Plain1", Sandbox::Systemd, false, "Exited on its own (exit code 1).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sandbox and packs belong to the run record, which the callback fills in. The client is
    // crashed from the start, so the clock needn't move.
    auto client = s.client(c.name, std::nullopt, ClientState::Crashed, [&](RunRecord& r) {
      r.sandbox = c.sandbox;
      r.setup.loads_packs = c.packs;
    });
    client->set_error(c.report);
    s.client_log(*client, "last line\n");
    auto wait = start(client, 60s);
    auto got = outcome(wait);
    ASSERT_FALSE(got);
    EXPECT_EQ(code_of(got.error()), "dev_client_crashed");
    EXPECT_EQ(message_of(got.error()), fmt::format("{} stopped before getting in game.{}", c.name, c.hinted ? hint : ""));
    // An empty exit report leaves the log's tail as the evidence.
    EXPECT_EQ(detail_of(got.error()), *c.report ? c.report : "last line");
  }
}

}  // namespace
}  // namespace varu::dev
