/*
 * Tests the checklist against real files in temporary folders: sizes and file kinds from a table,
 * then the optional parts, then a loader's processed record. The latter two tests change the disk
 * between calls on one list, so the order of their steps matters.
 */
#include "game/install/install_files_check.h"

#include <gtest/gtest.h>

#include "core/util/fs.h"
#include "game/processed_record.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

TEST(InstallFilesCheck, FilesAndSizes) {
  testing::TempDir dir;
  auto jar = dir.write("a.jar", "1234");
  auto other = dir.write("b.jar", "12");
  fs::create_directories(dir / "folder.jar");
  fs::create_symlink(jar, dir / "link.jar");
  // The sizes used below follow from the text written above: "1234" makes a.jar 4 bytes and "12"
  // makes b.jar 2. In the further size case, sizes {4} accept a.jar and 3 then meets the 2 bytes
  // of b.jar, so the answer is false.
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    std::vector<std::optional<std::uint64_t>> sizes;
    std::optional<std::uint64_t> further;
    bool complete;
  } cases[] = {
      {"nothing to check", {}, {}, std::nullopt, true},
      {"sizes match", {jar, other}, {4, 2}, std::nullopt, true},
      {"one byte short", {jar}, {5}, std::nullopt, false},
      {"no size recorded", {jar}, {std::nullopt}, std::nullopt, true},
      {"further size pairs with the next file", {jar, other}, {4}, 3, false},
      {"files beyond the sizes are not looked at", {jar, dir / "missing"}, {}, 4, true},
      {"missing file", {dir / "missing"}, {std::nullopt}, std::nullopt, false},
      {"a folder in its place", {dir / "folder.jar"}, {std::nullopt}, std::nullopt, false},
      {"a link to a regular file", {dir / "link.jar"}, {4}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    InstallChecklist list;
    list.files = c.files;
    list.sizes = c.sizes;
    list.further_size = c.further;
    EXPECT_EQ(check_install_files(list), c.complete) << c.what;
  }
}

TEST(InstallFilesCheck, NativesExtraAndLastFile) {
  testing::TempDir dir;
  auto natives = dir.path() / "natives";
  fs::create_directories(natives);
  // One list grows through the test. Each new demand is seen to fail before its file is written,
  // and since the earlier demands already passed, only the new one can be the cause.
  InstallChecklist list;
  list.natives_dir = natives;
  EXPECT_FALSE(check_install_files(list));
  // The folder alone isn't enough: the marker file inside must exist, though its content isn't
  // read by the check.
  dir.write("natives/.varu-natives", "{}");
  EXPECT_TRUE(check_install_files(list));

  list.check_extra_file = true;
  list.extra_file = dir / "log4j.xml";
  EXPECT_FALSE(check_install_files(list));
  dir.write("log4j.xml", "<x/>");
  EXPECT_TRUE(check_install_files(list));

  list.last_file = dir / "version.json";
  EXPECT_FALSE(check_install_files(list));
  dir.write("version.json", "{}");
  // The outer result tells whether the job ran, the inner bool is the answer, so both are tested.
  auto r = check_install_files_async(list);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

TEST(InstallFilesCheck, ProcessedRecordFilesPresentBySize) {
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  InstallChecklist list;
  list.processed_record = std::pair{paths, std::string("1.20.1-forge-47.2.0")};
  EXPECT_FALSE(check_install_files(list));  // no record

  dir.write("store/libraries/net/client.jar", "abcd");
  ProcessedRecord record;
  record.installer = "aa";
  // The path is relative to store/libraries, and the size 4 matches the "abcd" written above.
  record.files = {{"net/client.jar", std::string(40, '0'), 4}};
  record.processed_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(core::write_atomic(processed_record_path(paths, "1.20.1-forge-47.2.0"), *processed_record_json(record)));
  EXPECT_TRUE(check_install_files(list));  // altered content of the same size passes: no hashing

  // The record still reads, so this failure comes from the listed file being gone.
  fs::remove(dir / "store/libraries/net/client.jar");
  EXPECT_FALSE(check_install_files(list));
}

}  // namespace
}  // namespace varu::game
