/*
 * Runs the JSON readers on literal documents and compares the records or the error texts they
 * give. The tests start from an accepted document, mixing in unknown keys, nulls and repeated
 * names, then go through tables that pair a malformed text with its whole message, line and column
 * included. All reads are of strings in memory, so the cases share no state and can stand in any
 * order.
 */
#include "content/import/launcher_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::content {
namespace {

// Gives "(read)" for a text that was accepted, so a case that should have failed shows up as a
// plain mismatch instead of asking a good result for its error.
template <class T>
std::string error_of(const core::json::Read<T>& r) {
  return r ? "(read)" : r.error().text();
}

TEST(ImportRecords, MmcPackShape) {
  auto pack = read_mmc_pack(R"({"formatVersion": 1, "extra": [1, {"x": null}],
      "components": [{"uid": "net.minecraft", "version": "1.20.1", "cachedRequires": [{"uid": "org.lwjgl3", "suggests": "3.3.1", "equals": "x"}]},
                     {"uid": "a", "cachedRequires": null}]})");
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(pack) << pack.error().text();
  ASSERT_EQ(pack->components.size(), 2u);
  EXPECT_EQ(pack->components[0].cached_requires[0].suggests, "3.3.1");
  EXPECT_FALSE(pack->components[1].disabled);
  EXPECT_TRUE(pack->components[1].cached_requires.empty());
  EXPECT_TRUE(read_mmc_pack(R"({"formatVersion": 1})")->components.empty());

  // The column is where reading stopped. A missing field is noticed at the closing brace, so
  // `{"components": []}` gives column 18, its length; a duplicate is noticed at the end of the
  // second key, here column 36. 4294967296 is one more than a u32 holds.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"components": []})", "missing field `formatVersion` at line 1 column 18"},
      {R"({"formatVersion": 1, "formatVersion": 1})", "duplicate field `formatVersion` at line 1 column 36"},
      {R"({"formatVersion": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"formatVersion": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"([1])", "invalid type: sequence, expected struct MmcPack at line 1 column 1"},
      {R"({"formatVersion": 1, "components": [1]})",
       "invalid type: integer `1`, expected struct Component at line 1 column 37"},
      {R"({"formatVersion": 1, "components": [{"cachedRequires": ["x"]}]})",
       "invalid type: string \"x\", expected struct Requirement at line 1 column 59"},
      {R"({"formatVersion": 1, "components": [{"disabled": null}]})",
       "invalid type: null, expected a boolean at line 1 column 53"},
      {R"({"formatVersion": 1} x)", "trailing characters at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_mmc_pack(c.text)), c.error) << c.text;
}

TEST(ImportRecords, GroupsShape) {
  auto groups = read_instgroups(
      R"({"formatVersion": "1", "groups": {"A": {"hidden": true, "instances": ["x", "y"]}, "B": {}, "A": {"instances": ["z"]}}})");
  ASSERT_TRUE(groups) << groups.error().text();
  // The second "A" replaces the first whole, so x and y are gone rather than merged with z. Group
  // names are map keys and may repeat; the record fields `groups` and `instances` may not, as the
  // cases below show.
  EXPECT_EQ(*groups, (InstanceGroups{{"A", {"z"}}, {"B", {}}}));
  EXPECT_TRUE(read_instgroups("{}")->empty());

  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"groups": {}, "groups": {}})", "duplicate field `groups` at line 1 column 23"},
      {R"({"groups": []})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"groups": {"A": 1}})", "invalid type: integer `1`, expected struct Group at line 1 column 18"},
      {R"({"groups": {"A": {"instances": ["a"], "instances": []}}})",
       "duplicate field `instances` at line 1 column 49"},
      {R"("x")", "invalid type: string \"x\", expected struct Groups at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_instgroups(c.text)), c.error) << c.text;
}

TEST(ImportRecords, OfficialShapes) {
  auto profiles = read_profiles_file(R"({"profiles": {"b": {"name": "B", "gameDir": null, "resolution": null},
      "a": {"name": "first", "extra": {"x": [1]}}, "a": {"name": "A", "resolution": {"width": 4294967295}}},
      "settings": {"locale": "en-us"}})");
  ASSERT_TRUE(profiles) << profiles.error().text();
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ(profiles->begin()->first, "a");
  EXPECT_EQ(profiles->at("a").name, "A");
  // 4294967295 is the largest u32 and must pass unchanged; the height left out beside it stays 0.
  EXPECT_EQ(profiles->at("a").resolution->width, 4294967295u);
  EXPECT_EQ(profiles->at("a").resolution->height, 0u);
  EXPECT_FALSE(profiles->at("b").game_dir);
  EXPECT_TRUE(read_profiles_file("{}")->empty());

  auto doc = read_version_json(R"({"inheritsFrom": "1.20.1", "libraries": [{"name": "a:b:c"}, {}],
      "arguments": {"game": ["--x", {"rules": []}, "y"]}, "downloads": {}})");
  ASSERT_TRUE(doc) << doc.error().text();
  // The library without a name keeps its place as "", so the list stays as long as the `libraries`
  // array.
  EXPECT_EQ(doc->library_names, (std::vector<std::string>{"a:b:c", ""}));
  EXPECT_EQ(doc->game_arguments, (std::vector<std::string>{"--x", "y"}));
  EXPECT_TRUE(doc->has_downloads);
  // null is accepted for `downloads` and `arguments` and counts as not given, while `libraries:
  // null` is a type error in the table below.
  EXPECT_FALSE(read_version_json(R"({"downloads": null, "arguments": null})")->has_downloads);

  const struct {
    std::string text;
    std::string error;
  } profile_cases[] = {
      {"[]", "invalid type: sequence, expected struct ProfilesFile at line 1 column 1"},
      {R"({"profiles": {"p": 1}})", "invalid type: integer `1`, expected struct Profile at line 1 column 20"},
      {R"({"profiles": {"p": {"resolution": 5}}})",
       "invalid type: integer `5`, expected struct Resolution at line 1 column 35"},
      {R"({"profiles": {"p": {"lastVersionId": null}}})", "invalid type: null, expected a string at line 1 column 41"},
  };
  // A wrong array is reported at its opening bracket (`[]` at column 1), a wrong scalar at its
  // last character: the null of `lastVersionId` covers columns 38 to 41 and is reported at 41.
  for (const auto& c : profile_cases) EXPECT_EQ(error_of(read_profiles_file(c.text)), c.error) << c.text;
  const struct {
    std::string text;
    std::string error;
  } version_cases[] = {
      {"1", "invalid type: integer `1`, expected struct VersionJson at line 1 column 1"},
      {R"({"libraries": ["a:b:c"]})", "invalid type: string \"a:b:c\", expected struct Library at line 1 column 22"},
      {R"({"arguments": []})", "invalid type: sequence, expected struct Arguments at line 1 column 15"},
      {R"({"libraries": null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"libraries": [], "libraries": []})", "duplicate field `libraries` at line 1 column 29"},
  };
  for (const auto& c : version_cases) EXPECT_EQ(error_of(read_version_json(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace varu::content
