/*
 * Checks the ordering of SRV answers and the lookup itself. The ordering tests pass hand-made
 * answers and a generator with a fixed seed to order_srv_targets, so a failure can be repeated.
 * The lookup tests send real queries: SrvLookupTest starts one FakeDns server for its whole suite,
 * and the last test uses a socket that never answers to see the time limit work.
 */
#include "online/ping/srv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/fake_dns.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;

ServerAddress lobby() { return ServerAddress{"mc.example.org", 25565, false}; }

std::vector<std::string> hosts(const std::vector<ConnectTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.host);
  return out;
}

TEST(SrvOrder, QueryNameHasOneFinalDot) {
  EXPECT_EQ(srv_query_name("mc.example.org"), "_minecraft._tcp.mc.example.org.");
  EXPECT_EQ(srv_query_name("mc.example.org..."), "_minecraft._tcp.mc.example.org.");
}

TEST(SrvOrder, NoUsableAnswerGivesTheAddressItself) {
  std::mt19937_64 random(1);
  const std::vector<std::vector<SrvTarget>> cases{
      {},
      {SrvTarget{".", 25565, 0, 0}},
      {SrvTarget{"", 25570, 1, 5}, SrvTarget{".", 25571, 2, 5}},
  };
  for (const auto& answers : cases) {
    const auto got = order_srv_targets(lobby(), answers, random);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (ConnectTarget{"mc.example.org", 25565, false}));
  }
}

// The host "ten" comes first in the input but has priority 10, so it must end up last. For the
// equal pair r is 0, 1 or 2: 0 and 1 pick "five-a" and 2 picks "five-b".
TEST(SrvOrder, PriorityFirstThenWeightedDraw) {
  std::mt19937_64 random(7);
  std::map<std::vector<std::string>, int> orders;
  for (int i = 0; i < 400; ++i) {
    const auto got = order_srv_targets(
        lobby(), {SrvTarget{"ten", 1, 10, 1}, SrvTarget{"five-a", 2, 5, 1}, SrvTarget{"five-b", 3, 5, 1}}, random);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].from_srv);
    EXPECT_EQ(got[2], (ConnectTarget{"ten", 1, true}));
    ++orders[hosts(got)];
  }
  // Both orders of the priority-5 pair occur.
  EXPECT_EQ(orders.size(), 2u);
}

// The input has "heavy" first, so this also covers the zero-first sort: without it the running sum
// of 100 would reach every r from 0 to 100 and "zero" would never win.
TEST(SrvOrder, WeightZeroWinsAboutOnceIn101) {
  std::mt19937_64 random(42);
  int zero_first = 0;
  // One of the 101 values of r picks "zero", and 20200 / 101 is 200. The standard deviation is
  // about 14, so both bounds below are more than five deviations away.
  constexpr int kRuns = 20200;
  for (int i = 0; i < kRuns; ++i) {
    const auto got = order_srv_targets(lobby(), {SrvTarget{"heavy", 1, 0, 100}, SrvTarget{"zero", 2, 0, 0}}, random);
    if (got[0].host == "zero") ++zero_first;
  }
  // Expected 200; the bounds are far outside what chance gives.
  EXPECT_GT(zero_first, 120);
  EXPECT_LT(zero_first, 290);
}

class SrvLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // After the name, an SRV record lists target, port, priority and weight; the one for none.test
    // has only the target ".". The TXT record makes its name exist without an SRV record.
    dns_ = new testing::FakeDns({
        "--srv-host=_minecraft._tcp.mc.test,play.test,25570,0,0",
        "--srv-host=_minecraft._tcp.none.test,.",
        "--srv-host=_minecraft._tcp.three.test,ten.test,1,10,0",
        "--srv-host=_minecraft._tcp.three.test,five-a.test,2,5,1",
        "--srv-host=_minecraft._tcp.three.test,five-b.test,3,5,1",
        "--txt-record=_minecraft._tcp.txt.test,x",
    });
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  static testing::FakeDns* dns_;
};
testing::FakeDns* SrvLookupTest::dns_ = nullptr;

TEST_F(SrvLookupTest, AnswersAgainstARealServer) {
  ASSERT_TRUE(dns_->ready()) << dns_->log();
  auto resolver = SrvResolver::create(dns_->servers());
  ASSERT_TRUE(resolver) << resolver.error().to_string();
  using O = SrvLookup::Outcome;
  struct Case {
    std::string host;
    O outcome;
    std::vector<SrvTarget> targets;
  };
  const std::vector<Case> cases{
      {"mc.test", O::Answer, {SrvTarget{"play.test", 25570, 0, 0}}},
      {"mc.test.", O::Answer, {SrvTarget{"play.test", 25570, 0, 0}}},
      {"three.test", O::Answer, {}},
      {"txt.test", O::NoRecords, {}},      // the name exists without SRV
      {"nothere.test", O::NoRecords, {}},  // the name doesn't exist
  };
  for (const auto& c : cases) {
    const auto got = (*resolver)->lookup(srv_query_name(c.host), Clock::now() + 3s);
    EXPECT_EQ(got.outcome, c.outcome) << c.host << " " << got.error;
    // An empty list means that targets aren't compared: the records of three.test have no fixed
    // order in the answer, so their count and final order are checked further down.
    if (!c.targets.empty()) {
      EXPECT_EQ(got.targets, c.targets) << c.host;
    }
  }
  EXPECT_NE(dns_->log().find("_minecraft._tcp.mc.test"), std::string::npos);

  // The "." target: one record that says there is no service.
  const auto none = (*resolver)->lookup(srv_query_name("none.test"), Clock::now() + 3s);
  // The lookup still counts as an answer. Its target is empty once trailing dots are cut, and it
  // is order_srv_targets that drops it and returns the address.
  ASSERT_EQ(none.outcome, O::Answer);
  const auto none_order = order_srv_targets(ServerAddress{"none.test", 25565, false}, none.targets);
  EXPECT_EQ(none_order, (std::vector<ConnectTarget>{{"none.test", 25565, false}}));

  const auto three = (*resolver)->lookup(srv_query_name("three.test"), Clock::now() + 3s);
  ASSERT_EQ(three.targets.size(), 3u);
  const auto order = hosts(order_srv_targets(ServerAddress{"three.test", 25565, false}, three.targets));
  EXPECT_EQ(order.back(), "ten.test");
}

// The UDP socket is bound but never read, so queries reach an open port and get no reply. A closed
// port could be refused at once, and the lookup would end early.
TEST(SrvLookup, SilentServerEndsAtTheLimit) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  auto resolver = SrvResolver::create("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  ASSERT_TRUE(resolver);
  const auto start = Clock::now();
  const auto got = (*resolver)->lookup(srv_query_name("mc.example.org"), start + 3s);
  const auto took = Clock::now() - start;
  EXPECT_EQ(got.outcome, SrvLookup::Outcome::TimedOut);
  // An earlier end would mean that c-ares gave up before the limit.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4000ms + varu::testing::timeouts::event());
}

}  // namespace
}  // namespace varu::online
