/*
 * Checks the retry decisions as plain functions, with hand-built response heads and a fixed clock
 * instead of a server. Most tests are tables of an input and the wanted result, weighted towards
 * limits and malformed text. The delay test checks bounds because the jitter is random.
 */
#include "core/download/retry.h"

#include <gtest/gtest.h>

#include <limits>

namespace varu::core {
namespace {

HttpHead head_with(std::uint16_t status, std::string name, std::string value) {
  HttpHead h;
  h.status = status;
  h.headers.push_back({std::move(name), std::move(value)});
  return h;
}

// The values sit at the edges of the classes: 299, 500 and 599 are inside theirs, while 600 falls
// through to NextUrl.
TEST(RetryDecisions, StatusClasses) {
  struct Case {
    std::uint16_t status;
    AttemptClass want;
  } cases[] = {{200, AttemptClass::Pass},    {206, AttemptClass::Pass},    {299, AttemptClass::Pass},
               {408, AttemptClass::Retry},   {429, AttemptClass::Retry},   {500, AttemptClass::Retry},
               {599, AttemptClass::Retry},   {304, AttemptClass::NextUrl}, {404, AttemptClass::NextUrl},
               {416, AttemptClass::NextUrl}, {101, AttemptClass::NextUrl}, {600, AttemptClass::NextUrl}};
  for (const auto& c : cases) EXPECT_EQ(classify_status(c.status), c.want) << c.status;
}

// The offset asked for is 100 in each case, so a well-formed range starting at 0 must fail too.
// The long number overflows 64 bits and has to be refused, not wrapped.
TEST(RetryDecisions, RangeHonoured) {
  struct Case {
    std::uint16_t status;
    std::string content_range;
    bool want;
  } cases[] = {
      {206, "bytes 100-199/200", true},  {206, "bytes +100-199/200", true}, {206, "bytes 0-199/200", false},
      {200, "bytes 100-199/200", false}, {206, "bytes -199/200", false},    {206, "bytes", false},
      {206, "items 100-199/200", false}, {206, "bytes 1x0-199/200", false},
      {206, "bytes 99999999999999999999999-1/2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(range_honoured(head_with(c.status, "Content-Range", c.content_range), 100), c.want) << c.content_range;
  HttpHead none;
  none.status = 206;
  EXPECT_FALSE(range_honoured(none, 100));
}

TEST(RetryDecisions, RetryAfterHints) {
  using namespace std::chrono;
  // A fixed moment on a whole second makes the expected distances exact: 08:13:01 is 30 seconds
  // after 08:12:31.
  auto now = system_clock::time_point(seconds(parse_rfc2822("Tue, 15 Nov 1994 08:12:31 GMT").value()));
  struct Case {
    std::string value;
    std::optional<milliseconds> want;
  } cases[] = {
      {"120", seconds(120)},
      {" +5 ", seconds(5)},
      {"Tue, 15 Nov 1994 08:13:01 GMT", seconds(30)},
      {"15 Nov 1994 09:12:31 +0100", seconds(0)},  // the same moment
      {"Mon, 14 Nov 1994 08:12:31 GMT", seconds(0)},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"12\x01", std::nullopt},
      // Far-future values any server may send: clamped, never overflowing.
      {"Fri, 01 Jan 2300 00:00:00 GMT", seconds(9'628'904'849)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", seconds(252'617'413'648)},
      {"99999999999999999999", std::nullopt},
      {"18446744073709551615", milliseconds(std::numeric_limits<std::int64_t>::max() / 1000 * 1000)},
  };
  // The twenty nines don't fit in 64 bits and give no hint. The largest unsigned value does parse,
  // and is clamped to 9,223,372,036,854,775,000 ms.
  for (const auto& c : cases) EXPECT_EQ(retry_after_hint(head_with(503, "Retry-After", c.value), now), c.want) << c.value;
  EXPECT_EQ(retry_after_hint(HttpHead{}, now), std::nullopt);
}

TEST(RetryDecisions, Rfc2822Dates) {
  // 1900 is a century year and has no 29 February, while 2000 is divisible by 400 and has one. For
  // the zones, midnight is 1,704,067,200: +0130 takes off 5,400 seconds and -2359 adds 86,340.
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", 784887151},
      {"29 Feb 2024 00:00:00 GMT", 1709164800},
      {"29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"29 Feb 2000 00:00:00 GMT", 951782400},
      {"31 Feb 2024 00:00:00 GMT", std::nullopt},
      {"31 Apr 2024 00:00:00 GMT", std::nullopt},
      {"31 Dec 2024 23:59:59 GMT", 1735689599},
      {"01 Jan 2024 00:00:00 +0130", 1704061800},
      {"01 Jan 2024 00:00:00 -2359", 1704153540},
      {"01 Jan 2024 00:00:00 +9999", std::nullopt},
      {"01 Jan 2024 00:00:00 +2400", std::nullopt},
      {"01 Jan 2024 00:00:00 +0060", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc2822(c.text), c.want) << c.text;
}

TEST(RetryDecisions, DelaysStayInTheirBounds) {
  using namespace std::chrono;
  DownloadPolicy p;
  // The server asks for two minutes, but `max_delay` holds for hints too.
  EXPECT_EQ(retry_delay(p, 1, seconds(120)), seconds(30));
  EXPECT_EQ(retry_delay(p, 1, milliseconds(0)), milliseconds(0));
  // Repeated because each call draws new jitter; a single draw could miss a wrong bound.
  for (int i = 0; i < 200; ++i) {
    auto d1 = retry_delay(p, 1, std::nullopt);
    auto d2 = retry_delay(p, 2, std::nullopt);
    EXPECT_GE(d1, milliseconds(500));
    // The upper bound is exclusive: the random factor stays below 1, so the jitter on 500 ms stays
    // below 250 ms.
    EXPECT_LT(d1, milliseconds(750));
    EXPECT_GE(d2, milliseconds(1000));
    EXPECT_LT(d2, milliseconds(1500));
  }
  // At attempt 40 an unlimited shift of 39 bits would be far out of range of any useful wait; the
  // limited one still ends at the cap.
  EXPECT_EQ(retry_delay(p, 40, std::nullopt), seconds(30));
  p.base_delay = milliseconds::max();
  // The doubled base would overflow, so it is held at the largest value, as is the sum with the
  // jitter, before the cap brings it to 30 seconds.
  EXPECT_EQ(retry_delay(p, 3, std::nullopt), seconds(30));
}

}  // namespace
}  // namespace varu::core
