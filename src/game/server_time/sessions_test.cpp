/*
 * Checks how the address text of a connect line becomes a key, and how timed log lines open, end,
 * drop or provisionally end a session. Each script runs through `server_event_from_log_line` on
 * one state, so what a line must give depends on the lines before it. The finished session, the
 * changed flag and the phase are compared after every line; the rest of the state shows only
 * through later lines. The last case fills a state by hand and calls `close_tracked_session`
 * directly.
 */
#include "game/server_time/sessions.h"

#include <gtest/gtest.h>

#include <vector>

namespace varu::game::server_time {
namespace {

TEST(ConnectKey, AddressesOfConnectLines) {
  // An empty key is still a key: "?x, 25565" gives "" while refused texts give nullopt. Blanks
  // around host and port are trimmed, but the comma needs a blank after it, so "alpha,25565" is
  // refused and "  alpha  ,  25565  " is not.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"alpha, 25565", "alpha"},
      {"ALPHA, 25566", "alpha:25566"},
      {"2001:db8::1, 25565", "[2001:db8::1]"},
      {"[2001:db8::1], 25565", "[2001:db8::1]"},
      {"[::1], 8080", "[::1]:8080"},
      {"alpha,25565", std::nullopt},
      {"alpha, 70000", std::nullopt},
      {"alpha, -1", std::nullopt},
      {"alpha, +25565", "alpha"},
      {", 25565", std::nullopt},
      {"al pha, 25565", std::nullopt},
      {"a, b, 25565", std::nullopt},
      {"al\u00a0pha, 25565", std::nullopt},
      {"?x, 25565", ""},
      {"Play.Example.org?join=1, 25565", "play.example.org"},
      {std::string(256, 'a') + ", 25565", std::nullopt},
      {"  alpha  ,  25565  ", "alpha"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(connect_key(text), want) << text;
}

// A script of (time, message) lines and what each gives.
struct Step {
  std::uint64_t t;
  std::string message;
  // Empty when nothing ended and also when a session ended uncounted; `changed` tells the two
  // apart.
  std::optional<FinishedSession> finished;
  // Stays false between Open and Ending, because the key and start remain the same.
  bool changed;
  Phase phase;
};

// The state is fresh for each script and shared by its steps. A failed expectation doesn't stop
// the loop, so one wrong step can make later ones fail too.
void run(const std::vector<Step>& steps, const std::string& name) {
  SessionState s;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& st = steps[i];
    LineStep r = server_event_from_log_line(s, st.message, st.t);
    EXPECT_EQ(r.finished, st.finished) << name << " #" << i << " " << st.message;
    EXPECT_EQ(r.changed, st.changed) << name << " #" << i << " " << st.message;
    EXPECT_EQ(s.phase, st.phase) << name << " #" << i << " " << st.message;
  }
}

constexpr auto None = Phase::None;
constexpr auto Open = Phase::Open;
constexpr auto Ending = Phase::Ending;

TEST(SessionRules, LinesAndTheirEffects) {
  run({{0, "Connecting to a, 25565", {}, true, Open}, {4999, "Stopping!", {}, true, None}}, "4999 ms is dropped");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {5000, "Stopping!  \t", FinishedSession{"a", 0, 5000}, true, None}},
      "5000 ms counts; blanks after Stopping!");
  // The connect comes 1,500 ms after the disconnect, so the session opens under the pending key
  // "a" although the line names b. Its start is 11,500, not 0: the first session was already
  // reported and the gap isn't counted.
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {10'000, "Client disconnected with reason: x", FinishedSession{"a", 0, 10'000}, true, None},
       {11'500, "Connecting to b, 25565", {}, true, Open},
       {20'000, "Stopping!", FinishedSession{"a", 11'500, 20'000}, true, None}},
      "a reconnect within 2 s keeps the first key");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {10'000, "Client disconnected with reason: x", FinishedSession{"a", 0, 10'000}, true, None},
       {12'500, "Connecting to b, 25565", {}, true, Open},
       {20'000, "Stopping!", FinishedSession{"b", 12'500, 20'000}, true, None}},
      "after 2.5 s the new host's key");
  // Nine seconds would be long enough to count, so the empty result comes from the failed connect
  // itself and not from the 5 s rule.
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {9000, "Couldn't connect to server", {}, true, None},
       {9500, "Couldn't connect to server.", {}, false, None}},
      "a failed connect drops the session uncounted");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {1000, "Connecting to a,25565", {}, false, Open},
       {2000, "Connecting to a, 70000", {}, false, Open}},
      "unreadable connect lines change nothing");
  // One line does both halves here: it reports a and opens b, so the phase never shows None.
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {60'000, "Connecting to b, 25566", FinishedSession{"a", 0, 60'000}, true, Open}},
      "a connect ends the session still open");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {10'000, "Starting integrated minecraft server version 1.21", FinishedSession{"a", 0, 10'000}, true, None},
       {11'000, "Can't ping x", {}, false, None}},
      "single player ends it");
}

TEST(SessionRules, ServerPackReloadsGiveAProvisionalEnd) {
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {1000, "Reloading ResourceManager: vanilla, server", {}, false, Open},
       {30'000, "Reloading ResourceManager: vanilla", {}, false, Ending},
       {40'000, "[CHAT] hello", {}, false, Open},
       {50'000, "Stopping!", FinishedSession{"a", 0, 50'000}, true, None}},
      "chat withdraws the provisional end");
  // No chat follows the reload at 30,000, so the session ends there and not at 90,000.
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {1000, "Reloading ResourceManager: vanilla, server/pack.zip", {}, false, Open},
       {30'000, "Reloading ResourceManager: vanilla", {}, false, Ending},
       {90'000, "Stopping!", FinishedSession{"a", 0, 30'000}, true, None}},
      "the earlier provisional end wins");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {1000, "Reloading ResourceManager: vanilla, server", {}, false, Open},
       {30'000, "Reloading ResourceManager: vanilla", {}, false, Ending},
       {31'000, "Reloading ResourceManager: server", {}, false, Open},
       {32'000, "[System] [CHAT] x", {}, false, Open}},
      "the server's pack again withdraws it");
  run({{0, "Connecting to a, 25565", {}, true, Open},
       {1000, "Reloading ResourceManager: vanilla", {}, false, Open}},
      "a pack never seen changes nothing");
  // The provisional end lies after the closing time here, so the earlier of 100,000 and 60,000 is
  // the closing time.
  SessionState s;
  s.phase = Phase::Ending;
  s.key = "a";
  s.since_ms = 0;
  s.provisional_end_ms = 100'000;
  EXPECT_EQ(close_tracked_session(s, 60'000), (FinishedSession{"a", 0, 60'000}));
}

}  // namespace
}  // namespace varu::game::server_time
