#include "game/prelaunch/runtime_prune.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/state/game.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

TEST(RuntimePruneTest, StartUpPruneRunsInTheBackgroundAndKeepsTheRuntimeInUse) {
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  // A folder an interrupted removal left behind, and a runtime folder without
  // a marker (never judged, so kept).
  dir.write("java/.removing-java-runtime-delta@old/bin/java", "x");
  dir.write("java/java-runtime-delta@new/bin/java", "x");
  auto game = Game::create(GameOptions{.paths = paths});
  prune_runtimes_at_start(*game);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(dir / "java/.removing-java-runtime-delta@old") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(dir / "java/.removing-java-runtime-delta@old"));
  EXPECT_TRUE(fs::exists(dir / "java/java-runtime-delta@new/bin/java"));
}

}  // namespace
}  // namespace varu::game
