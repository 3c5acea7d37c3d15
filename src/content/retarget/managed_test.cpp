#include "content/retarget/managed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

TEST(RetargetManaged, TheManagedFilesAndRecordsGo) {
  varu::testing::TempDir dir;
  const fs::path mods = dir / "mods";
  const fs::path meta = dir / ".varu";
  EXPECT_TRUE(retarget_restore_managed(meta).empty());
  ASSERT_TRUE(managed_pack_remove(mods, meta, true));  // nothing there: no error

  dir.write(".varu/managed-mods.json", R"({"mods":{"a":{"file":"a.jar"},"b":{"file":"b.jar"}}})");
  for (const char* f : {"mods/a.jar.disabled", "mods/own.jar", ".varu/managed-pack.json", ".varu/pack.json"})
    dir.write(f, "x");
  EXPECT_EQ(retarget_restore_managed(meta),
            (std::set<std::string>{"a.jar", "a.jar.disabled", "b.jar", "b.jar.disabled"}));
  // Staying in the pack keeps pack.json.
  ASSERT_TRUE(managed_pack_remove(mods, meta, false));
  EXPECT_FALSE(fs::exists(mods / "a.jar.disabled"));
  EXPECT_TRUE(fs::exists(mods / "own.jar"));
  EXPECT_FALSE(fs::exists(meta / "managed-mods.json"));
  EXPECT_FALSE(fs::exists(meta / "managed-pack.json"));
  EXPECT_TRUE(fs::exists(meta / "pack.json"));
  ASSERT_TRUE(managed_pack_remove(mods, meta, true));
  EXPECT_FALSE(fs::exists(meta / "pack.json"));

  // A damaged record names nothing: its mods stay, with a warning.
  varu::testing::LogCapture log(dir, "varu_content=warn");
  dir.write(".varu/managed-mods.json", "{");
  dir.write("mods/a.jar", "x");
  ASSERT_TRUE(managed_pack_remove(mods, meta, false));
  EXPECT_TRUE(fs::exists(mods / "a.jar"));
  EXPECT_EQ(log.count("managed mods left in place, their record can't be read: "), 1u);
}

TEST(RetargetManaged, VersionMatch) {
  const auto mod = [](std::string name, bool enabled, std::optional<std::pair<std::string, std::string>> link) {
    ScannedMod m;
    m.name = name;
    m.label = "T " + name;
    m.enabled = enabled;
    if (link) m.modrinth = Identified{.project_id = link->first, .version_id = link->second};
    return m;
  };
  const std::vector<ScannedMod> mods = {mod("on.jar", true, std::pair{"p", "V1"}),
                                        mod("plain.jar.disabled", false, std::nullopt),
                                        mod("p1.jar.disabled", false, std::pair{"p", "V1"}),
                                        mod("p2.jar.disabled", false, std::pair{"p", "V2"})};
  std::vector<FileRef> on;
  VersionChange same{.project_id = "p", .version_id = "V1"};
  VersionChange other{.project_id = "p", .version_id = "V3"};
  VersionChange unknown{.project_id = "q", .version_id = "V1"};
  EXPECT_FALSE(retarget_version_match(mods, on, same));
  EXPECT_TRUE(retarget_version_match(mods, on, other));
  EXPECT_TRUE(retarget_version_match(mods, on, unknown));
  EXPECT_EQ(on, (std::vector<FileRef>{{"p1.jar.disabled", "T p1.jar.disabled"}}));
  EXPECT_TRUE(retarget_version_match({}, on, same));
}

}  // namespace
}  // namespace varu::content
