/*
 * Checks two lookups on an instance's content index, and the hashing of files for an export. The
 * lookup test saves a handmade Index and then queries by target, so the code under test has to
 * read it back from disk. The hashing test passes its Index directly but needs real files, since
 * what the index can't answer is hashed from disk.
 */
#include "content/content/installed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/content/instance_test_support.h"
#include "core/util/hash.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::LogCapture;
using varu::testing::TempDir;

struct Instance : testing::TestInstance {
  void save(Index index) const { ASSERT_TRUE(write_content_index(index, this->index())); }
};

IndexEntry linked(const std::string& project, const std::string& version, std::optional<std::string> title = {}) {
  return IndexEntry{.modrinth = Identified{.project_id = project, .version_id = version, .title = std::move(title)}};
}

TEST(InstalledMods, ProjectsByIdAndDisplayNames) {
  Instance in;
  EXPECT_TRUE(content_installed_mods(in.target).empty());
  EXPECT_EQ(installed_mod_display_name(in.target, "sodium", ""), "sodium");
  Index index;
  index.files["mods/a.jar"] = linked("P", "1", "Sodium");
  // Project P is linked by two files but comes out once, with b.jar.disabled and version 2; a
  // disabled file still counts as installed.
  index.files["mods/b.jar.disabled"] = linked("P", "2");
  index.files["resourcepacks/r.zip"] = linked("R", "3");
  // Neither config/ nor a key without a folder is a content folder, so C and L don't come out. Nor
  // does plain.jar, which has no link. That leaves P and R.
  index.files["config/x.jar"] = linked("C", "4");
  index.files["loose"] = linked("L", "5");
  index.files["mods/plain.jar"] = IndexEntry{};
  in.save(index);
  const auto projects = content_installed_mods(in.target);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects.at("P").file, "b.jar.disabled");
  EXPECT_EQ(projects.at("P").version_id, "2");
  EXPECT_EQ(projects.at("R").folder, ContentFolder::ResourcePacks);
  EXPECT_EQ(projects.at("R").file, "r.zip");

  EXPECT_EQ(installed_mod_display_name(in.target, "p", "a.jar"), "Sodium");
  // Without a title the file name stands in, and with an empty file name the id does.
  EXPECT_EQ(installed_mod_display_name(in.target, "p", "b.jar.disabled"), "b.jar.disabled");
  EXPECT_EQ(installed_mod_display_name(in.target, "p", "plain.jar"), "plain.jar");
  EXPECT_EQ(installed_mod_display_name(in.target, "p", ""), "p");
}

TEST(ExportHashes, RecordedHashesAreReusedWhileSizeAndTimeHold) {
  TempDir dir;
  std::vector<ExportFile> files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jar";
    files.push_back({name, dir.write(name, "bytes " + std::to_string(i)), "mods/" + name, 7, 100, true});
  }
  files.push_back({"gone.jar", dir / "gone.jar", "mods/gone.jar", 1, 1, true});
  Index index;
  index.files["mods/f0.jar"] = IndexEntry{.size = 7, .mtime_ns = 100, .sha1 = "recorded1", .sha512 = "recorded512"};
  // Only f0 matches in size and time with both hashes recorded. f1 differs in size (8 against 7)
  // and f2 lacks a sha512, so both are hashed again.
  index.files["mods/f1.jar"] = IndexEntry{.size = 8, .mtime_ns = 100, .sha1 = "stale", .sha512 = "stale"};
  index.files["mods/f2.jar"] = IndexEntry{.size = 7, .mtime_ns = 100, .sha1 = "only-one"};
  LogCapture log(dir, "varu_content=warn");
  const auto hashed = export_hash_files(files, index);
  ASSERT_EQ(hashed.size(), files.size());
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    EXPECT_EQ(hashed[i].position, i);
    EXPECT_EQ(hashed[i].file, files[i]);
  }
  EXPECT_EQ(hashed[0].sha1, "recorded1");
  EXPECT_EQ(hashed[0].sha512, "recorded512");
  for (std::size_t i : {1u, 2u, 11u}) EXPECT_EQ(hashed[i].sha1, core::sha1_hex("bytes " + std::to_string(i)));
  EXPECT_EQ(hashed[2].sha512->size(), 128u);
  // The missing file keeps its place in the result, at position 12, with both hashes unset.
  EXPECT_FALSE(hashed.back().sha1);
  EXPECT_FALSE(hashed.back().sha512);
  EXPECT_EQ(log.count("export: couldn't hash mods/gone.jar: "), 1u) << log.text();
}

}  // namespace
}  // namespace varu::content
