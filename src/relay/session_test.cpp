// Relay sessions and the connection task against the stand-in relay: the
// greeting's answers, the relay's closes, stop, and reconnection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::relay {
namespace {

using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using Kind = RelayState::Kind;

// The retry_in values of the "relay lost" lines so far.
std::vector<std::string> retries(const varu::testing::LogCapture& log) {
  std::vector<std::string> out;
  const std::string text = log.text();
  const std::regex re("relay lost .*retry_in=([0-9a-z]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(RelaySession, ReadyPublishesTheShareAndStopEndsItPolitely) {
  StandInRelay relay({});
  ASSERT_TRUE(relay.ready());
  RelayConfig config = pinned_config(relay);
  config.udp["voice"] = *parse_socket_address("127.0.0.1:2");
  config.udp["a-map"] = *parse_socket_address("127.0.0.1:3");
  config.http["web"] = *parse_socket_address("127.0.0.1:4");
  auto handle = relay_start(config);
  auto state = handle.state();
  auto ready = await_state(state, Kind::Ready);
  ASSERT_TRUE(ready) << "last state: " << state.borrow().word() << " " << state.borrow().error;
  EXPECT_EQ(*ready->info, (RelayShareInfo{"code0", "play.example", "share.example", 25565, {{"voice", 24454}},
                                          "https://code0.share.example"}));
  auto hello = relay.wait_line("hello ");
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello,
            R"(hello {"type":"hello","version":1,"token":"secret-token","udp":["a-map","voice"],"http":["web"]})");
  std::move(handle).stop();
  EXPECT_TRUE(relay.wait_line("stop"));
  EXPECT_EQ(state.borrow(), RelayState::off());
}

// Answers that don't give a share: each is lost (and tried again) or
// refused for good, with its text.
TEST(RelaySession, GreetingAnswersEndTheSessionWithTheirTexts) {
  struct Case {
    std::string answer;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"error:bad_token:this token is unknown", Kind::Failed, "bad_token: this token is unknown"},
      {"error:version:too old", Kind::Failed, "version: too old"},
      {"error:other:busy", Kind::Reconnecting, "other: busy"},
      {"error:something_new:hm", Kind::Reconnecting, "other: hm"},
      {"close1:go away", Kind::Failed, "refused by the relay (go away)"},
      {"guest-first", Kind::Reconnecting, "unexpected answer to hello"},
      {"stop-first", Kind::Reconnecting, "unexpected answer to hello"},
      {"end", Kind::Reconnecting, "unexpected answer to hello"},
  };
  for (const Case& c : cases) {
    varu::testing::TempDir dir;
    varu::testing::LogCapture log(dir, "varu_relay=debug");
    StandInRelay relay({"-answers", c.answer});
    ASSERT_TRUE(relay.ready());
    auto handle = relay_start(pinned_config(relay));
    auto state = handle.state();
    auto s = await_state(state, c.kind);
    ASSERT_TRUE(s) << c.answer << ": " << state.borrow().word() << " " << state.borrow().error;
    EXPECT_EQ(s->error, c.text) << c.answer;
    EXPECT_EQ(log.count("secret-token"), 0u) << c.answer;
    if (c.kind == Kind::Failed) {
      EXPECT_EQ(log.count("relay share refused"), 1u) << c.answer;
      EXPECT_TRUE(relay.wait_line("conn ")) << c.answer;
      EXPECT_EQ(relay.count("conn "), 1u) << c.answer;
    } else {
      // A passing failure is tried again.
      EXPECT_TRUE(relay.wait_line("conn ", 2)) << c.answer;
    }
    std::move(handle).stop();
    EXPECT_EQ(state.borrow(), RelayState::off());
  }
}

TEST(RelaySession, ARelayThatNeverAnswersHelloIsLeftAfterTheHelloLimit) {
  StandInRelay relay({"-answers", "silent"});
  RelayConfig config = pinned_config(relay);
  config.timings.hello = std::chrono::milliseconds(300);
  auto handle = relay_start(config);
  auto state = handle.state();
  auto s = await_state(state, Kind::Reconnecting);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->error, "no answer to hello");
  EXPECT_FALSE(s->info);
  EXPECT_TRUE(relay.wait_line("conn ", 2));
  std::move(handle).stop();
}

TEST(RelaySession, ATakeOverEndsTheClientWithoutAReconnect) {
  StandInRelay relay({});
  auto handle = relay_start(pinned_config(relay));
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  relay.command("takeover");
  auto s = await_state(state, Kind::Failed);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->error, "another connection took this share over");
  EXPECT_TRUE(relay.wait_line("conn "));
  EXPECT_EQ(relay.count("conn "), 1u);
  std::move(handle).stop();
}

// A relay that dies without a goodbye: its port refuses the client's next
// packet (a keep-alive's ping at the latest), and the share is lost then,
// with the last share's address kept, not at the connection's idle timeout.
TEST(RelaySession, ARelayThatDiesIsLostAtItsPortsRefusalNotAtTheIdleTimeout) {
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.timings.keep_alive = std::chrono::milliseconds(50);
  config.timings.backoff_first = std::chrono::hours(1);
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  relay.kill_now();
  auto lost = await_state(state, Kind::Reconnecting);
  ASSERT_TRUE(lost) << "last state: " << state.borrow().word() << " " << state.borrow().error;
  EXPECT_EQ(lost->error, kRelayGone);
  ASSERT_TRUE(lost->info);
  EXPECT_EQ(lost->info->code, "code0");
  std::move(handle).stop();
  EXPECT_EQ(state.borrow(), RelayState::off());
}

