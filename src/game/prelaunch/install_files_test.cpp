/*
 * Feeds `check_install_files` a table of checklists over one temporary folder, mostly with a
 * single item each, so that a wrong answer points at one rule.
 */
#include "game/prelaunch/install_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

TEST(InstallFilesTest, PresenceKindAndSizeDecide) {
  varu::testing::TempDir dir;
  // Four bytes long, which the size cases count on: 4 fits, 5 is one too many.
  const fs::path file = dir.write("a.jar", "abcd");
  fs::create_symlink(file, dir / "link.jar");
  fs::create_directories(dir / "folder.jar");
  dir.write("natives/.varu-natives", "");
  // Exists but holds no marker, so the folder alone must not pass.
  fs::create_directories(dir / "bare-natives");

  struct Case {
    const char* what;
    InstallChecklist list;
    bool complete;
  };
  // Fields a row doesn't name stay empty and ask for nothing, which is also why the empty
  // checklist is complete.
  const std::vector<Case> cases{
      {"empty checklist", {}, true},
      {"right size", {.files = {file}, .sizes = {4}}, true},
      {"no recorded size", {.files = {file}, .sizes = {std::nullopt}}, true},
      {"one byte short", {.files = {file}, .sizes = {5}}, false},
      {"link to a file", {.files = {dir / "link.jar"}, .sizes = {4}}, true},
      {"folder in its place", {.files = {dir / "folder.jar"}, .sizes = {std::nullopt}}, false},
      {"missing", {.files = {dir / "gone.jar"}, .sizes = {std::nullopt}}, false},
      {"natives with marker", {.natives_dir = dir / "natives"}, true},
      {"natives without marker", {.natives_dir = dir / "bare-natives"}, false},
      {"managed java missing", {.extra_file = dir / "bin/java"}, false},
      {"processed record missing", {.processed = std::pair{core::Paths{dir.path()}, std::string("forge")}}, false},
      {"log config missing", {.last_file = dir / "log.xml"}, false},
      {"log config present", {.last_file = file}, true},
  };
  // All rows share the folder, which works because the check only reads.
  for (const auto& c : cases) EXPECT_EQ(check_install_files(c.list), c.complete) << c.what;
}

}  // namespace
}  // namespace varu::game
