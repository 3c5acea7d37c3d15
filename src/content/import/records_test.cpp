/*
 * Checks the two text readers against literal JSON, once for what they accept and once for the
 * exact error text. Each test first reads a valid file that also holds unknown keys, then runs a
 * table of broken texts through error_of. The expected strings include line and column, so a
 * change in where reading stops fails here as much as a change of wording.
 */
#include "content/import/records.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::content {
namespace {

// A read that succeeds gives "(read)", which matches no expected error, so a broken text that is
// accepted shows up as a plain mismatch.
template <class T>
std::string error_of(const core::json::Read<T>& r) {
  return r ? "(read)" : r.error().text();
}

TEST(ImportRecords, MmcPackShape) {
  auto pack = read_mmc_pack(R"({"formatVersion": 1, "extra": [1, {"x": null}],
      "components": [{"uid": "net.minecraft", "version": "1.20.1", "cachedRequires": [{"uid": "org.lwjgl3", "suggests": "3.3.1", "equals": "x"}]},
                     {"uid": "a", "cachedRequires": null}]})");
  ASSERT_TRUE(pack) << pack.error().text();
  ASSERT_EQ(pack->components.size(), 2u);
  EXPECT_EQ(pack->components[0].cached_requires[0].suggests, "3.3.1");
  EXPECT_FALSE(pack->components[1].disabled);
  // The null list and the missing one come out the same: no requirements.
  EXPECT_TRUE(pack->components[1].cached_requires.empty());
  EXPECT_TRUE(read_mmc_pack(R"({"formatVersion": 1})")->components.empty());

  // Columns count from 1 and point at the character where reading stopped. `{"components": []}`
  // has 18 characters, and the missing field is noticed at its closing brace, column 18. A
  // duplicate is noticed at the end of the second key, here column 36, before its value is read.
  // 4294967296 is one more than the largest 32-bit unsigned number.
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
  // `formatVersion` is a text here and a number in the pack file; this reader doesn't bind it, so
  // its type doesn't matter. `hidden` is skipped in the same way.
  auto groups = read_instgroups(
      R"({"formatVersion": "1", "groups": {"A": {"hidden": true, "instances": ["x", "y"]}, "B": {}, "A": {"instances": ["z"]}}})");
  ASSERT_TRUE(groups) << groups.error().text();
  EXPECT_EQ(*groups, (InstanceGroups{{"A", {"z"}}, {"B", {}}}));
  EXPECT_TRUE(read_instgroups("{}")->empty());

  // A repeated group name is accepted because groups are walked as members of a map, but a
  // repeated `groups` or `instances` is a field of a record and therefore an error.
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

}  // namespace
}  // namespace varu::content
