/*
 * Tests match validation through read_security_rule, so the cases cover both the JSON reader's
 * complaints about shape and the sentences of validate_match. match_of supplies the surrounding
 * rule and returns only the match part; the platform functions are called directly in the last
 * test.
 */
#include "core/security/rule_match.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/security/security_rule.h"

namespace varu::core::security {
namespace {

// Runs a match through the whole rule reader (a warn rule around it), which
// is how matches are read: the sentence, or the validated match.
TextResult<Match> match_of(std::string_view match_json) {
  // The wrapper must be a valid rule in itself, or the error that comes back would be about the
  // wrapper and not about the match.
  auto rule = nlohmann::ordered_json::parse(R"({"id":"r","kind":"warn","expires":"2030-01-01T00:00:00Z",
      "reason":"x","message":{"en":"m"}})");
  rule["match"] = nlohmann::ordered_json::parse(match_json);
  auto r = read_security_rule(json::Document::from_json(rule).root());
  if (!r) return std::unexpected(r.error());
  return r->match;
}

TEST(Match, ReadsAndChecksEachMember) {
  struct Case {
    const char* json;
    std::string error;  // empty: accepted
  };
  // Versions and one-or-many members can have two shapes, so a value that fits neither gets this
  // general text. The bare string "1.20.1" is neither list nor range, and an unknown key such as
  // `until` spoils the range shape.
  const std::string any_versions = "data did not match any variant of untagged enum RawVersions";
  const std::string any_one = "data did not match any variant of untagged enum OneOrMany";
  // Null counts as absent. The case with both an empty `minecraft` list and the os "win" has two
  // faults and expects the first one's sentence, which pins the order of checks. The two bad
  // SHA-1s fail differently: one has 39 digits, the other has 40 characters ending in "g".
  const std::vector<Case> cases = {
      {R"({})", ""},
      {R"({"os": null, "mod": null})", ""},
      {R"({"minecraft": "1.20.1"})", any_versions},
      {R"({"minecraft": []})", "a version list must name at least one version"},
      {R"({"minecraft": ["1.20", "  "]})", "a version list must name at least one version"},
      {R"({"minecraft": {}})", "a version range needs `min`, `max` or `below`"},
      {R"({"minecraft": {"min": ""}})", "an empty version in a range"},
      {R"({"minecraft": {"min": "1.8", "until": "1.9"}})", any_versions},
      {R"({"minecraft": 7})", any_versions},
      {R"({"loader": {"kind": "Fabric"}})", "unknown loader \"Fabric\""},
      {R"({"loader": {"kind": []}})", "`loader.kind` names no loader"},
      {R"({"loader": {"versions": ["0.15.0"]}})", "missing field `kind`"},
      {R"({"loader": {"kind": 3}})", any_one},
      {R"({"loader": {"kind": ["fabric", 3]}})", any_one},
      {R"({"os": ["Linux", "win"]})", "unknown os \"win\""},
      {R"({"arch": "x86-64"})", "unknown arch \"x86-64\""},
      {R"({"mod": {}})", "a `mod` match names exactly one of `modrinth`, `sha1`, `id`"},
      {R"({"mod": {"id": "a", "sha1": "x"}})", "a `mod` match names exactly one of `modrinth`, `sha1`, `id`"},
      {R"({"mod": {"modrinth": "abcd1234", "versions": ["1.0"]}})", "`mod.versions` goes with `mod.id`"},
      {R"({"mod": {"modrinth": "my-mod"}})", "`mod.modrinth` takes Modrinth project ids"},
      {R"({"mod": {"modrinth": []}})", "`mod.modrinth` takes Modrinth project ids"},
      {R"({"mod": {"sha1": "0123456789abcdef0123456789abcdef0123456"}})", "`mod.sha1` takes SHA-1s (40 hex digits)"},
      {R"({"mod": {"sha1": "0123456789abcdef0123456789abcdef0123456g"}})", "`mod.sha1` takes SHA-1s (40 hex digits)"},
      {R"({"mod": {"id": "my mod"}})", "`mod.id` \"my mod\" isn't a mod id"},
      {R"({"mod": {"id": "Mod.ID_2"}})", ""},
      {R"({"mod": {"id": "example-mod", "versions": {"min": "0.90.0"}}})", ""},
      {R"({"minecraft": [], "os": "win"})", "a version list must name at least one version"},
      {R"({"note": 1})", "unknown field `note`, expected one of `minecraft`, `loader`, `os`, `arch`, `mod`"},
      {R"([null, null, "linux", null, null, null])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto m = match_of(c.json);
    // An accepted match is turned into the empty string, so one comparison serves both outcomes.
    EXPECT_EQ(m ? std::string() : m.error(), c.error) << c.json;
  }
}

TEST(Match, NormalisesPlatformsAndKeepsVersionsAsWritten) {
  // Mixed case is used on purpose for os, arch and the digest, and a leading space for the
  // version, to show which values are normalised and which aren't.
  auto m = match_of(R"({"minecraft": [" 1.20.1"], "os": "MacOS", "arch": ["AMD64", "aarch64", "i686"],
      "loader": {"kind": ["fabric", "quilt"], "versions": {"below": "0.16.0"}},
      "mod": {"sha1": "0123456789ABCDEF0123456789ABCDEF01234567"}})");
  ASSERT_TRUE(m) << m.error();
  // The space survives, since trimming is used only to test for a blank version.
  EXPECT_EQ(m->minecraft, Versions(VersionList{{" 1.20.1"}}));
  EXPECT_EQ(m->os, std::vector<std::string>{"osx"});
  // The names come back in the order written, each mapped on its own: "AMD64" to "x86_64",
  // "aarch64" to "arm64", "i686" to "x86".
  EXPECT_EQ(m->arch, (std::vector<std::string>{"x86_64", "arm64", "x86"}));
  ASSERT_TRUE(m->loader);
  EXPECT_EQ(m->loader->kinds, (std::vector<std::string>{"fabric", "quilt"}));
  EXPECT_EQ(m->loader->versions, Versions(VersionRange{std::nullopt, std::nullopt, "0.16.0"}));
  EXPECT_EQ(m->mod, ModMatch(Sha1Match{{"0123456789abcdef0123456789abcdef01234567"}}));

  auto empty = match_of(R"({"os": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->os.empty());
  // An empty os list gives the same result as a match without any member.
  EXPECT_EQ(*empty, Match{});
}

// Tests each limit from both sides: 128 bytes for a version and 64 for a Modrinth id pass, one
// more fails.
TEST(Match, VersionAndIdLimits) {
  EXPECT_TRUE(match_of(R"({"minecraft": [")" + std::string(128, 'a') + R"("]})"));
  EXPECT_FALSE(match_of(R"({"minecraft": [")" + std::string(129, 'a') + R"("]})"));
  EXPECT_TRUE(match_of(R"({"mod": {"modrinth": ")" + std::string(64, 'a') + R"("}})"));
  EXPECT_FALSE(match_of(R"({"mod": {"modrinth": ")" + std::string(65, 'a') + R"("}})"));
}

TEST(Platform, CanonicalNames) {
  EXPECT_EQ(normalize_os("Windows"), "windows");
  EXPECT_EQ(normalize_os("mac"), "osx");
  EXPECT_EQ(normalize_os(""), std::nullopt);
  // Input isn't trimmed, so a leading space makes a known name unknown.
  EXPECT_EQ(normalize_os(" linux"), std::nullopt);
  EXPECT_EQ(normalize_arch("X64"), "x86_64");
  EXPECT_EQ(normalize_arch("i386"), "x86");
  EXPECT_EQ(normalize_arch("armv7"), std::nullopt);
}

}  // namespace
}  // namespace varu::core::security
