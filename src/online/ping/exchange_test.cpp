/*
 * Runs pings against local peers that answer properly, wrongly, slowly or not at all, and checks
 * the failure kind, the result's fields, the number of connections and the time taken. Whole pings
 * go through ping_at, which builds a new Pinger per call, so that no test depends on an earlier
 * ping's state. The race, the address order and the error mapping are tested by direct calls.
 * Upper time bounds add timeouts::event() as slack, and lower bounds appear where the waiting
 * itself is under test.
 */
#include "online/ping/exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "online/ping/dropping_listener_test_support.h"
#include "online/ping/peer_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;

std::uint8_t num(PingFailure k) { return static_cast<std::uint8_t>(k); }

struct Timed {
  PingOutcome outcome;
  Clock::duration took;
};

// The factory hands out a null resolver, so lookup_srv_targets returns early and no SRV query is
// made. `address` must parse, as the result is dereferenced directly. The time includes the wait
// for the gate.
Timed ping_at(const std::string& address, PingConfig config = default_ping_config(), std::int32_t protocol = 767) {
  Pinger pinger(config, {}, [] { return std::shared_ptr<SrvResolver>(); });
  const auto start = Clock::now();
  PingOutcome out = ping_once(pinger, *parse_server_address(address), protocol);
  return Timed{std::move(out), Clock::now() - start};
}

TEST(PingExchange, HostileAnswers) {
  // Each entry is a name and the behaviour its listener shows; address(), port() and accepts()
  // take the name.
  testing::HostilePeer peer({"ok=status", "wrong=wrong_token", "closed=close_after_accept",
                             "length=close_after_length", "high=varint_high", "big=oversized", "long=big_string",
                             "utf=not_utf8", "deep=deep_json", "pre14=kick_pre14", "kick16=kick_16",
                             "bad16=kick_16_bad"});
  ASSERT_TRUE(peer.ready());
  struct Case {
    std::string name;
    std::uint8_t kind;
    bool legacy = false;
    // 1 when the modern exchange settles the ping, 2 when NoResponse or InvalidResponse led to the
    // legacy fallback.
    std::size_t connections = 1;
  };
  // "wrong" succeeds on one connection, since a bad pong only loses the latency. "bad16" does
  // reach the fallback, but its reply is unusable, so the modern InvalidResponse stands.
  const std::vector<Case> cases{
      {"ok", kNoFailure},
      {"wrong", kNoFailure},
      {"closed", num(PingFailure::NoResponse), false, 2},
      {"length", num(PingFailure::InvalidResponse), false, 2},
      {"high", num(PingFailure::InvalidResponse), false, 2},
      {"big", num(PingFailure::InvalidResponse), false, 2},
      {"long", num(PingFailure::InvalidResponse), false, 2},
      {"utf", num(PingFailure::InvalidResponse), false, 2},
      {"deep", num(PingFailure::InvalidResponse), false, 2},
      {"pre14", kNoFailure, true, 2},
      {"kick16", kNoFailure, true, 2},
      {"bad16", num(PingFailure::InvalidResponse), false, 2},
  };
  for (const auto& c : cases) {
    const auto got = ping_at(peer.address(c.name));
    EXPECT_EQ(got.outcome.kind, c.kind) << c.name;
    EXPECT_EQ(got.outcome.result.legacy, c.legacy) << c.name;
    EXPECT_EQ(got.outcome.result.address, peer.address(c.name)) << c.name;
    // Below the 5 s overall limit, which shows that bad answers are settled when they arrive and
    // not by the deadline.
    EXPECT_LT(got.took, 3s + varu::testing::timeouts::event()) << c.name;
    // Waits for the expected count first, as the peer may register an accept late; the exact
    // comparison then catches a connection too many.
    EXPECT_TRUE(peer.wait_accepts(c.name, c.connections)) << c.name;
    EXPECT_EQ(peer.accepts(c.name), c.connections) << c.name;
    if (c.kind != kNoFailure) {
      EXPECT_FALSE(got.outcome.result.online) << c.name;
      EXPECT_EQ(got.outcome.result.error, ping_failure_message(static_cast<PingFailure>(c.kind))) << c.name;
    }
  }

  // The repeated pings come after the loop because each one adds to the accept counts checked
  // there.
  const auto ok = ping_at(peer.address("ok")).outcome.result;
  EXPECT_TRUE(ok.online);
  EXPECT_EQ(ok.version, (ServerVersion{"Hostile 1.0", 767}));
  EXPECT_EQ(ok.players, (ServerPlayers{1, 2, std::nullopt}));
  EXPECT_EQ(ok.motd, (std::vector<TextRun>{{.text = "hostile"}}));
  EXPECT_TRUE(ok.latency_ms);

  EXPECT_FALSE(ping_at(peer.address("wrong")).outcome.result.latency_ms);

  const auto pre14 = ping_at(peer.address("pre14")).outcome.result;
  EXPECT_EQ(pre14.motd, (std::vector<TextRun>{{.text = "A "}, {.text = "B", .color = "#ff5555"}}));
  EXPECT_EQ(pre14.players, (ServerPlayers{5, 20, std::nullopt}));
  EXPECT_FALSE(pre14.version);
  // The legacy path measures no latency, so the field stays empty although the ping succeeded.
  EXPECT_FALSE(pre14.latency_ms);

  const auto kick16 = ping_at(peer.address("kick16")).outcome.result;
  EXPECT_EQ(kick16.version, (ServerVersion{"1.6.4", 74}));
  EXPECT_EQ(kick16.players, (ServerPlayers{3, 20, std::nullopt}));

  EXPECT_EQ(ping_at("127.0.0.1:" + std::to_string(testing::closed_port())).outcome.kind, num(PingFailure::Offline));
}

