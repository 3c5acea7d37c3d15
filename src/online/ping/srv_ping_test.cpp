// SRV records followed by the ping, against a real DNS server on loopback.
// Every name resolved here is answered without the system's DNS (SRV
// targets are "localhost", from the hosts file).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/ping/peer_test_support.h"
#include "online/ping/pinger.h"
#include "tests/support/fake_dns.h"

namespace varu::online {
namespace {

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PingSrv, TargetsAreFollowedAndTheHandshakeKeepsTheTypedAddress) {
  testing::HostilePeer peer({"ok=status"});
  ASSERT_TRUE(peer.ready());
  const std::string port = std::to_string(peer.port("ok"));
  const std::string closed = std::to_string(testing::closed_port());
  varu::testing::FakeDns dns({
      "--srv-host=_minecraft._tcp.mc.test,localhost," + port,
      "--srv-host=_minecraft._tcp.two.test,localhost," + closed + ",1",
      "--srv-host=_minecraft._tcp.two.test,localhost," + port + ",2",
  });
  ASSERT_TRUE(dns.ready()) << dns.log();
  const std::string servers = dns.servers();
  auto pinger = std::make_shared<Pinger>(default_ping_config(), nullptr, [servers] {
    auto r = SrvResolver::create(servers);
    return r ? *r : nullptr;
  });

  struct Case {
    std::string address;
    std::string handshake;
  };
  const std::vector<Case> cases{
      {"mc.test", "mc.test 25565"},
      {"MC.test:25565", "MC.test 25565"},  // an explicit default port asks for SRV as well
      {"mc.test.", "mc.test. 25565"},
      {"two.test", "two.test 25565"},  // the first target refuses, the second answers
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    // A protocol number of its own per case: the first three share a host.
    const PingResult r = ping_server(pinger, c.address, static_cast<std::int32_t>(700 + n));
    EXPECT_TRUE(r.online) << c.address << " " << r.error.value_or("");
    ASSERT_TRUE(peer.wait_handshakes("ok", ++n)) << c.address;
    EXPECT_EQ(peer.handshakes("ok").back(), c.handshake);
  }
  const std::string log = dns.log();
  EXPECT_EQ(count(log, "query[SRV]"), 4u) << log;
  EXPECT_EQ(count(log, "query[SRV] _minecraft._tcp.MC.test from"), 1u) << log;
  // An IP literal never asks.
  (void)ping_server(pinger, "127.0.0.1", 767);
  EXPECT_EQ(count(dns.log(), "query[SRV]"), 4u);
}

}  // namespace
}  // namespace varu::online
