#include "content/retarget/apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/content/index.h"
#include "content/content/install_test_support.h"
#include "content/content/listing.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/async/wait.h"
#include "core/util/hash.h"
#include "game/instance/instance_config.h"
#include "tests/support/fake_install.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A move of a Fabric instance that follows the pack to vanilla: every mod is
// turned off, the managed mods and the pack's records go, the record loses
// its pack, the new game is installed; the undo puts the files back.
class RetargetApply : public ModrinthTest {
 protected:
  varu::testing::InstallRig rig;
  content::testing::FakeCdn cdn;
  InstallServices services{client_, std::make_shared<core::Downloader>(content::testing::quick_downloader()),
                           &cdn.endpoints};
  ContentTarget current = icon_cache_dir(rig.paths, "i", "1.20.1", game::Loader::Fabric, "0.16.0");
  fs::path mods() const { return current.game_dir / "mods"; }
};

TEST_F(RetargetApply, LeavingThePackToVanillaAndBack) {
  rig.mojang.add_version({.id = "1.21", .libraries = 1, .assets = 1});
  game::InstanceLoader fabric{game::Loader::Fabric, "0.16.0"};
  rig.add_instance("i", "1.20.1", fabric);
  {
    auto config = game::read_config(rig.paths, "i");
    ASSERT_TRUE(config);
    config->source = game::InstanceSource{game::SourceVaruOptimized{}};
    ASSERT_TRUE(game::write_config_blocking(rig.paths, "i", *config));
  }
  fs::create_directories(mods());
  std::ofstream(mods() / "own.jar") << "own";
  std::ofstream(mods() / "m.jar") << "managed";
  fs::create_directories(current.meta_dir);
  std::ofstream(current.meta_dir / "managed-mods.json") << R"({"mods":{"m":{"file":"m.jar"}}})";
  std::ofstream(current.meta_dir / "pack.json") << R"({"pack":"varu-optimized"})";
  ASSERT_TRUE(content_list(current, ContentFolder::Mods));

  RetargetInputs inputs;
  inputs.current = current;
  inputs.next = retarget_content_target(current, "1.21", game::Loader::Vanilla, std::nullopt);
  inputs.leaves_pack = true;
  inputs.before = Before{"1.20.1", game::Loader::Fabric, "0.16.0", 3};
  auto task = core::create_detached_task("retarget");
  auto held = pack_lock(current.meta_dir, core::async::Until::forever());
  ASSERT_TRUE(held);
  auto done = retarget_apply(inputs, rig.game, rig.services, services, task.handle, *held);
  ASSERT_TRUE(done) << done.error().to_string();

  EXPECT_TRUE(fs::exists(mods() / "own.jar.disabled"));
  EXPECT_FALSE(fs::exists(mods() / "m.jar"));
  for (const char* f : {"managed-mods.json", "managed-pack.json", "pack.json"})
    EXPECT_FALSE(fs::exists(current.meta_dir / f)) << f;
  auto config = game::read_config(rig.paths, "i");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->gameVersion, "1.21");
  EXPECT_EQ(config->loader, (game::InstanceLoader{game::Loader::Vanilla, std::nullopt}));
  EXPECT_FALSE(config->source);
  EXPECT_EQ(retarget_undo_read(current), inputs.before);

  // The undo puts the files and records back (the record's version facts are the undo task's).
  ASSERT_TRUE(retarget_restore(current.meta_dir, current.game_dir));
  EXPECT_EQ(TempDir::read(mods() / "own.jar"), "own");
  EXPECT_EQ(TempDir::read(mods() / "m.jar"), "managed");
  EXPECT_FALSE(fs::exists(mods() / "own.jar.disabled"));
  EXPECT_EQ(TempDir::read(current.meta_dir / "pack.json"), R"({"pack":"varu-optimized"})");
  EXPECT_TRUE(fs::exists(current.meta_dir / "managed-mods.json"));
  EXPECT_FALSE(fs::exists(current.meta_dir / "retarget-undo"));
}

}  // namespace
}  // namespace varu::content
