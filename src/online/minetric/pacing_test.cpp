/*
 * Drives the pacer with made-up instants, so the window and the block are checked without
 * sleeping. The cases cover the limits over the shared window, the length of each wait, the block
 * after a 429, and the reading of Retry-After. The form of server ids is checked at the end.
 */
#include "online/minetric/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/minetric/fetch_kind.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;

const Clock::time_point T0 = Clock::time_point(1000h);

// Fills the window directly, past the limit check. Ages must be given oldest first, because the
// pacer removes expired entries from the front.
MinetricPacer with_requests(std::vector<Clock::duration> ages, Clock::time_point now) {
  MinetricPacer p;
  for (auto age : ages) p.window.push_back(now - age);
  return p;
}

TEST(MinetricPacing, OneWindowTwoLimits) {
  MinetricPacer p;
  // Eight requests reach the List limit, so the ninth is refused. The window then holds 8 of the
  // 10 that other kinds may use, which leaves room for exactly the two below.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(minetric_rate_limit(p, FetchKind::List, T0)) << i;
  EXPECT_TRUE(minetric_rate_limit(p, FetchKind::List, T0));
  EXPECT_FALSE(minetric_rate_limit(p, FetchKind::Detail, T0));
  EXPECT_FALSE(minetric_rate_limit(p, FetchKind::Lookup, T0));
  for (FetchKind k : {FetchKind::List, FetchKind::Detail, FetchKind::History, FetchKind::Lookup})
    EXPECT_TRUE(minetric_rate_limit(p, k, T0));
  // Refusals are not recorded.
  EXPECT_EQ(p.window.size(), 10u);
}

TEST(MinetricPacing, Waits) {
  struct Case {
    std::vector<Clock::duration> ages;  // of the recorded requests, oldest first
    FetchKind kind;
    std::optional<Clock::duration> want;
  };
  // All ten are 10 s old, so the one that has to expire does so in 60 - 10 = 50 s.
  const std::vector<Clock::duration> ten_from_10s(10, 10s);
  std::vector<Clock::duration> oldest_59_5{59500ms};
  for (int i = 0; i < 9; ++i) oldest_59_5.push_back(1s);
  std::vector<Clock::duration> oldest_60{60s};
  for (int i = 0; i < 9; ++i) oldest_60.push_back(1s);
  // Nine entries are over the List limit of 8 but under 10, so the same window refuses one kind
  // and lets the other go.
  std::vector<Clock::duration> nine_lists{40s, 30s, 20s, 10s, 5s, 4s, 3s, 2s, 1s};
  const std::vector<Case> cases{
      {ten_from_10s, FetchKind::Detail, 50s},
      {oldest_59_5, FetchKind::Detail, 1s},   // 0.5 s becomes 1 s
      {oldest_60, FetchKind::Detail, std::nullopt},  // 60 s old no longer counts
      {nine_lists, FetchKind::List, 30s},    // the 8th newest (index 9 - 8 = 1) is 30 s old
      {nine_lists, FetchKind::Detail, std::nullopt},
  };
  for (const auto& c : cases) {
    MinetricPacer p = with_requests(c.ages, T0);
    const std::size_t before = p.window.size();
    const auto got = minetric_rate_limit(p, c.kind, T0);
    EXPECT_EQ(got, c.want);
    // The size tells nothing when the request may go: in the 60 s row one entry leaves and one is
    // added, so it stays 10.
    if (got) {
      EXPECT_EQ(p.window.size(), before);
    }
  }
}

TEST(MinetricPacing, BlockAfterA429) {
  MinetricPacer p;
  minetric_block_until(p, 120s, T0);
  // The block ends at T0 + 120 s, so 100 s are left here.
  EXPECT_EQ(minetric_rate_limit(p, FetchKind::Detail, T0 + 20s), 100s);
  EXPECT_EQ(minetric_rate_limit(p, FetchKind::List, T0 + 119s), 1s);
  // A shorter later block doesn't shorten it.
  minetric_block_until(p, 10s, T0 + 30s);
  // The second block would have ended at T0 + 40 s, so the first still holds and 120 - 50 = 70 s
  // remain.
  EXPECT_EQ(minetric_rate_limit(p, FetchKind::Detail, T0 + 50s), 70s);
  // A blocked call returns before it reaches the window, so none of these requests were recorded.
  EXPECT_TRUE(p.window.empty());
  // At its exact end the block no longer holds, and this call also clears it.
  EXPECT_FALSE(minetric_rate_limit(p, FetchKind::Detail, T0 + 120s));
  EXPECT_FALSE(p.blocked_until);

  MinetricPacer q;
  minetric_block_until(q, 30500ms, T0);
  const auto wait = minetric_rate_limit(q, FetchKind::List, T0);
  EXPECT_EQ(wait, 30500ms);
  const auto e = minetric_rate_limited_error(*wait);
  const auto* area = e.get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "minetric_rate_limited");
  EXPECT_EQ(area->said.english, "Minetric answers 10 requests a minute from each computer. Try again in 31 s.");
  ASSERT_EQ(area->said.params.size(), 1u);
  EXPECT_EQ(area->said.params[0], (core::Param{"seconds", std::int64_t{31}}));
  EXPECT_FALSE(area->detail);
  const auto fifty = minetric_rate_limited_error(50s);
  EXPECT_TRUE(fifty.get<core::AreaError>()->said.english.ends_with("Try again in 50 s."));
  // Even a zero wait is told as 1 s.
  const auto none = minetric_rate_limited_error(Clock::duration::zero());
  EXPECT_EQ(none.get<core::AreaError>()->said.params[0].value, core::ParamValue(std::int64_t{1}));
}

TEST(MinetricPacing, RetryAfterHeader) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t want;
  };
  // A plus sign, outer spaces and leading zeros are accepted. 18446744073709551616 is 2^64, one
  // more than 64 bits hold, so it falls back to 60 instead of being clamped to 600. The date form
  // also gives 60.
  const std::vector<Case> cases{
      {"120", 120}, {"+5", 5}, {"  30  ", 30}, {"0", 1}, {"601", 600}, {"00000000000000000000120", 120},
      {"", 60},     {"-5", 60}, {"1.5", 60},   {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
      {"18446744073709551616", 60}, {std::nullopt, 60},
  };
  for (const auto& c : cases) {
    core::HttpHead head;
    head.status = 429;
    head.headers.push_back({"Content-Type", "application/json"});
    // The lower-case name shows that the header is found whatever its case.
    if (c.value) head.headers.push_back({"retry-after", *c.value});
    head.headers.push_back({"Retry-After", "7"});  // only the first counts
    // For the missing-header row this takes the "7" off again, leaving only Content-Type.
    if (!c.value) head.headers.pop_back();
    EXPECT_EQ(retry_after(head), c.want) << c.value.value_or("(missing)");
  }
}

TEST(MinetricIds, Form) {
  const std::vector<std::string> good{"a", "a-", "9lives", std::string(64, 'x')};
  // The 65-byte id is one over the limit, and the last entry is a single non-ASCII letter of two
  // bytes.
  const std::vector<std::string> bad{"", "-a", "Ab", "a_b", "a b", std::string(65, 'x'), "\xC3\xA4"};
  for (const auto& id : good) EXPECT_TRUE(is_server_id(id)) << id;
  for (const auto& id : bad) EXPECT_FALSE(is_server_id(id)) << id;
}

}  // namespace
}  // namespace varu::online
