/*
 * Tests the scaling of the bounds and the two ways of waiting. The scale tests change an
 * environment variable of the whole process, so a fixture puts it back afterwards. Waits expected
 * to fail get a 1 ms bound and those expected to succeed a long one, so a slow machine only delays
 * the result.
 */
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varu::testing {
namespace {

using namespace std::chrono_literals;

TEST(TimeoutScale, ReadsOnlyAPositiveNumber) {
  struct Case {
    std::string text;
    std::optional<double> scale;
  };
  const std::vector<Case> cases = {
      {"1", 1.0},
      {"3", 3.0},
      {"2.5", 2.5},
      {"0.5", 0.5},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-2", std::nullopt},
      {"abc", std::nullopt},
      {"2x", std::nullopt},
      {" 2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timeouts::parse_scale(c.text), c.scale) << '"' << c.text << '"';
}

// Saves VARU_TEST_TIMEOUT_SCALE and restores it, or unsets it if it was unset, so a run's own
// scale still holds for later tests.
class ScaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, as setenv and unsetenv may invalidate the pointer getenv gave.
    if (const char* v = std::getenv("VARU_TEST_TIMEOUT_SCALE")) saved_ = v;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("VARU_TEST_TIMEOUT_SCALE", saved_->c_str(), 1);
    else
      ::unsetenv("VARU_TEST_TIMEOUT_SCALE");
  }
  std::optional<std::string> saved_;
};

TEST_F(ScaleEnv, EveryBoundIsScaledByTheBuildAndTheEnvironment) {
  const double build = timeouts::build_scale();
#if defined(__SANITIZE_THREAD__)
  EXPECT_EQ(build, 5);
#elif defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(build, 2);
#else
  EXPECT_EQ(build, 1);
#endif
  ::unsetenv("VARU_TEST_TIMEOUT_SCALE");
  EXPECT_EQ(timeouts::scale(), build);
  const auto event = timeouts::event(), process = timeouts::process(), launcher = timeouts::launcher();
  EXPECT_LT(event, process);
  EXPECT_LT(process, launcher);

  ::setenv("VARU_TEST_TIMEOUT_SCALE", "3", 1);
  EXPECT_EQ(timeouts::scale(), 3 * build);
  // Exact, since whole milliseconds times 3 need no rounding: 10 s becomes 30 s in a plain build.
  EXPECT_EQ(timeouts::event(), 3 * event);
  EXPECT_EQ(timeouts::process(), 3 * process);
  EXPECT_EQ(timeouts::launcher(), 3 * launcher);
  EXPECT_EQ(timeouts::scaled(100ms), std::chrono::milliseconds(static_cast<long>(300 * build)));

  ::setenv("VARU_TEST_TIMEOUT_SCALE", "garbage", 1);  // counts as unset
  EXPECT_EQ(timeouts::event(), event);
}

TEST(Eventually, GivesWhetherTheConditionCameToHold) {
  std::atomic<int> calls{0};
  // True only on the third check; a further check would leave `calls` at 4.
  EXPECT_TRUE(eventually([&] { return ++calls == 3; }, 1h));
  EXPECT_EQ(calls.load(), 3);
  EXPECT_FALSE(eventually([] { return false; }, 1ms));

  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(eventually([&] { return flag.load(); }));
  setter.join();
}

TEST(EventCount, AWaitEndsOnTheSignalsItWaitsFor) {
  Event e;
  EXPECT_FALSE(e.wait(1ms));
  std::thread signaller([&] {
    e.signal();
    e.signal();
  });
  EXPECT_TRUE(e.wait_count(2));
  signaller.join();
  EXPECT_EQ(e.count(), 2u);
  EXPECT_TRUE(e.wait());  // an event already signalled ends the wait at once
  // Waiting uses up no signals: the count is still 2, so 3 is never reached.
  EXPECT_FALSE(e.wait_count(3, 1ms));
}

}  // namespace
}  // namespace varu::testing