TEST(PingExchange, InvalidStatusJsonIsLogged) {
  varu::testing::TempDir dir;
  // The message is logged at debug level, so the capture must admit that level and be in place
  // before the ping.
  varu::testing::LogCapture log(dir, "varu_online::ping=debug");
  // An object that is never closed, hence invalid JSON. It has 19 + 600 = 619 characters, more
  // than the excerpt holds, and is pure ASCII, so bytes and characters count alike below.
  const std::string body = R"({"description":"x",)" + std::string(600, ' ');
  testing::HostilePeer peer({"bad=status"}, {"MC_STATUS_bad=" + body});
  ASSERT_TRUE(peer.ready());
  EXPECT_EQ(ping_at(peer.address("bad")).outcome.kind, num(PingFailure::InvalidResponse));
  const std::string text = log.text();
  const auto at = text.find("invalid status JSON from 127.0.0.1: ");
  ASSERT_NE(at, std::string::npos) << text;
  // The excerpt is the first 512 characters of the JSON.
  EXPECT_NE(text.find(body.substr(0, 512), at), std::string::npos);
  // One character more must not be found, which pins the cut at exactly 512.
  EXPECT_EQ(text.find(body.substr(0, 513), at), std::string::npos);
}

// The cases that end at a deadline, run side by side (each on a pinger of
// its own, since they share an IP address).
TEST(PingExchange, DeadlinesBoundSlowPeers) {
  testing::HostilePeer peer({"trickle=trickle", "silent=silence", "nopong=no_pong", "short=legacy_short"});
  ASSERT_TRUE(peer.ready());
  struct Case {
    std::string name;
    std::uint8_t kind;
    Clock::duration at_least, below;
  };
  // "trickle" and "silent" use up the overall 5 s. "nopong" has its status and loses only the 3 s
  // pong step, so it succeeds. "short" fails the modern exchange early, then spends the 3 s of the
  // fallback and keeps its first failure. The lower bounds leave 100 ms of tolerance.
  const std::vector<Case> cases{
      {"trickle", num(PingFailure::TimedOut), 4900ms, 6000ms},
      {"silent", num(PingFailure::TimedOut), 4900ms, 6000ms},
      {"nopong", kNoFailure, 2900ms, 4000ms},
      {"short", num(PingFailure::NoResponse), 2900ms, 4000ms},
  };
  std::vector<std::future<Timed>> running;
  // launch::async gives each ping its own thread; one after another they would take about 16 s
  // instead of 5. `c` refers to an element of `cases`, which outlives the futures, so capturing it
  // by reference holds after the iteration.
  for (const auto& c : cases) running.push_back(std::async(std::launch::async, [&] { return ping_at(peer.address(c.name)); }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // `took` was measured inside the task, so waiting here for an earlier case does not lengthen a
    // later one.
    const Timed got = running[i].get();
    EXPECT_EQ(got.outcome.kind, cases[i].kind) << cases[i].name;
    EXPECT_GE(got.took, cases[i].at_least) << cases[i].name;
    EXPECT_LT(got.took, cases[i].below + varu::testing::timeouts::event()) << cases[i].name;
  }
}

TEST(PingExchange, ConnectionRaceStaggersAndFallsBack) {
  testing::HostilePeer peer({"ok=status"});
  ASSERT_TRUE(peer.ready());
  testing::DroppingListener dropping("::1");
  // The port stays 0 when bind or listen failed, for instance on a machine without an IPv6
  // loopback.
  ASSERT_NE(dropping.port(), 0);
  // IPv6 first drops the connection; the IPv4 attempt starts 250 ms later and wins.
  const std::vector<SockAddr> addresses{SockAddr::from_ip("::1", dropping.port()),
                                        SockAddr::from_ip("127.0.0.1", peer.port("ok"))};
  const auto start = Clock::now();
  auto won = connect_first(addresses, start + 5s, 3s);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<Connected>(won));
  // Read back from the kernel, while `peer` below is what the race recorded; both must name the
  // same endpoint.
  EXPECT_EQ(peer_address(std::get<Connected>(won).socket)->port(), peer.port("ok"));
  EXPECT_EQ(std::get<Connected>(won).peer.port(), peer.port("ok"));
  EXPECT_EQ(std::get<Connected>(won).peer.ip_text(), "127.0.0.1");
  // The lower bound shows that the second attempt waited for the stagger, the upper one that it
  // did not wait for the first attempt's 3 s limit.
  EXPECT_GE(took, 240ms);
  EXPECT_LT(took, 1000ms + varu::testing::timeouts::event());

  // A refused attempt starts the next one at once.
  const std::vector<SockAddr> refused_first{SockAddr::from_ip("127.0.0.1", testing::closed_port()),
                                            SockAddr::from_ip("127.0.0.1", peer.port("ok"))};
  const auto start2 = Clock::now();
  ASSERT_TRUE(std::holds_alternative<Connected>(connect_first(refused_first, start2 + 5s, 3s)));
  EXPECT_LT(Clock::now() - start2, 500ms + varu::testing::timeouts::event());
}

