// The ping through the system's own resolver, in a network namespace of its
// own: each case runs this test program again under `unshare --mount --net`,
// where /etc/resolv.conf and /etc/hosts are bind-mounted to name a DNS server
// on the namespace's loopback (dnsmasq, or a silent socket). Needs root;
// elsewhere the cases skip with the reason.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "online/ping/dropping_listener_test_support.h"
#include "online/ping/peer_test_support.h"
#include "online/ping/pinger.h"
#include "tests/support/child_test.h"
#include "tests/support/fake_dns.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;

constexpr const char* kScenario = "VARU_PING_NETNS";

bool in_child() { return std::getenv(kScenario) != nullptr; }

// Runs `test` (this suite's child case) in a namespace of its own.
void run_in_namespace(const std::string& test) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  if (std::system("unshare --mount --net true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare --mount --net is not allowed here";
  const auto run = varu::testing::run_self("PingNetns." + test, {{kScenario, "1"}}, "unshare --mount --net", 60);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

// Inside the namespace: loopback up, the resolver files replaced.
void prepare_namespace(const varu::testing::TempDir& dir, const std::string& resolv_conf) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
  ifr.ifr_flags |= IFF_UP;
  ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
  const auto resolv = dir.write("resolv.conf", resolv_conf);
  const auto hosts = dir.write("hosts", "127.0.0.1 localhost\n");
  ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

std::shared_ptr<Pinger> system_pinger() { return std::make_shared<Pinger>(default_ping_config()); }

TEST(PingNetns, NamesThroughDnsmasq) { run_in_namespace("ChildNamesThroughDnsmasq"); }

TEST(PingNetns, ChildNamesThroughDnsmasq) {
  if (!in_child()) GTEST_SKIP() << "runs inside its namespace only";
  varu::testing::TempDir dir;
  prepare_namespace(dir, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  if (HasFatalFailure()) return;
  testing::HostilePeer peer({"ok=status"});
  ASSERT_TRUE(peer.ready());
  const std::uint16_t port = peer.port("ok");
  // The same port on ::1 drops every connection.
  testing::DroppingListener dropping("::1", port);
  varu::testing::FakeDns dns({"--host-record=dual.test,127.0.0.1,::1", "--host-record=play.test,127.0.0.1",
                              "--host-record=none.test,127.0.0.1", "--host-record=nosrv.test,127.0.0.1",
                              "--srv-host=_minecraft._tcp.mc.test,play.test," + std::to_string(port),
                              "--srv-host=_minecraft._tcp.none.test,."},
                             "127.0.0.1", 53);
  ASSERT_TRUE(dns.ready()) << dns.log();
  varu::testing::LogCapture log(dir, "varu_online::ping=debug");
  auto pinger = system_pinger();
  const std::string p = std::to_string(port);

  // An SRV target through the system configuration's resolver.
  EXPECT_TRUE(ping_server(pinger, "mc.test", 767).online);
  // "." means no service: the address itself (nothing listens on 25565).
  EXPECT_EQ(ping_server(pinger, "none.test", 767).error_code, "refused");
  // No SRV record: silent, then the address itself.
  EXPECT_EQ(ping_server(pinger, "nosrv.test:" + p, 767).error_code, std::nullopt);
  EXPECT_EQ(ping_server(pinger, "nosrv.test", 767).error_code, "refused");
  // A name that doesn't exist: UnknownHost, without a log.
  EXPECT_EQ(ping_server(pinger, "nothere.test:" + p, 767).error, "Unknown host");
  const std::string text = log.text();
  EXPECT_EQ(text.find("resolving"), std::string::npos) << text;
  EXPECT_EQ(text.find("SRV lookup"), std::string::npos) << text;

  // IPv6 first drops; IPv4 starts 250 ms later and wins.
  const auto start = Clock::now();
  const PingResult dual = ping_server(pinger, "dual.test:" + p, 767);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(dual.online) << dual.error.value_or("");
  EXPECT_GE(took, 240ms);
  EXPECT_LT(took, 1500ms + varu::testing::timeouts::event());
}

TEST(PingNetns, SilentDnsServer) { run_in_namespace("ChildSilentDnsServer"); }

TEST(PingNetns, ChildSilentDnsServer) {
  if (!in_child()) GTEST_SKIP() << "runs inside its namespace only";
  varu::testing::TempDir dir;
  // The resolver would wait 4 s; our 3 s come first.
  prepare_namespace(dir, "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n");
  if (HasFatalFailure()) return;
  const base::UniqueFd silent_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int silent = silent_fd.get();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  varu::testing::LogCapture log(dir, "varu_online::ping=debug");
  auto pinger = system_pinger();

  // Without SRV: the resolution's own 3 s.
  auto start = Clock::now();
  const PingResult direct = ping_server(pinger, "mc.example.org:25566", 767);
  auto took = Clock::now() - start;
  EXPECT_EQ(direct.error, "Can't resolve address");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4000ms + varu::testing::timeouts::event());
  EXPECT_EQ(log.count("resolving mc.example.org failed: DNS timed out"), 1u) << log.text();

  // With SRV: its 3 s (logged), then the resolution has the 2 s left.
  start = Clock::now();
  const PingResult srv = ping_server(pinger, "mc.example.org", 767);
  took = Clock::now() - start;
  EXPECT_EQ(srv.error, "Can't resolve address");
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6000ms + varu::testing::timeouts::event());
  EXPECT_EQ(log.count("SRV lookup for mc.example.org timed out"), 1u) << log.text();
  EXPECT_EQ(log.count("resolving mc.example.org failed: DNS timed out"), 2u) << log.text();
}

}  // namespace
}  // namespace varu::online
