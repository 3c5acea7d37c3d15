/*
 * Runs managed_update against a temporary instance, a fake Fabric service and an updater that
 * records its calls. The fixture creates a 1.21 instance on Fabric 0.16.0, and each test chooses
 * whether a loader move is asked for. The tests then look at what the updater received, the log,
 * the reload flag and the record on disk.
 */
#include "game/managed/managed_update.h"

#include <gtest/gtest.h>

#include "tests/support/fake_install.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/log_capture.h"

namespace varu::game {
namespace {

class ManagedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed for the loader move tests: with a null `http`, stable_fabric fails before asking for
    // any versions.
    rig.services.loaders.http = &rig.http;
    rig.services.loaders.fabric_meta = loaders.fabric_base();
    GameOptions options;
    options.paths = rig.paths;
    // Always succeeds with one note and one mod. The non-empty mod list matters, since a loader
    // move is written only when the outcome names a mod.
    options.managed_updater = [this](const ManagedUpdate& call) -> core::Result<ManagedOutcome> {
      calls.push_back(call);
      return ManagedOutcome{{"Boost 2.0: installed"}, {{"boost", "2.0"}}, true};
    };
    game = Game::create(std::move(options));
    rig.add_instance("i", "1.21", InstanceLoader{Loader::Fabric, "0.16.0"});
    // The instance has to be added first, as this reads its record back from disk.
    config = *read_config(rig.paths, "i");
  }
  // A failed status means the record couldn't be read or written, or the lock wasn't obtained;
  // updater and loader failures still come back as success.
  core::Status run(bool move_loader) {
    auto task = core::create_detached_task("install");
    return managed_update("i", config, {ManagedMod{.id = "boost"}}, move_loader, game, rig.services, task.handle,
                          reload);
  }

  varu::testing::InstallRig rig;
  varu::testing::FakeLoaders loaders;
  std::shared_ptr<Game> game;
  InstanceConfig config;
  std::vector<ManagedUpdate> calls;
  std::atomic<bool> reload = false;
};

TEST_F(ManagedUpdateTest, WithoutALoaderMoveTheUpdaterGetsTheInstancesLoader) {
  varu::testing::LogCapture log(rig.dir, "varu_game=info");
  ASSERT_TRUE(run(false));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].loader_version, "0.16.0");
  EXPECT_EQ(calls[0].game_version, "1.21");
  EXPECT_FALSE(reload);
  // The note and the summary are separate lines: the first comes from `notes`, the second joins id
  // and version from `mods`.
  EXPECT_EQ(log.count("managed mods: Boost 2.0: installed"), 1u);
  EXPECT_EQ(log.count("managed mods updated: boost 2.0"), 1u);
}

TEST_F(ManagedUpdateTest, ALoaderMoveTakesTheNewestStableFabricAndRewritesTheRecord) {
  // The fake game service builds the profile document, which the fake loader service then returns
  // for 0.17.2.
  const auto& profile = rig.mojang.add_version(
      {.id = "fabric-loader-0.17.2-1.21", .libraries = 1, .inherits_from = "1.21", .in_manifest = false});
  // The beta stands first, so taking the first entry without looking at its stable flag would fail
  // this test.
  loaders.fabric_loaders("1.21", {{"0.18.0-beta", false, std::nullopt}, {"0.17.2", true, std::nullopt}});
  loaders.fabric_profile("1.21", "0.17.2", varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
  ASSERT_TRUE(run(true));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].loader_version, "0.17.2");
  EXPECT_TRUE(reload);
  // Read from disk again, because the fixture's `config` still holds 0.16.0 after the move.
  EXPECT_EQ(read_config(rig.paths, "i")->loader, (InstanceLoader{Loader::Fabric, "0.17.2"}));
}

TEST_F(ManagedUpdateTest, NoStableFabricChangesNothing) {
  loaders.fabric_loaders("1.21", {{"0.18.0-beta", false, std::nullopt}});
  varu::testing::LogCapture log(rig.dir, "varu_game=warn");
  ASSERT_TRUE(run(true));
  // The missing loader ends the update before the updater is reached, so no mods are changed for a
  // loader that isn't there.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(reload);
  EXPECT_EQ(log.count("managed mods not updated, launching as before: no Fabric loader ("), 1u);
  EXPECT_EQ(log.count("Fabric isn't available for Minecraft 1.21."), 1u);
  EXPECT_EQ(read_config(rig.paths, "i")->loader, (InstanceLoader{Loader::Fabric, "0.16.0"}));
}

}  // namespace
}  // namespace varu::game
