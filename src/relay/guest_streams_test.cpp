// The guests through the stand-in relay: the guest table from the relay's
// notices, TCP streams to the Minecraft and HTTP targets (independent
// clients and servers at both ends), half-closes, and the streams given up.
#include "relay/guest_streams.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::relay {
namespace {

using testing::PeerProcess;
using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using varu::testing::connect_loopback;
using varu::testing::listen_loopback;
using varu::testing::read_to_end;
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

// A target on loopback that takes every connection and holds it until its
// guest's end comes, counting what it took.
class HoldingTarget {
 public:
  HoldingTarget() {
    std::tie(listener_, port_) = listen_loopback();
    auto stop = base::make_pipe();
    EXPECT_TRUE(stop);
    stop_read_ = std::move(stop->read);
    stop_write_ = std::move(stop->write);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingTarget() {
    const char byte = 0;
    core::ignore(::write(stop_write_.get(), &byte, 1), "one byte ends the loop");
    thread_.join();
  }
  SocketAddress address() const { return *parse_socket_address("127.0.0.1:" + std::to_string(port_)); }
  std::size_t accepted() const { return accepted_; }

 private:
  void serve() {
    std::vector<base::UniqueFd> held;
    for (;;) {
      std::vector<pollfd> fds{{stop_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      for (const auto& c : held) fds.push_back({c.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      for (std::size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        if (::recv(fds[i].fd, buf, sizeof buf, 0) <= 0) held.erase(held.begin() + static_cast<std::ptrdiff_t>(i - 2));
      }
      if (fds[1].revents != 0) {
        base::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c) {
          held.push_back(std::move(c));
          ++accepted_;
        }
      }
    }
  }

  base::UniqueFd listener_;
  base::UniqueFd stop_read_;
  base::UniqueFd stop_write_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// The table holds the guests whose streams exist: a stream's Open adds its
// guest and its end removes it; the relay's notices renew and close guests,
// and add UDP guests (which have no streams) up to their flows' limit, but
// notices of stream guests without a stream add nothing, however many.
TEST(RelayGuests, TheTableHoldsTheGuestsOfStreamsThatExist) {
  HoldingTarget target;
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = target.address();
  config.udp["voice"] = *parse_socket_address("127.0.0.1:9");
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto notice = [&](std::uint64_t id, const char* kind, const char* peer, const char* what) {
    relay.command(fmt::format(R"(frame {{"type":"guest","id":{},"kind":"{}","peer":"{}","state":"{}"}})", id, kind,
                              peer, what));
  };
  // 300 guests the relay only speaks of.
  for (std::uint64_t id = 1000; id < 1300; ++id) notice(id, "minecraft", "203.0.113.5:1000", "open");
  // A real guest, the stand-in's first (id 1).
  auto guest = connect_loopback(relay.port("tcp"));
  ASSERT_TRUE(guest);
  ASSERT_TRUE(varu::testing::eventually([&] { return target.accepted() == 1; }, varu::testing::timeouts::process()));
  ASSERT_TRUE(relay.wait_line("done frame", 300));
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 1; }));
  const GuestEntry first = handle.guests()[0];
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.kind, TargetKind::Minecraft);
  EXPECT_EQ(first.peer.text().substr(0, 10), "127.0.0.1:");

  // Notices renew it and add a UDP guest; a closed one takes that away.
  notice(1, "minecraft", "203.0.113.5:1001", "open");
  notice(7, "udp", "[2001:db8::2]:7", "open");
  ASSERT_TRUE(varu::testing::eventually([&] {
    const auto g = handle.guests();
    return g.size() == 2 && g[0].peer.port == 1001;
  }));
  EXPECT_GE(handle.guests()[0].since, first.since);
  EXPECT_EQ(handle.guests()[1].id, 7u);
  EXPECT_EQ(handle.guests()[1].kind, TargetKind::Udp);
  notice(7, "udp", "[2001:db8::2]:7", "closed");
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 1; }));

  // The guest goes: its stream ends and the table is empty.
  guest.reset();
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().empty(); }, varu::testing::timeouts::process()));
  relay.command(R"(frame {"type":"ready"})");  // not a notice: ignored
  notice(3, "minecraft", "203.0.113.9:1000", "open");
  ASSERT_TRUE(relay.wait_line("done frame", 305));
  EXPECT_TRUE(handle.guests().empty());
  EXPECT_EQ(state.borrow().kind, Kind::Ready);
  std::move(handle).stop();
  EXPECT_EQ(state.borrow(), RelayState::off());
}

// Guests past the share's cap are refused (their streams reset with code 1)
// and the log says so once; the descriptors the share holds stay at the
// cap's; once a guest leaves, a new one gets in.
TEST(RelayGuests, GuestsPastTheCapAreRefusedWithTheDescriptorsBounded) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_relay=warn");
  HoldingTarget target;
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = target.address();
  config.max_guests = 4;
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  std::vector<base::UniqueFd> guests;
  for (int i = 0; i < 4; ++i) guests.push_back(connect_loopback(relay.port("tcp")));
  ASSERT_TRUE(varu::testing::eventually([&] { return target.accepted() == 4 && handle.guests().size() == 4; },
                                        varu::testing::timeouts::process()));
  const std::size_t before = open_descriptors();
  constexpr int kTurnedAway = 12;
  std::vector<base::UniqueFd> refused;
  for (int i = 0; i < kTurnedAway; ++i) refused.push_back(connect_loopback(relay.port("tcp")));
  ASSERT_TRUE(relay.wait_line("stream-reset 1", kTurnedAway));
  EXPECT_EQ(target.accepted(), 4u);
  EXPECT_EQ(handle.guests().size(), 4u);
  // The test's own sockets to the relay, and nothing for the share.
  EXPECT_LE(open_descriptors(), before + kTurnedAway);
  EXPECT_EQ(log.count("The share has 4 guests connected, the most it takes: new guests are turned away until one "
                      "leaves."),
            1u)
      << log.text();

  guests.front().reset();
  ASSERT_TRUE(varu::testing::eventually([&] { return handle.guests().size() == 3; }, varu::testing::timeouts::process()));
  guests.push_back(connect_loopback(relay.port("tcp")));
  ASSERT_TRUE(varu::testing::eventually([&] { return target.accepted() == 5 && handle.guests().size() == 4; },
                                        varu::testing::timeouts::process()));
  EXPECT_EQ(state.borrow().kind, Kind::Ready);
  std::move(handle).stop();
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
  auto bound = listen_loopback();
  const base::UniqueFd& listener = bound.first;
  std::thread target([&] {
    base::UniqueFd c(::accept(listener.get(), nullptr, nullptr));
    const std::string got = read_to_end(c.get());
    const std::string answer = "read " + std::to_string(got.size()) + " bytes ending " + got.substr(got.size() - 3);
    core::ignore(::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL), "the guest checks what came");
  });
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.minecraft = *parse_socket_address("127.0.0.1:" + std::to_string(bound.second));
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  auto guest = connect_loopback(relay.port("tcp"));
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
