#include "app/updates/semver.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

// Each version ranks below the next (the standard's own example chain, then
// numbers that differ in length and size).
TEST(SemVer, PrecedenceRunsInOrder) {
  const char* chain[] = {"0.3.0",        "0.3.1-0",       "0.3.1-alpha",   "0.3.1-alpha.1", "0.3.1-alpha.beta",
                         "0.3.1-beta",   "0.3.1-beta.2",  "0.3.1-beta.11", "0.3.1-rc.1",    "0.3.1",
                         "0.10.0",       "1.0.0",         "1.2.3",         "2.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto a = parse_semver(chain[i]), b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i] << " / " << chain[i + 1];
    EXPECT_EQ(semver_order(*a, *b), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(semver_order(*b, *a), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
  // Build metadata plays no part, whatever it holds.
  EXPECT_EQ(semver_order(*parse_semver("1.2.3+build/5"), *parse_semver("1.2.3")), std::strong_ordering::equal);
  EXPECT_EQ(parse_semver("1.2.3-rc.1+sha.5114f85")->build, "sha.5114f85");
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3-a_b", "1.2.3+", "1.2.3+a b", "-1.2.3", "1.2.x", " 1.2.3",
                           "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace varu::app
