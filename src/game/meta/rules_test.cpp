/*
 * These tests pin down how rule lists are judged, how dotted versions are ordered and how the
 * kernel release is read. Rule lists are written as JSON text and pass through the real version
 * document reader before they reach rules_allow, so a change in the reader's defaults can fail
 * these cases too. The rule tests judge them against a fixed context instead of the running
 * machine; only the EvalContext tests touch the system or the disk.
 */
#include "game/meta/rules.h"

#include <gtest/gtest.h>

#include "game/meta/version_json_read.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

// Features stay empty here, so a rule asking for a feature to be true fails and one asking for
// false holds. Each call returns a fresh copy that a test can alter freely.
RuleContext host() {
  RuleContext c;
  c.os_name = "linux";
  c.os_arch = "x86_64";
  c.os_version = "6.8.0-45-generic";
  return c;
}

// Reads a rule list the way a library carries it.
std::vector<Rule> rules_of(const std::string& rules_json) {
  // The list is spliced into a minimal document with one library. The rules key is therefore
  // present, and the optional dereferenced below is filled as long as the text is a JSON array.
  auto v = parse_version_json(R"({"id":"x","libraries":[{"name":"g:a:1","rules":)" + rules_json + "}]}", "test");
  EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
  // After a failed read the empty list keeps the test running, but an empty list allows, so the
  // EXPECT above is what reports the bad text.
  return v ? *v->libraries[0].rules : std::vector<Rule>{};
}

TEST(RulesAllow, Table) {
  // The raw strings hold JSON, so a doubled backslash in a pattern reaches the matcher as a single
  // one: the text 8\\.0 becomes the pattern 8\.0, found in the middle of "6.8.0-45-generic".
  struct Case {
    const char* rules;
    bool want;
  } cases[] = {
      {"[]", true},
      {R"([{"action":"allow"}])", true},
      {R"([{"action":"disallow"}])", false},
      {R"([{}])", true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
      {R"([{"action":"disallow"},{"action":"allow"}])", true},
      {R"([{"action":"Allow"}])", false},
      {R"([{"os":{}}])", true},
      {R"([{"os":{"versionRange":{}}}])", true},
      {R"([{"os":{"name":"linux","whatever":[1,{"a":2}]}}])", true},
      {R"([{"os":{"arch":"x86"}}])", false},
      {R"([{"os":{"version":"^6\\."}}])", true},
      {R"([{"os":{"version":"^5\\."}}])", false},
      {R"([{"os":{"version":"8\\.0"}}])", true},
      {R"([{"os":{"version":"("}}])", false},
      {R"([{"os":{"versionRange":{"min":"6.1","max":"6.9"}}}])", true},
      {R"([{"os":{"versionRange":{"min":"6.8"}}}])", true},
      {R"([{"os":{"versionRange":{"max":"6.8"}}}])", false},
      {R"([{"os":{"versionRange":{"min":"6.9"}}}])", false},
      {R"([{"os":{"versionRange":{"max":"7"}}}])", true},
      {R"([{"features":{"has_custom_resolution":true}}])", false},
      {R"([{"features":{"is_demo_user":false}}])", true},
      {R"([{"features":{"has_custom_resolution":"true"}}])", false},
      {R"([{"features":{"x":null}}])", false},
      {R"([{"features":{}}])", true},
      {R"([{"os":null,"features":null}])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_allow(host(), rules_of(c.rules)), c.want) << c.rules;
}

TEST(RulesAllow, AbsentListAndContextDifferences) {
  EXPECT_TRUE(rules_allow(host(), std::optional<std::vector<Rule>>{}));

  auto range = rules_of(R"([{"os":{"versionRange":{"min":"6.1","max":"6.9"}}}])");
  RuleContext c = host();
  // The lower bound is inclusive and the upper one exclusive: "6.1" is let in and "6.9" is not.
  // "6.10" is out because 10 is greater than 9 as a number, although it sorts lower as text.
  for (auto [version, want] : {std::pair{"6.9", false}, {"6.1", true}, {"6.10", false}, {"6.8.9", true}}) {
    c.os_version = version;
    EXPECT_EQ(rules_allow(c, range), want) << version;
  }

  auto named = rules_of(R"([{"os":{"name":"linux"}}])");
  auto unnamed = rules_of(R"([{"os":{"arch":"x86_64"}}])");
  RuleContext nameless = host();
  // With no os name in the context, a rule that names an os can't hold, while one that only tests
  // the arch still does.
  nameless.os_name.reset();
  EXPECT_FALSE(rules_allow(nameless, named));
  EXPECT_TRUE(rules_allow(nameless, unnamed));

  auto feature = rules_of(R"([{"features":{"has_custom_resolution":true}}])");
  c = host();
  c.features["has_custom_resolution"] = true;
  EXPECT_TRUE(rules_allow(c, feature));

  // An unreadable kernel release: only patterns matching the empty text apply.
  c = host();
  c.os_version = "";
  EXPECT_TRUE(rules_allow(c, rules_of(R"([{"os":{"version":"^$"}}])")));
  // The empty text compares as 0, which is below the minimum of 1.
  EXPECT_FALSE(rules_allow(c, rules_of(R"([{"os":{"versionRange":{"min":"1"}}}])")));
}

TEST(CompareDottedVersions, Table) {
  using std::strong_ordering;
  // Each row gives the order of a relative to b. In "6.8.0-45-generic" the third piece is
  // "0-45-generic", which isn't all digits and counts 0, leaving 6.8.0, equal to 6.8.
  struct Case {
    const char* a;
    const char* b;
    strong_ordering want;
  } cases[] = {
      {"5.15", "5.15.0", strong_ordering::equal},
      {"6.10", "6.9", strong_ordering::greater},
      {"6.8.0-45-generic", "6.8", strong_ordering::equal},
      {"rc1", "0", strong_ordering::equal},
      {"5a", "1", strong_ordering::less},  // a piece with a letter counts 0, not 5
      {"+5", "5", strong_ordering::equal},
      {"5.+2", "5.1", strong_ordering::greater},
      {"-1", "0", strong_ordering::equal},
      {"", "0.0", strong_ordering::equal},
      {"99999999999999999999", "0", strong_ordering::equal},  // overflow counts as 0
      {"1.2", "1.10", strong_ordering::less},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_dotted_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(EvalContext, DescribesThisMachine) {
  RuleContext c = eval_context();
  EXPECT_EQ(c.os_name, "linux");
  EXPECT_EQ(c.os_arch, "x86_64");
  EXPECT_TRUE(c.features.empty());
  // Compared with a second read of the same file, since the release differs between machines.
  EXPECT_EQ(c.os_version, read_kernel_release("/proc/sys/kernel/osrelease"));
}

TEST(EvalContext, KernelReleaseFile) {
  varu::testing::TempDir dir;
  auto write = [&](const char* name, std::string_view bytes) { return dir.write(name, bytes).string(); };
  EXPECT_EQ(read_kernel_release(write("ok", " 6.8.0-45-generic\n")), "6.8.0-45-generic");
  // The byte 0xff can't occur in UTF-8, so the whole text is dropped, not just the bad byte.
  EXPECT_EQ(read_kernel_release(write("bad", "6.8\xff\n")), "");
  EXPECT_EQ(read_kernel_release((dir.path() / "missing").string()), "");
}

}  // namespace
}  // namespace varu::game
