/*
 * Runs a table of header values through the parser, with nullopt marking the ones it must refuse.
 */
#include "core/retry_after.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::core {
namespace {

TEST(RetryAfter, DelaySecondsOnly) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> want;
  };
  // Leading zeros don't count against the 64 bits, so a long row of them before 120 still gives
  // 120. A no-break space (c2 a0) is not ASCII, so it is refused, not trimmed.
  const std::vector<Case> cases{
      {"120", 120},
      {"+5", 5},
      {"  30\t", 30},
      {"0", 0},
      {"00000000000000000000120", 120},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"1.5", std::nullopt},
      {"1 2", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"5\x7F", std::nullopt},
      {"\xC2\xA0" "5", std::nullopt},
      {"5\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_delay_seconds(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace varu::core
