#include "content/util/timestamp.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

TEST(LenientRfc3339, ReadsTheNearFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix_ms;  // nothing: unreadable
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600000},
      {"2024-05-01T12:00:00.250+02:00", 1714557600250},
      {"2024-05-01T12:00:00.250+0200", 1714557600250},  // offset without its colon
      {"2024-05-01T08:30:00-0130", 1714557600000},
      {"2024-05-01T10:00:00", 1714557600000},  // no zone: UTC
      {"  2024-05-01T10:00:00Z \n", 1714557600000},
      {"2024-05-01T10:00:00-", std::nullopt},  // a minus after byte 10 that is no offset
      {"2024-05-01T10:00:00-02", std::nullopt},
      {"2024-05-01", std::nullopt},  // a bare date gets a Z and still doesn't read
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.unix_ms.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(core::unix_ms_of(*t), *c.unix_ms) << c.text;
    }
  }
}

TEST(LenientRfc3339, NanosecondsOrderDatesFinerThanMilliseconds) {
  const auto a = parse_rfc3339("2024-05-01T10:00:00.000000001Z");
  const auto b = parse_rfc3339("2024-05-01T10:00:00.000000002Z");
  ASSERT_TRUE(a && b);
  EXPECT_LT(unix_ns_of(*a), unix_ns_of(*b));
  EXPECT_EQ(unix_ns_of(*parse_rfc3339("1970-01-01T01:00:00+01:00")), 0);
}

}  // namespace
}  // namespace varu::content
