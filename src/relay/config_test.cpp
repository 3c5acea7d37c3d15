// The relay address, the start checks in their order, socket addresses and
// the stop signal.
#include "relay/config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "relay/client.h"

namespace varu::relay {
namespace {

// The refused rows cover both ways to fail: a port that isn't a plain number up to 65535, and a
// host that is empty or still holds a colon. `::1` belongs to the second, since it splits into
// host `:` and port 1. Port 0 is accepted as it stands.
TEST(RelayConfig, RelayAddressesReadAsHostAndPort) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> want;
  };
  const std::vector<Case> cases = {
      {"relay.example:7000", std::pair{std::string("relay.example"), std::uint16_t{7000}}},
      {"relay.example", std::pair{std::string("relay.example"), std::uint16_t{4433}}},
      {"127.0.0.1:9", std::pair{std::string("127.0.0.1"), std::uint16_t{9}}},
      {"[::1]:4433", std::pair{std::string("::1"), std::uint16_t{4433}}},
      {"[2001:db8::1]:80", std::pair{std::string("2001:db8::1"), std::uint16_t{80}}},
      {"relay.example:0", std::pair{std::string("relay.example"), std::uint16_t{0}}},
      {"relay.example:", std::nullopt},
      {":7000", std::nullopt},
      {"", std::nullopt},
      {"relay.example:65536", std::nullopt},
      {"relay.example:+1", std::nullopt},
      {"::1", std::nullopt},
      {"::1:4433", std::nullopt},
      {"[::1]", std::nullopt},
  };
  // The text is printed with a failure, as the rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(parse_relay_address(c.text), c.want) << c.text;
}

// Names, short IPv4 forms such as `127.1`, zone ids, leading spaces and addresses without a port
// are all refused.
TEST(RelayConfig, SocketAddressesAreIpLiteralsOnly) {
  for (const char* good : {"127.0.0.1:25565", "[::1]:1", "[::ffff:127.0.0.1]:5", "0.0.0.0:0"}) {
    auto a = parse_socket_address(good);
    ASSERT_TRUE(a) << good;
  }
  EXPECT_EQ(parse_socket_address("[::ffff:127.0.0.1]:5")->text(), "[::ffff:127.0.0.1]:5");
  EXPECT_EQ(parse_socket_address("[0:0::1]:5")->text(), "[::1]:5");
  for (const char* bad : {"localhost:1", "127.0.0.1", "127.1:5", "[::1]5", "1.2.3.4:65536", "1.2.3.4:-1", "::1:5",
                          "[fe80::1%eth0]:5", " 1.2.3.4:5"})
    EXPECT_FALSE(parse_socket_address(bad)) << bad;
}

// Passes each check as it stands, so a row of the table below fails only through what it changes.
RelayConfig good_config() {
  RelayConfig c;
  c.relay = "relay.example:4433";
  c.token = "t";
  c.minecraft = *parse_socket_address("127.0.0.1:25565");
  return c;
}

// The names `t0`, `t1` and so on are distinct and valid and the address is loopback, so the map
// holds exactly `n` entries and nothing but their count can be refused.
std::map<std::string, SocketAddress> targets(std::size_t n) {
  std::map<std::string, SocketAddress> m;
  for (std::size_t i = 0; i < n; ++i) m[fmt::format("t{}", i)] = *parse_socket_address("127.0.0.1:1");
  return m;
}