TEST(RelaySession, AnUnresolvableHostIsTriedAgain) {
  RelayConfig config;
  config.relay = "no..such.relay:4433";  // refused by the resolver itself, without a query
  config.token = "t";
  config.minecraft = *parse_socket_address("127.0.0.1:1");
  config.timings = testing::short_timings();
  auto handle = relay_start(config);
  auto state = handle.state();
  auto s = await_state(state, Kind::Reconnecting);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->error.starts_with("can't resolve no..such.relay")) << s->error;
  std::move(handle).stop();
}

// A stop before the share is live ends the session at once, without Stop;
// on a live share Stop goes out, and a relay that doesn't close gets our
// close after the stop limit.
TEST(RelaySession, StopDuringTheGreetingAndOnALiveShare) {
  {
    StandInRelay relay({"-answers", "silent"});
    RelayConfig config = pinned_config(relay);
    config.timings.hello = std::chrono::hours(1);
    auto handle = relay_start(config);
    ASSERT_TRUE(relay.wait_line("hello "));
    std::move(handle).stop();
    EXPECT_EQ(relay.count("stop"), 0u);
  }
  {
    StandInRelay relay({"-stop", "ignore"});
    RelayConfig config = pinned_config(relay);
    config.timings.stop = std::chrono::milliseconds(200);
    auto handle = relay_start(config);
    auto state = handle.state();
    ASSERT_TRUE(await_state(state, Kind::Ready));
    std::move(handle).stop();
    EXPECT_TRUE(relay.wait_line("stop"));
    EXPECT_EQ(state.borrow(), RelayState::off());
  }
}

TEST(RelayConnectionTask, BackOffDoublesToItsMostWhileTheRelayIsUnreachable) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_relay=debug");
  RelayConfig config;
  config.relay = "127.0.0.1:" + std::to_string(testing::closed_udp_port());
  config.token = "t";
  config.minecraft = *parse_socket_address("127.0.0.1:1");
  config.timings.backoff_first = std::chrono::milliseconds(1);
  config.timings.backoff_max = std::chrono::milliseconds(30);
  config.timings.connect = std::chrono::milliseconds(100);
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(varu::testing::eventually([&] { return retries(log).size() >= 7; }, varu::testing::timeouts::process()));
  // Reconnecting throughout, each attempt with its own error.
  EXPECT_EQ(state.borrow().kind, Kind::Reconnecting);
  EXPECT_EQ(state.borrow().error, "connection refused");
  std::move(handle).stop();
  const auto r = retries(log);
  EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 7),
            (std::vector<std::string>{"1ms", "2ms", "4ms", "8ms", "16ms", "30ms", "30ms"}));
  EXPECT_EQ(log.count("token"), 0u);
}

// A share that was ready starts its back-off again at the first wait; the
// next Hello asks to resume the last code; the lost session's guests go.
TEST(RelayConnectionTask, ALostShareResumesItsCodeAfterTheFirstWait) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_relay=debug");
  StandInRelay relay({"-answers", "error:other:busy,error:other:busy,ready"});
  RelayConfig config = pinned_config(relay);
  config.timings.backoff_first = std::chrono::milliseconds(5);
  config.timings.backoff_max = std::chrono::milliseconds(1000);
  // A UDP guest, which its notice alone brings in.
  config.udp["voice"] = *parse_socket_address("127.0.0.1:9");
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  relay.command(R"(frame {"type":"guest","id":4,"kind":"udp","peer":"203.0.113.4:1000","state":"open"})");
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 1; }));
  relay.command("drop");
  auto lost = await_state(state, Kind::Reconnecting);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->info->code, "code2");  // the last share shows while reconnecting
  EXPECT_TRUE(handle.guests().empty());
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto hello = relay.wait_line("hello ", 4);
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->find(R"("resume":"code2")"), std::string::npos) << *hello;
  EXPECT_EQ(relay.wait_line("hello ", 1)->find("resume"), std::string::npos);
  EXPECT_EQ(retries(log), (std::vector<std::string>{"5ms", "10ms", "5ms"}));
  std::move(handle).stop();
}

TEST(RelayConnectionTask, StopDuringTheBackOffEndsAtOnce) {
  StandInRelay relay({"-answers", "error:other:busy"});
  RelayConfig config = pinned_config(relay);
  config.timings.backoff_first = std::chrono::hours(1);
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Reconnecting));
  std::move(handle).stop();
  EXPECT_EQ(state.borrow(), RelayState::off());
  EXPECT_TRUE(relay.wait_line("conn "));
  EXPECT_EQ(relay.count("conn "), 1u);
}

TEST(RelayConnectionTask, LettingTheHandleGoEndsTheClient) {
  StandInRelay relay({});
  StateReceiver state = [&] {
    auto first = relay_start(pinned_config(relay));
    // Moved around as the share side keeps it; only the last holder counts.
    std::vector<RelayHandle> kept;
    kept.push_back(std::move(first));
    RelayHandle handle = std::move(kept.back());
    kept.clear();
    auto s = handle.state();
    EXPECT_TRUE(await_state(s, Kind::Ready));
    EXPECT_EQ(relay.count("stop"), 0u);
    return s;
  }();
  EXPECT_TRUE(await_state(state, Kind::Off));
  EXPECT_TRUE(relay.wait_line("stop"));
}

}  // namespace
}  // namespace varu::relay
