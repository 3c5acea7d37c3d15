// The guests' UDP flows: the header, the flow table's limits and sweep (on
// a manual clock), and datagrams through the stand-in relay to
// socat as an echo target.
#include "relay/datagrams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::relay {
namespace {

using testing::PeerProcess;
using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using Kind = RelayState::Kind;
using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 that plays a target.
struct UdpTarget {
  base::UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  SocketAddress address;
  UdpTarget() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    address = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&sa));
  }
  // The next datagram and the port it came from; none when none came in time.
  std::optional<std::pair<std::string, std::uint16_t>> receive(std::chrono::milliseconds bound = varu::testing::timeouts::event()) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::pair{std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
  }
  void answer(std::uint16_t port, std::string_view bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

std::vector<std::uint8_t> datagram(std::uint8_t index, std::uint32_t flow, std::string_view payload = "") {
  const std::string d = make_datagram({index, flow}, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return std::vector<std::uint8_t>(d.begin(), d.end());
}

struct Flows {
  UdpTarget t0, t1;
  RelayTargets targets;
  RelayTimings timings;
  std::vector<std::string> sent_back;
  // The flows read the clock of the runtime this thread is in.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  core::async::Runtime::Enter in_rt{rt};
  std::chrono::steady_clock::time_point start = clock->read();
  std::chrono::steady_clock::time_point now = start;
  std::optional<UdpFlows> flows;
  Flows() {
    targets.udp = {t0.address, t1.address};
    flows.emplace([this](std::string d) { sent_back.push_back(std::move(d)); }, targets, timings, 1'250'000);
  }
  // Moves the clock to `t`.
  void at(std::chrono::steady_clock::time_point t) {
    clock->advance_to(t);
    now = t;
  }
  void feed(const std::vector<std::uint8_t>& d) { flows->on_datagram(d); }
  // Polls the flows' sockets once, briefly, and serves what is ready.
  void serve(std::chrono::milliseconds bound) {
    std::vector<pollfd> fds;
    flows->add_polls(fds);
    if (::poll(fds.data(), fds.size(), static_cast<int>(bound.count())) > 0) flows->handle_polls(fds);
  }
};

TEST(RelayDatagrams, HeadersAreReadAndWritten) {
  EXPECT_FALSE(read_datagram_header(std::vector<std::uint8_t>{0, 0, 0, 1}));
  auto h = read_datagram_header(std::vector<std::uint8_t>{3, 0x01, 0x02, 0x03, 0x04, 'x'});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->index, 3);
  EXPECT_EQ(h->flow, 0x01020304u);
  EXPECT_EQ(make_datagram({3, 0x01020304u}, std::vector<std::uint8_t>{'x'}), std::string("\x03\x01\x02\x03\x04x", 6));
}

TEST(RelayDatagrams, AFiveByteDatagramIsAnEmptyOneAndAnswersComeBackWithTheHeader) {
  Flows f;
  f.feed(datagram(0, 7));
  auto got = f.t0.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "");
  f.t0.answer(got->second, "pong");
  ASSERT_TRUE(varu::testing::eventually([&] {
    f.serve(10ms);
    return !f.sent_back.empty();
  }));
  EXPECT_EQ(f.sent_back[0], make_datagram({0, 7}, std::vector<std::uint8_t>{'p', 'o', 'n', 'g'}));
  // Too short, and an index past the targets: dropped, no flow made.
  f.feed({0, 0, 0, 9});
  f.feed(datagram(2, 7, "x"));
  EXPECT_EQ(f.flows->size(), 1u);
}

TEST(RelayDatagrams, ATargetHasAtMost256Flows) {
  Flows f;
  std::set<std::uint16_t> ports;
  for (std::uint32_t id = 1; id <= 257; ++id) f.feed(datagram(0, id, std::to_string(id)));
  EXPECT_EQ(f.flows->size(), 256u);
  for (int i = 0; i < 256; ++i) {
    auto got = f.t0.receive();
    ASSERT_TRUE(got) << i;
    EXPECT_NE(got->first, "257");
    ports.insert(got->second);
  }
  EXPECT_EQ(ports.size(), 256u);
  // The flows there go on, and so do other targets.
  f.feed(datagram(0, 1, "again"));
  EXPECT_EQ(f.t0.receive()->first, "again");
  f.feed(datagram(1, 257, "other"));
  EXPECT_EQ(f.t1.receive()->first, "other");
  EXPECT_EQ(f.flows->size(), 257u);
}

// The first sweep comes at once, the next ones a sweep period apart; each
// removes the flows quiet for the idle limit or longer.
TEST(RelayDatagrams, TheSweepRemovesFlowsQuietForTheIdleLimit) {
  Flows f;
  f.flows->handle_deadlines(f.now);
  f.feed(datagram(0, 1, "a"));  // at 0 s
  const auto first = f.t0.receive();
  f.at(f.start + 1s);
  f.feed(datagram(0, 2, "b"));  // at 1 s
  f.t0.receive();
  for (auto at : {10s, 20s, 30s, 40s, 50s}) {
    f.at(f.start + at);
    f.flows->handle_deadlines(f.now);
  }
  EXPECT_EQ(f.flows->next_deadline(), f.start + 60s);
  f.at(f.start + 60s);
  f.flows->handle_deadlines(f.now);
  EXPECT_EQ(f.flows->size(), 1u);  // 60 s quiet: gone; 59 s: kept
  f.at(f.start + 70s);
  f.flows->handle_deadlines(f.now);
  EXPECT_EQ(f.flows->size(), 0u);
  // The same key later makes a new flow with a new socket.
  f.feed(datagram(0, 1, "c"));
  auto again = f.t0.receive();
  ASSERT_TRUE(again && first);
  EXPECT_NE(again->second, first->second);
}

TEST(RelayDatagrams, GuestUdpReachesSocatThroughTheRelayAndBack) {
  const std::uint16_t echo_port = testing::closed_udp_port();
  PeerProcess socat({"sh", "-c", "exec socat -d -d UDP4-LISTEN:" + std::to_string(echo_port) + ",bind=127.0.0.1,fork PIPE 2>&1"},
                    false);
  ASSERT_TRUE(socat.wait_contains("listening on"));
  StandInRelay relay({});
  RelayConfig config = pinned_config(relay);
  config.udp["voice"] = *parse_socket_address("127.0.0.1:" + std::to_string(echo_port));
  auto handle = relay_start(config);
  auto state = handle.state();
  ASSERT_TRUE(await_state(state, Kind::Ready));
  // A guest on the relay's public UDP port talks to the echo.
  UdpTarget guest;
  guest.answer(relay.port("udp"), "hello over the relay");
  auto back = guest.receive(varu::testing::timeouts::process());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, "hello over the relay");
  // A datagram of the relay's own comes back with its header.
  relay.command("dgram 00000000096869");
  auto in = relay.wait_line("dgram-in ");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, "dgram-in 00000000096869");
  std::move(handle).stop();
}

}  // namespace
}  // namespace varu::relay
