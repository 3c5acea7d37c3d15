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
    pack.gameVersion = "1.21";
    pack.loader = game::Loader::Fabric;
    pack.loaderVersion = "0.16.0";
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
