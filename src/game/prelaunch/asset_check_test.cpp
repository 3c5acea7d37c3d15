/*
 * Runs the asset check on a small store with one index, three objects and two stamped instances.
 * Each test damages the store or leaves it whole, then looks at which stamps are left and mostly
 * at what the log file holds. The first three call the check directly; the last goes through the
 * pool and has to wait for the result.
 */
#include "game/prelaunch/asset_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "game/instance/install_stamp.h"
#include "game/state/game.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// The objects' folders are named by the first two characters of the hash, so these three fall into
// separate ones.
const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kC(40, 'c');

class AssetCheckTest : public ::testing::Test {
 protected:
  // Must stay the first member: `paths` and `log_file` are initialised from it, in the order of
  // declaration.
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  fs::path log_file = dir / "test.log";

  void SetUp() override {
    core::log::Config config;
    // Lets debug lines through, so an empty log in a test means that not even the skip line was
    // written.
    config.filter = *core::log::Filter::parse("varu_game::install=debug");
    config.file = log_file;
    config.to_stderr = false;
    ASSERT_TRUE(core::log::configure(config));
    // Two names share the hash of a; b and c are plain.
    dir.write("store/assets/indexes/17.json",
              "{\"objects\":{\"a1\":{\"hash\":\"" + kA + "\",\"size\":3},\"a2\":{\"hash\":\"" + kA +
                  "\",\"size\":3},\"b\":{\"hash\":\"" + kB + "\",\"size\":2},\"c\":{\"hash\":\"" + kC +
                  "\",\"size\":1}}}");
    // The bodies are 3, 2 and 1 bytes long, as the index says, so each test starts from a store
    // without damage.
    for (const auto& [hash, body] : {std::pair{kA, "aaa"}, {kB, "bb"}, {kC, "c"}})
      dir.write("store/assets/objects/" + hash.substr(0, 2) + "/" + hash, body);
    // The check tests only whether a stamp exists, so an empty object will do; the second instance
    // shows that another's stamp is left alone.
    dir.write("instances/one/.varu/install.json", "{}");
    dir.write("instances/two/.varu/install.json", "{}");
  }
  // The log configuration outlives the fixture, so it is reset before the next test and before the
  // folder with the log file goes.
  void TearDown() override { core::log::reset(); }

  fs::path object(const std::string& hash) const { return paths.asset_object_path(hash); }
  std::string log() const { return varu::testing::TempDir::read(log_file); }
};

TEST_F(AssetCheckTest, AllPresentKeepsTheStampAndLogsNothing) {
  auto bad = check_asset_objects(paths, "17", "one");
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, 0u);
  EXPECT_TRUE(fs::exists(install_stamp_path(paths, "one")));
  EXPECT_EQ(log(), "");
}

TEST_F(AssetCheckTest, MissingAndTruncatedObjectsRemoveOnlyThatInstancesStamp) {
  fs::remove(object(kA));  // named twice, counted once
  { std::ofstream(object(kB), std::ios::trunc) << "b"; }
  auto bad = check_asset_objects(paths, "17", "one");
  ASSERT_TRUE(bad);
  // One for the missing a, although two names lead to it, and one for b, now 1 byte instead of 2.
  EXPECT_EQ(*bad, 2u);
  EXPECT_FALSE(fs::exists(install_stamp_path(paths, "one")));
  EXPECT_TRUE(fs::exists(install_stamp_path(paths, "two")));
  EXPECT_NE(log().find("2 asset objects missing or damaged: the next launch reinstalls"), std::string::npos);
  EXPECT_NE(log().find("instance=one"), std::string::npos);
}

TEST_F(AssetCheckTest, BackgroundCheckOfAMissingIndexIsSkippedAndKeepsTheStamp) {
  // Without the index the state of the objects is unknown, which must not cost the instance its
  // stamp.
  fs::remove(paths.asset_index_path("17"));
  asset_check_task(paths, "17", "one");
  EXPECT_TRUE(fs::exists(install_stamp_path(paths, "one")));
  EXPECT_NE(log().find("asset check skipped: "), std::string::npos);
  EXPECT_NE(log().find("17.json"), std::string::npos);
}

TEST_F(AssetCheckTest, SpawnStartsOnlyWithAnIndexAndRunsInTheBackground) {
  auto game = Game::create(GameOptions{.paths = paths});
  fs::remove(object(kC));
  EXPECT_FALSE(spawn_asset_check(*game, "one", std::nullopt));
  EXPECT_TRUE(spawn_asset_check(*game, "one", "17"));
  // The check runs on another thread, so the stamp is polled for up to five seconds; the loop ends
  // early once it is gone, and the expectation below decides.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(install_stamp_path(paths, "one")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(install_stamp_path(paths, "one")));
  EXPECT_TRUE(fs::exists(install_stamp_path(paths, "two")));
}

}  // namespace
}  // namespace varu::game
