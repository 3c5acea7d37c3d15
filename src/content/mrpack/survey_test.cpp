/*
 * Runs the survey on temporary folders filled with known bytes and checks which list each file
 * ends up in. The first test gives each situation a file of its own; the second uses forty files
 * to check that parallel hashing doesn't disturb the order.
 */
#include "content/mrpack/survey.h"

#include <gtest/gtest.h>

#include <string>

#include "content/mrpack/mrpack_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using testing::sha1_hex;
using testing::sha512_hex;
using varu::testing::TempDir;
using Names = std::vector<std::string>;

// Size and both digests come from the same bytes, so the entry matches a file exactly when the
// test writes those bytes.
PackFile entry(std::string path, std::string_view bytes) {
  return PackFile{.path = std::move(path), .size = bytes.size(), .sha1 = sha1_hex(bytes), .sha512 = sha512_hex(bytes)};
}

TEST(SurveyingAnInstance, SortsThePackFilesByWhatTheInstanceHas) {
  TempDir dir;
  dir.write("mods/a.jar", "a");
  dir.write("mods/off.jar.disabled", "off");
  dir.write("mods/off-changed.jar.disabled", "changed");
  dir.write("mods/sized.jar", "other bytes");
  dir.write("mods/sha1-only.jar", "one");
  dir.write("config/x.json", "player's");
  // Holds the override's bytes, not those of the pack entry for the same path. It must appear
  // neither as different nor as a changed override.
  dir.write("mods/both.jar", "override bytes");
  PackInfo pack;
  pack.name = "Pack";
  pack.version_id = "3";
  pack.files = {entry("mods/a.jar", "a"),
                entry("mods/off.jar", "off"),
                entry("mods/off-changed.jar", "off"),
                entry("mods/missing.jar", "m"),
                PackFile{.path = "mods/sized.jar", .size = 0, .sha512 = sha512_hex("other bytes")},
                PackFile{.path = "mods/sha1-only.jar", .size = 3, .sha1 = sha1_hex("one")},
                entry("mods/both.jar", "pack bytes")};
  const std::map<std::string, std::string> overrides = {{"config/x.json", sha512_hex("pack's")},
                                                        {"config/gone.json", sha512_hex("gone")},
                                                        {"mods/both.jar", sha512_hex("override bytes")}};
  const PackSurvey s = survey_pack_files(dir.path(), pack, overrides, PackLink{"P", "V"});
  // The four are `a.jar`, the disabled `off.jar`, `sized.jar` with its size unchecked, and
  // `sha1-only.jar`.
  EXPECT_EQ(s.matching, 4u);
  EXPECT_EQ(s.missing, Names{"mods/missing.jar"});
  EXPECT_EQ(s.differs, Names{"mods/off-changed.jar.disabled"});
  // `config/gone.json` is absent from the instance, and an absent override is reported neither
  // here nor as missing.
  EXPECT_EQ(s.changed_overrides, Names{"config/x.json"});
  EXPECT_EQ(s.record.info.files, pack.files);  // the override's path too
  EXPECT_EQ(s.record.info.overrides.size(), 3u);
  EXPECT_EQ(s.record.info.overrides.front().path, "config/gone.json");
  EXPECT_EQ(s.record.removed, s.missing);
  EXPECT_EQ(s.record.link, (PackLink{"P", "V"}));
  EXPECT_FALSE(s.record.source_sha1);
}

TEST(SurveyingAnInstance, ResultsKeepThePacksOrderAndAnEmptyPackFindsNothing) {
  TempDir dir;
  PackInfo pack;
  for (int i = 0; i < 40; ++i) {
    const std::string path = "mods/m" + std::to_string(i) + ".jar";
    // Multiples of 3 are not written, other odd numbers get wrong bytes and other even ones the
    // right bytes: m3 is missing, m1 differs, m2 matches. Over 0 to 39 that makes 14, 13 and 13.
    if (i % 3) dir.write(path, i % 2 ? "other" : std::to_string(i));
    pack.files.push_back(entry(path, std::to_string(i)));
  }
  const PackSurvey s = survey_pack_files(dir.path(), pack, {}, std::nullopt);
  Names missing, differs;
  std::size_t matching = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string path = "mods/m" + std::to_string(i) + ".jar";
    if (i % 3 == 0) {
      missing.push_back(path);
    } else if (i % 2) {
      differs.push_back(path);
    } else {
      ++matching;
    }
  }
  // Pack order puts m9 before m12, which sorting by name would turn round.
  EXPECT_EQ(s.missing, missing);
  EXPECT_EQ(s.differs, differs);
  EXPECT_EQ(s.matching, matching);

  PackInfo empty;
  empty.name = "Empty";
  // The folder still holds the files from above; they go unreported because this pack lists none
  // of them.
  const PackSurvey none = survey_pack_files(dir.path(), empty, {}, std::nullopt);
  EXPECT_EQ(none.matching, 0u);
  EXPECT_TRUE(none.missing.empty() && none.differs.empty() && none.changed_overrides.empty());
  EXPECT_EQ(none.record.info.name, "Empty");
  EXPECT_TRUE(none.record.removed.empty());
}

}  // namespace
}  // namespace varu::content
