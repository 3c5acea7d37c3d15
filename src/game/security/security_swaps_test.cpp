/*
 * Runs the swap step on libraries read by the real version document parser and compares both the
 * returned swaps and the rewritten entries. The first test covers which entries are left alone,
 * which rule wins and what remains of a swapped entry; the second covers classifiers. The rules
 * are locals handed over by pointer, so they must outlive the call.
 */
#include "game/security/security_swaps.h"

#include <gtest/gtest.h>

#include "game/meta/version_json_read.h"

namespace varu::game {
namespace {

namespace sec = core::security;

SecurityRule override_rule(std::string id, sec::LibraryCoordinate lib, sec::Versions versions,
                           std::string replacement = "org.apache.logging.log4j:log4j-core:2.17.1") {
  SecurityRule r;
  r.id = std::move(id);
  r.action = sec::LibraryOverrideAction{std::move(lib), std::move(versions),
                                        sec::Replacement{std::move(replacement), "https://fix.test/core.jar",
                                                         std::string(40, 'a'), 1234}};
  r.fingerprint = "0123456789ab";
  return r;
}

// Wraps the array in a minimal document. A parse error is reported as a test failure and gives an
// empty list.
std::vector<Library> libs(std::string_view array) {
  auto v = parse_version_json(std::string(R"({"id":"x","libraries":)") + std::string(array) + "}", "test");
  EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
  return v ? v->libraries : std::vector<Library>{};
}

// No classifier here means that the library name must have none either.
const sec::LibraryCoordinate kCore{"org.apache.logging.log4j", "log4j-core", std::nullopt};

TEST(SecuritySwaps, ReplacesCoveredLibrariesOnce) {
  // Entries 0 and 6 are covered. Between them, entry 1 is above the range, 2 has a classifier, 3
  // isn't a jar, 4 has natives and 5 doesn't parse. Entry 0 also fills the optional fields, so
  // that the test can see them dropped.
  auto list = libs(R"([
    {"name":"org.apache.logging.log4j:log4j-core:2.14.1","downloads":{"artifact":{"path":"old.jar","sha1":"bb","size":9,"url":"https://old.test/a.jar"},"classifiers":{"x":{}}},
     "url":"https://maven.test/","rules":[{"action":"allow","os":{"name":"linux"}}],"extract":{"exclude":["META-INF/"]},"sha1":"cc","size":3},
    {"name":"org.apache.logging.log4j:log4j-core:2.18.0"},
    {"name":"org.apache.logging.log4j:log4j-core:2.14.1:natives-linux"},
    {"name":"org.apache.logging.log4j:log4j-core:2.14.1@zip"},
    {"name":"org.apache.logging.log4j:log4j-core:2.14.1","natives":{"linux":"natives-linux"}},
    {"name":"not a coordinate"},
    {"name":"org.apache.logging.log4j:log4j-core:2.14.1"}])");
  // Comes first and covers the same versions, but its replacement name doesn't parse, so the
  // search must go on to the next rule.
  auto bad_replacement = override_rule("bad", kCore, sec::VersionRange{.below = "2.17"}, "no-coordinate");
  auto first = override_rule("first", kCore, sec::VersionRange{.below = "2.17"});
  // Also covers 2.14.1; a swap under this id would mean that the search ran past the first usable
  // rule.
  auto second = override_rule("second", kCore, sec::VersionList{{"2.14.1"}});
  std::vector<const SecurityRule*> rules{&bad_replacement, &first, &second};
  auto swaps = apply_security_libraries(list, rules);

  std::vector<AppliedLibrary> want{
      {"first", "org.apache.logging.log4j:log4j-core:2.14.1", "org.apache.logging.log4j:log4j-core:2.17.1"},
      {"first", "org.apache.logging.log4j:log4j-core:2.14.1", "org.apache.logging.log4j:log4j-core:2.17.1"}};
  EXPECT_EQ(swaps, want);
  const Library& swapped = list[0];
  EXPECT_EQ(swapped.name, "org.apache.logging.log4j:log4j-core:2.17.1");
  ASSERT_TRUE(swapped.downloads && swapped.downloads->artifact);
  EXPECT_EQ(swapped.downloads->artifact->path,
            "org/apache/logging/log4j/log4j-core/2.17.1/log4j-core-2.17.1.jar");
  EXPECT_EQ(swapped.downloads->artifact->url, "https://fix.test/core.jar");
  EXPECT_EQ(swapped.downloads->artifact->size, 1234u);
  EXPECT_FALSE(swapped.downloads->classifiers);
  EXPECT_FALSE(swapped.url || swapped.extract || swapped.sha1 || swapped.size);
  EXPECT_TRUE(swapped.rules);
  // Entries 1 to 5 must not have taken the replacement name.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_NE(list[i].name, "org.apache.logging.log4j:log4j-core:2.17.1") << i;

  EXPECT_TRUE(apply_security_libraries(list, {}).empty());
}

TEST(SecuritySwaps, ClassifierMustMatchExactly) {
  auto list = libs(R"([{"name":"a.b:c:1.0:natives-x"},{"name":"a.b:c:1.0"},{"name":"a.b:c:1.0:other"}])");
  auto with = override_rule("with", {"a.b", "c", "natives-x"}, sec::VersionList{{"1.0"}}, "a.b:c:1.2:natives-x");
  auto without = override_rule("without", {"a.b", "c", std::nullopt}, sec::VersionList{{"1.0"}}, "a.b:c:1.2");
  std::vector<const SecurityRule*> rules{&with, &without};
  auto swaps = apply_security_libraries(list, rules);
  ASSERT_EQ(swaps.size(), 2u);
  EXPECT_EQ(swaps[0].rule, "with");
  EXPECT_EQ(swaps[1].rule, "without");
  // The path comes from the replacement's own coordinate: dots in the group become folders, and
  // the classifier follows the version in the file name.
  EXPECT_EQ(list[0].downloads->artifact->path, "a/b/c/1.2/c-1.2-natives-x.jar");
  // "other" equals neither rule's classifier, and the rule without one doesn't act as a wildcard.
  EXPECT_EQ(list[2].name, "a.b:c:1.0:other");
}

}  // namespace
}  // namespace varu::game