TEST(PingExchange, RaceFailures) {
  testing::DroppingListener dropping("127.0.0.1");
  const std::string address = "127.0.0.1:" + std::to_string(dropping.port());
  // Each attempt times out: CantReach; the deadline first: TimedOut.
  PingConfig quick = default_ping_config();
  // The only attempt expires at 500 ms, well before the 2 s deadline. Its ETIMEDOUT is not a
  // refusal, so the race reports Unreachable.
  quick.connect_timeout = 500ms;
  quick.overall_timeout = 2s;
  const auto reach = ping_at(address, quick);
  EXPECT_EQ(reach.outcome.kind, num(PingFailure::CantReach));
  EXPECT_EQ(reach.outcome.result.error_code, "offline");
  EXPECT_LT(reach.took, 1500ms + varu::testing::timeouts::event());
  PingConfig slow_attempts = quick;
  slow_attempts.connect_timeout = 3s;
  // Now the deadline comes first, at 700 ms, while the attempt still had until 3 s.
  slow_attempts.overall_timeout = 700ms;
  const auto timed = ping_at(address, slow_attempts);
  EXPECT_EQ(timed.outcome.kind, num(PingFailure::TimedOut));
  EXPECT_LT(timed.took, 1500ms + varu::testing::timeouts::event());
}

TEST(PingExchange, InterleaveFamilies) {
  // Both prefixes are reserved for documentation; the addresses are only sorted here, never
  // connected to.
  const auto a = [](int i) { return SockAddr::from_ip("2001:db8::" + std::to_string(i), 1); };
  const auto b = [](int i) { return SockAddr::from_ip("192.0.2." + std::to_string(i), 1); };
  // The first address makes IPv6 the leading family: the lists are a1, a2, a3 and b1, b2, and IPv4
  // runs out before the third round.
  const auto order = interleave_families({a(1), a(2), b(1), a(3), b(2)});
  std::vector<std::string> ips;
  for (const auto& s : order) ips.push_back(s.ip_text());
  EXPECT_EQ(ips, (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2", "2001:db8::3"}));
}

TEST(PingExchange, FrameErrorKinds) {
  EXPECT_EQ(frame_error_failure(FrameError{.kind = FrameError::Kind::Closed}), PingFailure::NoResponse);
  EXPECT_EQ(frame_error_failure(FrameError{.kind = FrameError::Kind::IoError, .error = ECONNRESET}),
            PingFailure::NoResponse);
  EXPECT_EQ(frame_error_failure(FrameError{.kind = FrameError::Kind::IoError, .error = ECONNABORTED}),
            PingFailure::NoResponse);
  // EBADF stands in for any I/O error other than a reset or an abort, the two that count as
  // NoResponse.
  EXPECT_EQ(frame_error_failure(FrameError{.kind = FrameError::Kind::IoError, .error = EBADF}),
            PingFailure::InvalidResponse);
  EXPECT_EQ(frame_error_failure(FrameError{.kind = FrameError::Kind::Failed, .reason = "short read"}),
            PingFailure::InvalidResponse);
}

}  // namespace
}  // namespace varu::online
