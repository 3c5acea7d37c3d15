/*
 * Checks the time functions against fixed instants, mostly at the edges where a result changes
 * kind: the epoch, year 0, year 10000, and the lowest second count accepted. Formatting and
 * parsing are tested from tables whose rows print their text on failure, and a few checks pass
 * formatted text to the parser or back. Only the checks on the current time depend on the
 * machine's clock.
 */
#include "core/util/time.h"

#include <gtest/gtest.h>

namespace varu::core {
namespace {
using namespace std::chrono;

TEST(UnixClock, ClampsBeforeTheEpochAndDropsFractions) {
  system_clock::time_point epoch{};
  // One millisecond early is enough to show the clamp: without it the millisecond count would be
  // -1 and wrap to a huge unsigned value.
  EXPECT_EQ(unix_secs_at(epoch - milliseconds(1)), 0u);
  EXPECT_EQ(unix_ms_at(epoch - milliseconds(1)), 0u);
  EXPECT_EQ(unix_secs_at(epoch - seconds(5000)), 0u);
  // The fraction is as large as it can be, so rounding instead of truncating would show up as the
  // next second.
  auto t = epoch + seconds(1'700'000'000) + nanoseconds(999'999'999);
  EXPECT_EQ(unix_secs_at(t), 1'700'000'000u);
  EXPECT_EQ(unix_ms_at(t), 1'700'000'000'999u);

  // The seconds reading is bracketed by two millisecond readings, so the check holds even when a
  // second ticks over between calls. It relies on the clock not being set back meanwhile.
  std::uint64_t before = now_unix_ms();
  std::uint64_t secs = now_unix_secs();
  std::uint64_t after = now_unix_ms();
  EXPECT_LE(before / 1000, secs);
  EXPECT_LE(secs, after / 1000);
  EXPECT_GT(secs, 1'600'000'000u);
}

TEST(FormatRfc3339, ConvertsToUtcAndTrimsTheFraction) {
  struct Case {
    DateTime t;
    std::string_view want;
  };
  // Fields follow DateTime's order, with the offset last. The offsets push some rows across a
  // year: 00:30 on the first day of year 0 at +01:00 is 23:30 in year -1, and 23:30 on the last
  // day of 9999 at -01:00 falls in year 10000, so both give empty text.
  const Case cases[] = {
      {{2024, 6, 1, 12, 0, 0, 0, 2 * 3600}, "2024-06-01T10:00:00Z"},
      {{2024, 1, 1, 1, 30, 0, 0, 2 * 3600}, "2023-12-31T23:30:00Z"},
      {{2024, 12, 31, 22, 0, 0, 0, -(5 * 3600 + 30 * 60)}, "2025-01-01T03:30:00Z"},
      {{2024, 2, 29, 0, 0, 0, 123'000'000, 0}, "2024-02-29T00:00:00.123Z"},
      {{2024, 2, 29, 0, 0, 0, 120'000'000, 0}, "2024-02-29T00:00:00.12Z"},
      {{2024, 2, 29, 0, 0, 0, 100'000'000, 0}, "2024-02-29T00:00:00.1Z"},
      {{2024, 2, 29, 0, 0, 0, 50'000'000, 0}, "2024-02-29T00:00:00.05Z"},
      {{2024, 2, 29, 0, 0, 0, 7'999'999, 0}, "2024-02-29T00:00:00.007Z"},
      {{2024, 2, 29, 0, 0, 0, 900'000, 0}, "2024-02-29T00:00:00Z"},
      {{0, 1, 1, 0, 0, 0, 0, 0}, "0000-01-01T00:00:00Z"},
      {{0, 1, 1, 0, 30, 0, 0, 3600}, ""},
      {{9999, 12, 31, 23, 30, 0, 0, -3600}, ""},
      {{-9999, 1, 1, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.want) << c.want;
}

TEST(Rfc3339FromUnix, Bounds) {
  EXPECT_EQ(rfc3339_from_unix_ms(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_from_unix_ms(253'402'300'800'000ULL), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_from_unix_ms(UINT64_MAX), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_from_unix_ms(253'402'300'799'999ULL), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(rfc3339_from_unix_ms(1'700'000'000'500ULL), "2023-11-14T22:13:20.5Z");

  EXPECT_EQ(rfc3339_from_unix_secs(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_from_unix_secs(-62'167'219'200LL), "0000-01-01T00:00:00Z");
  // One second before year 0 is still in the accepted range, so the result holds an empty string;
  // only past the outer bounds is there no value.
  EXPECT_EQ(rfc3339_from_unix_secs(-62'167'219'201LL), "");
  EXPECT_EQ(rfc3339_from_unix_secs(-377'705'116'800LL), "");
  EXPECT_EQ(rfc3339_from_unix_secs(-377'705'116'801LL), std::nullopt);
  EXPECT_EQ(rfc3339_from_unix_secs(253'402'300'799LL), "9999-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_from_unix_secs(253'402'300'800LL), std::nullopt);

  // Twenty characters is the length without a fraction; milliseconds add up to four more.
  EXPECT_EQ(now_rfc3339().size() >= 20, true);
  EXPECT_TRUE(parse_rfc3339(now_rfc3339()));
}

TEST(ParseRfc3339, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::int64_t unix_ms;
    std::int32_t offset;
  };
  // Three rows name the same instant through different offsets, so they share a millisecond count
  // while the stored offset differs. The twelve-digit fraction shows that extra digits are
  // accepted and dropped.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-06-01T12:00:00+02:00", 1'717'236'000'000, 7200},
      {"2024-06-01t10:00:00z", 1'717'236'000'000, 0},
      {"2024-06-01T04:30:00-05:30", 1'717'236'000'000, -19800},
      {"2024-06-01T10:00:00.5Z", 1'717'236'000'500, 0},
      {"2024-06-01T10:00:00.123456789123Z", 1'717'236'000'123, 0},
      {"2000-02-29T00:00:00Z", 951'782'400'000, 0},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(unix_ms_of(*t), c.unix_ms) << c.text;
    EXPECT_EQ(t->offset_seconds, c.offset) << c.text;
  }
  // The trailing zero does not survive the round trip, because the formatter trims what the parser
  // scaled to nanoseconds.
  auto t = parse_rfc3339("2024-06-01T10:00:00.120Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nanosecond, 120'000'000u);
  EXPECT_EQ(format_rfc3339(*t), "2024-06-01T10:00:00.12Z");
}

TEST(ParseRfc3339, RefusedForms) {
  // Most of these differ from a valid text in one detail. 1900 is divisible by 100 but not by 400,
  // so it has no 29 February, unlike 2000 in the accepted forms. The last entry ends in a space,
  // which is refused like other trailing text.
  for (std::string_view bad : {"", "2024-06-01", "2024-06-01T10:00Z", "2024-06-01T10:00:00", "2024-06-01 10:00:00Z",
                               "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z", "1900-02-29T00:00:00Z",
                               "2024-04-31T10:00:00Z", "2024-06-01T24:00:00Z", "2024-06-01T10:60:00Z",
                               "2024-06-01T10:00:00.Z", "2024-06-01T10:00:00+0200", "2024-06-01T10:00:00+02:00x",
                               "24-06-01T10:00:00Z", "2024-06-01T10:00:00Z "})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace varu::core
