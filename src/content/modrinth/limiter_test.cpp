#include "content/modrinth/limiter.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

using namespace std::chrono_literals;

const MonoInstant t0{std::chrono::hours(1)};

core::HttpHeaders remaining(std::string value) { return {{"X-RateLimit-Remaining", std::move(value)}}; }

TEST(Limiter, FullBucketThenFivePerSecond) {
  Limiter l(t0);
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(l.acquire(t0)) << i;
  EXPECT_EQ(l.acquire(t0), seconds_f(0.2));
  // 0.08 s later the bucket holds 0.4 tokens: 0.12 s to the next whole one.
  const auto wait = l.acquire(t0 + 80ms);
  ASSERT_TRUE(wait);
  EXPECT_NEAR(std::chrono::duration<double>(*wait).count(), 0.12, 1e-9);
  EXPECT_FALSE(l.acquire(t0 + 80ms + *wait));
}

TEST(Limiter, RemainingHeaderLowersTheBucketAndPausesWhenLow) {
  Limiter l(t0);
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(l.acquire(t0));
  l.observe(t0, remaining("100"));
  EXPECT_EQ(l.tokens(), 100.0);
  EXPECT_FALSE(l.pause_until());

  l.observe(t0, remaining("5"));
  EXPECT_EQ(l.tokens(), 5.0);
  EXPECT_EQ(l.pause_until(), t0 + 3s);

  l.observe(t0, remaining("0"));
  EXPECT_EQ(l.pause_until(), t0 + 4s);
  // An earlier deadline never shortens a later one.
  l.observe(t0, remaining("19"));
  EXPECT_EQ(l.pause_until(), t0 + 4s);
}

TEST(Limiter, PausesKeepTheLaterDeadlineAndRefillAcrossThem) {
  Limiter l(t0);
  l.pause_for(t0, 10s);
  l.pause_for(t0, 2s);
  EXPECT_EQ(l.pause_until(), t0 + 10s);
  EXPECT_EQ(l.tokens(), 0.0);
  EXPECT_EQ(l.acquire(t0 + 4s), 6s);
  EXPECT_EQ(l.tokens(), 0.0);  // untouched while paused
  // The first acquire after the pause credits the whole time since the last
  // refill, the pause included: 50 tokens, one taken.
  EXPECT_FALSE(l.acquire(t0 + 10s));
  EXPECT_FALSE(l.pause_until());
  EXPECT_DOUBLE_EQ(l.tokens(), 49.0);
}

TEST(HeaderU64, PlainUnsignedNumbersOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"42", 42},
      {" 7\t", 7},
      {"+5", 5},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"12abc", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"\xC2\xB3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_u64({{"retry-after", c.value}}, "Retry-After"), c.want) << c.value;
  EXPECT_EQ(header_u64({}, "retry-after"), std::nullopt);
  // A value that isn't a number changes nothing.
  Limiter l(t0);
  l.observe(t0, remaining("-3"));
  l.observe(t0, remaining("lots"));
  EXPECT_EQ(l.tokens(), Limiter::kCapacity);
  EXPECT_FALSE(l.pause_until());
}

}  // namespace
}  // namespace varu::content
