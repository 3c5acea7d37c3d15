/*
 * Tables of examples that pin down how versions are read, ordered and matched against predicates.
 * The parsing and ordering tests come first because the predicate results build on both. Many rows
 * sit right at a limit, so a change in the rules should show up as a single named case.
 */
#include "content/resolve/mod_version.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

// Short names keep the result column of the predicate table narrow.
constexpr Tri T = Tri::True, F = Tri::False, U = Tri::Undetermined;

TEST(ModVersion, ParsesTheGrammar) {
  // For rows that are not valid, the components and wildcard columns are mere fillers and are
  // never compared. The two 20-digit rows are the largest 64-bit value and the one after it, which
  // must be refused, not wrapped.
  const struct {
    const char* text;
    bool valid;
    std::vector<std::uint64_t> components;
    bool wildcard;
  } cases[] = {
      {"1.2.3", true, {1, 2, 3}, false},
      {"1.2.3+build.7", true, {1, 2, 3}, false},
      {"1.2.x", true, {1, 2}, true},
      {"1.*.*", true, {1}, true},
      {"1.x.2", false, {}, false},
      {"x", false, {}, false},
      {"1.2.x-beta", false, {}, false},
      {"1..2", false, {}, false},
      {"", false, {}, false},
      {"1.0-beta..1", false, {}, false},
      {"1.0-be_ta", false, {}, false},
      {"18446744073709551615", true, {18446744073709551615u}, false},
      {"18446744073709551616", false, {}, false},
      {"2024-01-05", true, {2024}, false},
  };
  for (const auto& c : cases) {
    const auto v = mod_version_parse(c.text);
    // ASSERT rather than EXPECT: if validity is wrong, the test stops before v could be read while
    // empty.
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->components, c.components) << c.text;
    EXPECT_EQ(v->wildcard, c.wildcard) << c.text;
  }
}

TEST(ModVersion, OrdersLikeSemanticVersions) {
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // Only neighbours are compared; the list must therefore stay in strictly ascending order. beta.2
  // before beta.11 shows that numbers are not compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_TRUE(mod_version_cmp(*mod_version_parse(ascending[i]), *mod_version_parse(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
  EXPECT_TRUE(mod_version_cmp(*mod_version_parse("1.0"), *mod_version_parse("1.0.0")) == 0);
  EXPECT_TRUE(mod_version_cmp(*mod_version_parse("1.0.0+build"), *mod_version_parse("1.0.0")) == 0);
  // Components compare as numbers from the left: 10 beats 9 in second place, so the extra .9 of
  // the other side no longer counts.
  EXPECT_TRUE(mod_version_cmp(*mod_version_parse("1.10"), *mod_version_parse("1.9.9")) > 0);
  // A leading zero makes the identifier alphanumeric.
  EXPECT_TRUE(mod_version_cmp(*mod_version_parse("1.0-01"), *mod_version_parse("1.0-2")) > 0);
}

TEST(ModVersion, StripsBuildMetadata) {
  EXPECT_EQ(version_strip_build("0.5.0+mc1.20"), "0.5.0");
  // A text that starts with "+" leaves nothing, a result that callers have to expect.
  EXPECT_EQ(version_strip_build("+build"), "");
  EXPECT_EQ(version_strip_build("1.0"), "1.0");
}

TEST(DependencyMet, PredicateCases) {
  // Rows with U are those where no honest yes or no exists, such as a bare ">=" or a range on a
  // wildcard. An empty predicate has no terms and so holds.
  const struct {
    const char* installed;
    const char* predicate;
    Tri want;
  } cases[] = {
      {"1.2.7", "1.2.x", T},
      {"1.2.0-beta.1", "1.2.x", F},
      {"1.3.0", "1.2.x", F},
      {"1.9.0", "^1.2", T},
      {"2.0.0", "^1.2", F},
      {"1.1.0", "^1.2", F},
      {"1.2.9", "~1.2", T},
      {"1.3.0", "~1.2", F},
      {"1.0.5", "~1", T},
      {"1.1.0", "~1", F},
      {"1.5", ">=1.2 <2", T},
      {"2.0", ">=1.2 <2", F},
      {"1.5", ">=1.2\t<2", T},
      {"1.5", "", T},
      {"anything", "*", T},
      {"1.0", ">=", U},
      {"1.0", ">=1.x", U},
      {"1.2.3", "=1.2.x", T},
      // Unreadable installed versions: strict comparisons fail, others need
      // the same text.
      {"r2023_10_05", "<2.0-alpha", F},
      {"build_17", "<2.0", F},
      {"build_17", ">=2.0", F},
      {"build_17", "=build_17", T},
      {"1.x", "1.x", T},
      // Unreadable patterns: strict comparisons can't tell.
      {"1.0", "<beta_2", U},
      {"beta_2", ">=beta_2", T},
      {"beta_3", "beta_2", F},
      // An undetermined term decides even after a failing one.
      {"3.0", "<2 >=1.x", U},
      {"1.20.4", ">=1.20", T},
      {"1.0.0", "1.0", T},
  };
  // The message prints both texts, since the loop gives no other hint which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(health_dependency_met(c.installed, c.predicate), c.want) << c.installed << " vs " << c.predicate;
}

TEST(PredicateTerms, SplitsAtUnicodeWhiteSpace) {
  // The bytes C2 A0 are the UTF-8 form of the no-break space. It must separate terms like a tab
  // does, and be skipped whole so that "x" starts cleanly.
  EXPECT_EQ(predicate_terms("  >=1\t<2\xC2\xA0x\n"), (std::vector<std::string_view>{">=1", "<2", "x"}));
  // White space alone yields no terms, not one empty term, which comparator would call
  // undetermined.
  EXPECT_TRUE(predicate_terms(" \t ").empty());
}

}  // namespace
}  // namespace varu::content
