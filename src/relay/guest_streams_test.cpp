// The guests through the stand-in relay: the guest table from the relay's
// notices, TCP streams to the Minecraft and HTTP targets (independent
// clients and servers at both ends), half-closes, and the streams given up.
#include "relay/guest_streams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::relay {
namespace {

using testing::PeerProcess;
using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using varu::testing::shell_quote;
using Kind = RelayState::Kind;

// Runs a command line to its end, bounded; its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (!p) return {-1, {}};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return {::pclose(p), out};
}

// A TCP connection to 127.0.0.1:port.
base::UniqueFd dial(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fd.reset();
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(RelayGuests, TheTableFollowsTheNoticesAndStopEmptiesIt) {
  StandInRelay relay({});
  auto handle = relay_start(pinned_config(relay));
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto notice = [&](int id, const char* peer, const char* what) {
    relay.command(fmt::format(R"(frame {{"type":"guest","id":{},"kind":"minecraft","peer":"{}","state":"{}"}})", id,
                              peer, what));
  };
  notice(5, "203.0.113.5:1000", "open");
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 1; }));
  const auto first = handle.guests()[0].since;
  notice(5, "203.0.113.5:1001", "open");
  notice(9, "203.0.113.9:1000", "closed");
  notice(2, "[2001:db8::2]:7", "open");
  relay.command(R"(frame {"type":"ready"})");  // not a notice: ignored
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 2; }));
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests()[1].peer.port == 1001; }));
  auto guests = handle.guests();
  EXPECT_EQ(guests[0].id, 2u);
  EXPECT_EQ(guests[0].peer.text(), "[2001:db8::2]:7");
  EXPECT_EQ(guests[1].id, 5u);
  EXPECT_GE(guests[1].since, first);
  std::move(handle).stop();
  EXPECT_EQ(state.borrow(), RelayState::off());
}

TEST(RelayGuests, AMinecraftClientPingsAndJoinsThroughTheRelay) {
  PeerProcess server({"node", testing::minecraft_peer_script().string(), "serve",
                      R"([{"name":"dev","version":"1.20.1","motd":"through the relay","online":0,"max":20}])"});
  ASSERT_TRUE(server.ready());
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = *parse_socket_address("127.0.0.1:" + std::to_string(server.port("dev")));
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  const std::string script = shell_quote(testing::minecraft_peer_script().string());
  const std::string port = std::to_string(relay.port("tcp"));
  auto [ping_status, ping] = run("node " + script + " ping 127.0.0.1 " + port);
  EXPECT_EQ(ping_status, 0) << ping;
  EXPECT_NE(ping.find("through the relay"), std::string::npos) << ping;
  auto [join_status, join] = run("node " + script + " join 127.0.0.1 " + port + " 1.20.1 Guest1");
  EXPECT_EQ(join_status, 0) << join;
  EXPECT_NE(join.find(R"({"joined":"Guest1"})"), std::string::npos) << join;
  std::move(handle).stop();
}

TEST(RelayGuests, CurlFetchesTheHttpTargetThroughTheRelay) {
  varu::testing::HttpServer web;
  std::string big(300'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  web.route("/big", varu::testing::Reply{.body = big});
  StandInRelay relay({"-tcp-kind", "http", "-tcp-target", "web"});
  RelayConfig config = pinned_config(relay);
  config.http["web"] = *parse_socket_address("127.0.0.1:" + std::to_string(web.port()));
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto [status, body] = run("curl -sS --max-time 30 http://127.0.0.1:" + std::to_string(relay.port("tcp")) + "/big");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body.size(), big.size());
  EXPECT_TRUE(body == big);
  std::move(handle).stop();
}

// The guest ends its sending side first; the target reads to the end and
// only then answers, which still reaches the guest.
TEST(RelayGuests, AHalfCloseCarriesTheAnswerBack) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof sa;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  std::thread target([&] {
    base::UniqueFd c(::accept(listener.get(), nullptr, nullptr));
    const std::string got = read_to_end(c.get());
    const std::string answer = "read " + std::to_string(got.size()) + " bytes ending " + got.substr(got.size() - 3);
    core::ignore(::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL), "the guest checks what came");
  });
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = *parse_socket_address("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto guest = dial(relay.port("tcp"));
  ASSERT_TRUE(guest);
  std::string data(200'000, 'g');
  data += "end";
  ASSERT_EQ(::send(guest.get(), data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  ::shutdown(guest.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(guest.get()), "read 200003 bytes ending end");
  target.join();
  std::move(handle).stop();
}

// Every stream that can't reach a target is reset and stopped with code 1.
TEST(RelayGuests, StreamsWithoutATargetAreResetWithCodeOne) {
  varu::testing::HttpServer web;
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = *parse_socket_address("127.0.0.1:" + std::to_string(testing::closed_tcp_port()));
  config.udp["voice"] = *parse_socket_address("127.0.0.1:9");
  config.http["web"] = *parse_socket_address("127.0.0.1:" + std::to_string(web.port()));
  config.timings.open = std::chrono::milliseconds(200);
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  const std::vector<std::string> commands = {
      R"(open {"type":"open","id":1,"kind":"udp","target":"voice","peer":"1.2.3.4:5"})",
      R"(open {"type":"open","id":2,"kind":"http","target":"Web","peer":"1.2.3.4:5"})",
      R"(open {"type":"open","id":3,"kind":"http","peer":"1.2.3.4:5"})",
      R"(open {"type":"open","id":4,"kind":"minecraft","peer":"1.2.3.4:5"})",
      R"(open {"type":"guest","id":5,"kind":"minecraft","peer":"1.2.3.4:5","state":"open"})",
      R"(open {"type":"open","id":6,"kind":"minecraft")",
      "open-silent",
  };
  for (std::size_t i = 0; i < commands.size(); ++i) {
    relay.command(commands[i]);
    auto answer = relay.wait_line("stream-", i + 1);
    ASSERT_TRUE(answer) << commands[i];
    EXPECT_EQ(*answer, "stream-reset 1") << commands[i];
  }
  // The share goes on.
  EXPECT_EQ(state.borrow().kind, Kind::Ready);
  std::move(handle).stop();
}

}  // namespace
}  // namespace varu::relay
