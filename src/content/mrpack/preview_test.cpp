#include "content/mrpack/preview.h"

#include <gtest/gtest.h>

#include <string>

#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A Fabric jar declaring `id`, and `relation` ("depends", "breaks") to `other` when given.
void fabric_jar(const fs::path& path, const std::string& id, const std::string& relation = "",
                const std::string& other = "") {
  std::string meta = R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": "1.0")";
  if (!relation.empty()) meta += R"(, ")" + relation + R"(": {")" + other + R"(": "*"})";
  meta += "}";
  fs::create_directories(path.parent_path());
  game::testing::write_zip(path, {{"fabric.mod.json", meta}});
}

ContentItem item(std::string file, std::string name, ContentFolder kind = ContentFolder::Mods) {
  ContentItem i;
  i.enabled = !file.ends_with(".disabled");
  i.file = std::move(file);
  i.name = std::move(name);
  i.kind = kind;
  return i;
}

// An instance whose pack brings the mod "lib" that the player's own mod breaks.
struct OwnMods {
  TempDir dir;
  ContentTarget target{.id = "i", .game_version = "1.21", .game_dir = dir / "minecraft", .cache_dir = dir / "cache"};
  PackInfo pack;
  UpdatePlan plan;
  std::vector<ContentItem> entries = {item("lib.jar", "Lib"), item("own.jar", "Own"),
                                      item("own-off.jar.disabled", "Off"),
                                      item("rp.zip", "RP", ContentFolder::ResourcePacks)};
  OwnMods() {
    fabric_jar(target.game_dir / "mods/lib.jar", "lib");
    fabric_jar(target.game_dir / "mods/own.jar", "own", "breaks", "lib");
    fabric_jar(target.game_dir / "mods/own-off.jar.disabled", "off", "breaks", "lib");
    pack.game_version = "1.21";
    pack.loader = game::Loader::Fabric;
    pack.loader_version = "0.16.0";
    pack.files = {PackFile{.path = "mods/lib.jar", .size = 1}};
    plan.targets = {"mods/lib.jar"};
    plan.owned = {"mods/lib.jar"};
  }
  std::vector<FileReport> check() const {
    const InstallServices services;
    auto out = check_declared_mods(entries, pack, plan, target, services, core::async::CancelToken());
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? *out : std::vector<FileReport>();
  }
};

TEST(CheckingThePlayersMods, AnOwnModThatBreaksAPackModIsReported) {
  OwnMods m;
  const auto clashes = m.check();
  ASSERT_EQ(clashes.size(), 1u);  // the turned-off own mod isn't checked
  EXPECT_EQ(clashes[0].name, "own.jar");
  EXPECT_EQ(clashes[0].title, "Own");
  EXPECT_FALSE(clashes[0].reasons.empty());
  EXPECT_FALSE(outside_pack(m.plan, "mods/lib.jar"));
  EXPECT_TRUE(outside_pack(m.plan, "mods/own.jar"));
  EXPECT_EQ(content_name(m.entries[3]), "resourcepacks/rp.zip");
}

TEST(CheckingThePlayersMods, APackModThePlayerTurnedOffIsNotOnThePackSide) {
  OwnMods m;
  fs::rename(m.target.game_dir / "mods/lib.jar", m.target.game_dir / "mods/lib.jar.disabled");
  m.entries[0] = item("lib.jar.disabled", "Lib");
  m.plan.targets = {"mods/lib.jar.disabled"};
  m.plan.owned = {"mods/lib.jar.disabled"};
  EXPECT_TRUE(m.check().empty());
}

// After the update the instance runs the pack's files and the player's own:
// a mod, own or the pack's, that needs an id none of them provides is
// reported, whatever the search leaves to the game.
TEST(CheckingThePlayersMods, AModThatNeedsWhatNoFileProvidesIsReported) {
  OwnMods m;
  // The pack's App needs Lib2, which the new version drops; the player's
  // own mod needs one that was never there.
  fabric_jar(m.target.game_dir / "mods/app.jar", "app", "depends", "lib2");
  fabric_jar(m.target.game_dir / "mods/lib2.jar", "lib2");
  fabric_jar(m.target.game_dir / "mods/own.jar", "own", "depends", "ghost");
  m.entries = {item("lib.jar", "Lib"), item("app.jar", "App"), item("lib2.jar", "Lib2"), item("own.jar", "Own")};
  m.pack.files.push_back(PackFile{.path = "mods/app.jar", .size = 1});
  m.plan.targets = {"mods/lib.jar", "mods/app.jar"};
  m.plan.owned = {"mods/lib.jar", "mods/app.jar"};
  m.plan.deletions = {"mods/lib2.jar"};
  const auto texts = [](const FileReport& r) {
    std::vector<std::string> out;
    for (const auto& w : r.reasons) out.push_back(why_text(w));
    return out;
  };
  auto clashes = m.check();
  ASSERT_EQ(clashes.size(), 2u);
  EXPECT_EQ(clashes[0].name, "own.jar");
  EXPECT_EQ(texts(clashes[0]), std::vector<std::string>{"Own 1.0 needs ghost, which isn't installed."});
  EXPECT_EQ(clashes[1].name, "app.jar");
  EXPECT_EQ(clashes[1].title, "App");
  EXPECT_EQ(texts(clashes[1]),
            std::vector<std::string>{"App 1.0 needs Lib2, which this version of the modpack no longer has."});

  // Without own mods the pack's are still looked at.
  m.entries = {item("lib.jar", "Lib"), item("app.jar", "App")};
  fs::remove(m.target.game_dir / "mods/lib2.jar");
  m.plan.deletions.clear();
  clashes = m.check();
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].name, "app.jar");
  EXPECT_EQ(texts(clashes[0]), std::vector<std::string>{"App 1.0 needs lib2, which isn't installed."});
}

TEST(CheckingThePlayersMods, AVanillaTargetOrNoOwnModReadsNothing) {
  OwnMods vanilla;
  vanilla.pack.loader = game::Loader::Vanilla;
  fs::remove_all(vanilla.target.game_dir);
  EXPECT_TRUE(vanilla.check().empty());

  OwnMods all_pack;
  all_pack.entries = {item("lib.jar", "Lib")};
  fs::remove(all_pack.target.game_dir / "mods/lib.jar");
  EXPECT_TRUE(all_pack.check().empty());
}

}  // namespace
}  // namespace varu::content
