/*
 * Checks the version order with a table of pairs, a chain of rising versions and direct looks at
 * the parsed parts. The table also holds odd texts, because the comparison has to give an answer
 * for them too.
 */
#include "game/loaders/version_order.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int expected;  // -1 less, 0 equal, 1 greater
};

TEST(CompareLoaderVersions, OrdersReleasesPreReleasesAndOddTexts) {
  // "24w14a" sorts below "1.5.2" because its single piece is unreadable and counts as 0, and 0 <
  // 1. "1.0-" has an empty label, which is not a number and so ranks above the "0" of "1.0-0".
  const OrderCase cases[] = {
      {"47.2.0", "47.1.106", 1},       {"47.1.106", "47.1.99", 1},   {"1.20", "1.20.0", 0},
      {"1.20.1", "1.20.1+abc", 0},     {"1.5.1", "1.5.2", -1},       {"1.5.2", "1.5.2", 0},
      {"24w14a", "1.5.2", -1},         {"1.21-pre1", "1.5.2", 1},    {"47.2.0", "47.2.0-beta", 1},
      {"21.1.101-beta", "21.1.100", 1}, {"0.20.0-beta.5", "0.20.0-beta.10", -1},
      {"0.20.0-beta.5", "0.20.0", -1}, {"1.0-Beta", "1.0-alpha", -1}, {"1.0-", "1.0", -1},
      {"1.0-", "1.0-0", 1},            {"1.x", "1.y", 0},            {"1.x", "1.0", 0},
      {"1..2", "1.0.2", 0},            {"", "0", 0},                 {"99999999999999999999", "0", 0},
      {"26.1.0.0-alpha.1+snapshot-1", "26.1.0.0-alpha.1", 0},
  };
  for (const auto& c : cases) {
    const auto r = compare_loader_versions(c.a, c.b);
    const int got = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row tests both directions.
    const auto back = compare_loader_versions(c.b, c.a);
    EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(CompareLoaderVersions, SemverPrecedenceChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0"};
  // Only neighbours are compared; the full order relies on transitivity.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
    EXPECT_TRUE(compare_loader_versions(chain[i], chain[i + 1]) < 0) << chain[i] << " < " << chain[i + 1];
}

TEST(ParseLoaderVersion, KeepsPreLabelAfterFirstDash) {
  // The second dash stays inside the label, and "+build" is dropped.
  const auto v = parse_loader_version("1.7.10-pre-2+build");
  EXPECT_EQ(v.numbers, (std::vector<std::uint64_t>{1, 7, 10}));
  EXPECT_EQ(v.pre, "pre-2");
  EXPECT_FALSE(parse_loader_version("1.0").pre);
  EXPECT_EQ(parse_loader_version("1.0-").pre, "");
}

}  // namespace
}  // namespace varu::game