// Rows with two faults at once pin the order of the checks: the message wanted is that of the
// earlier check. A check moved in `check_relay_config` shows up here even if each check still
// works alone.
TEST(RelayConfig, StartChecksComeInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(RelayConfig&)> change;
    std::optional<std::string> want;
  };
  // A private network address is still not loopback, so it serves wherever a target must be
  // refused for its address.
  const SocketAddress lan = *parse_socket_address("192.168.1.20:25565");
  const std::vector<Case> cases = {
      {"good", [](RelayConfig&) {}, std::nullopt},
      {"bad address before no token", [](RelayConfig& c) { c.relay = "a:b:c"; c.token.clear(); },
       "bad relay address `a:b:c`"},
      {"no token", [](RelayConfig& c) { c.token.clear(); }, "no token"},
      {"unspecified minecraft", [](RelayConfig& c) { c.minecraft = *parse_socket_address("0.0.0.0:25565"); },
       "target minecraft (0.0.0.0:25565) isn't a loopback address"},
      {"loopback before count", [&](RelayConfig& c) { c.minecraft = lan; c.udp = targets(20); },
       "target minecraft (192.168.1.20:25565) isn't a loopback address"},
      {"lan udp", [&](RelayConfig& c) { c.udp["voice"] = lan; }, "target voice (192.168.1.20:25565) isn't a loopback address"},
      {"lan http", [&](RelayConfig& c) { c.http["web"] = *parse_socket_address("[2001:db8::1]:80"); },
       "target web ([2001:db8::1]:80) isn't a loopback address"},
      {"ipv6 loopback and mapped", [](RelayConfig& c) {
         c.minecraft = *parse_socket_address("[::1]:25565");
         c.udp["v"] = *parse_socket_address("[::ffff:127.0.0.1]:1");
         c.http["w"] = *parse_socket_address("127.3.4.5:1");
       }, std::nullopt},
      {"mapped non-loopback", [](RelayConfig& c) { c.udp["v"] = *parse_socket_address("[::ffff:10.0.0.1]:1"); },
       "target v ([::ffff:10.0.0.1]:1) isn't a loopback address"},
      {"16 and 16", [](RelayConfig& c) { c.udp = targets(16); c.http = targets(16); }, std::nullopt},
      {"17 udp", [](RelayConfig& c) { c.udp = targets(17); }, "more than 16 udp targets"},
      {"17 http", [](RelayConfig& c) { c.http = targets(17); }, "more than 16 http targets"},
      {"names that pass", [](RelayConfig& c) {
         // The last name has 26 letters and 6 digits, exactly the 32 characters allowed; the row
         // with 33 tests the other side of that limit.
         for (const char* n : {"a", "web-2", "0", "abcdefghijklmnopqrstuvwxyz012345"})
           c.http[n] = *parse_socket_address("127.0.0.1:1");
       }, std::nullopt},
      {"empty name", [](RelayConfig& c) { c.udp[""] = *parse_socket_address("127.0.0.1:1"); },
       "bad udp target name `` (a-z, 0-9 and -, up to 32)"},
      {"upper case", [](RelayConfig& c) { c.http["Web"] = *parse_socket_address("127.0.0.1:1"); },
       "bad http target name `Web` (a-z, 0-9 and -, up to 32)"},
      {"underscore", [](RelayConfig& c) { c.http["a_b"] = *parse_socket_address("127.0.0.1:1"); },
       "bad http target name `a_b` (a-z, 0-9 and -, up to 32)"},
      {"non-ascii", [](RelayConfig& c) { c.http["caf\xc3\xa9"] = *parse_socket_address("127.0.0.1:1"); },
       "bad http target name `caf\xc3\xa9` (a-z, 0-9 and -, up to 32)"},
      {"33 characters", [](RelayConfig& c) { c.udp[std::string(33, 'a')] = *parse_socket_address("127.0.0.1:1"); },
       fmt::format("bad udp target name `{}` (a-z, 0-9 and -, up to 32)", std::string(33, 'a'))},
      {"udp names before http count", [](RelayConfig& c) { c.udp["A"] = *parse_socket_address("127.0.0.1:1"); c.http = targets(17); },
       "bad udp target name `A` (a-z, 0-9 and -, up to 32)"},
      {"pin with colons", [](RelayConfig& c) {
         std::string pin;
         // Joins 32 pairs with 31 colons, none before the first, which makes 64 hex digits once
         // the colons are left out. The rows after it are one digit short and one digit long.
         for (int i = 0; i < 32; ++i) pin += (i ? ":" : "") + std::string("AB");
         c.fingerprint = pin;
       }, std::nullopt},
      {"63 digits", [](RelayConfig& c) { c.fingerprint = std::string(63, 'a'); },
       fmt::format("bad fingerprint `{}`", std::string(63, 'a'))},
      {"65 digits", [](RelayConfig& c) { c.fingerprint = std::string(65, 'a'); },
       fmt::format("bad fingerprint `{}`", std::string(65, 'a'))},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each row keeps one row's change from reaching the next.
    RelayConfig config = good_config();
    c.change(config);
    EXPECT_EQ(check_relay_config(config), c.want) << c.name;
  }
}

// The empty token makes `relay_start` return before it starts a task, so `stop` has nothing to
// join and goes straight to publishing off.
TEST(RelayConfig, AFailedCheckGivesAFailedHandleThatStopsAtOnce) {
  RelayConfig config = good_config();
  config.token.clear();
  auto handle = relay_start(config);
  // Taken before `stop` so that the same receiver sees both states, first failed and then off.
  auto state = handle.state();
  EXPECT_EQ(state.borrow(), RelayState::failed("no token"));
  EXPECT_TRUE(handle.guests().empty());
  // `stop` can be called only on an rvalue, hence the move. It moves nothing out by itself: the
  // handle keeps its state cell until it is destroyed at the end of the test.
  std::move(handle).stop();
  EXPECT_EQ(state.borrow(), RelayState::off());
}

// Two channels, because either condition must be enough alone: the first sender sets the flag and
// stays open, the second closes with the flag still false.
TEST(RelayConfig, WaitForStopSeesTheFlagOrAGoneSender) {
  {
    auto [tx, rx] = core::async::watch_channel(false);
    // With the flag false and the sender alive, the poll times out, the one case that answers
    // false.
    EXPECT_FALSE(stop_requested(rx));
    tx.send(true);
    // The flag is already true, so a wait without a limit returns at once; if the signal were
    // missed the test would hang here.
    EXPECT_TRUE(wait_for_stop(rx, core::async::Until::forever()));
  }
  {
    auto [tx, rx] = core::async::watch_channel(false);
    tx.close();
    EXPECT_TRUE(wait_for_stop(rx, core::async::Until::forever()));
    // The value never became true on this channel, so the answer can only come from the closed
    // sender.
    EXPECT_TRUE(stop_requested(rx));
  }
}

}  // namespace
}  // namespace varu::relay
