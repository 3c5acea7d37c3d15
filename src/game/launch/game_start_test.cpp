/*
 * Tests the one-time start maintenance on a temporary data folder, through the files it leaves,
 * the lines it logs and the games it counts as running. The fixture sends the log to a file in
 * that folder, so a test can count warnings by their text. Each test lays out its files, runs the
 * maintenance and checks at once, which works only for the steps done before the call returns, not
 * for the detached jobs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"
#include "game/boost/agent_jar.h"
#include "game/instance/instance_config.h"
#include "game/launch/game_start.h"
#include "game/launch/reattach.h"
#include "game/state/game.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

class GameStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::Config log;
    log.filter = *core::log::Filter::parse("varu_game=info");
    log.file = dir / "test.log";
    log.to_stderr = false;
    ASSERT_TRUE(core::log::configure(log));
  }
  void TearDown() override { core::log::reset(); }

  // Reads the whole file at each call, so counts cover everything logged since SetUp: the second
  // zero in the first test speaks for both starts.
  std::size_t count(const std::string& text) const {
    const std::string log = varu::testing::TempDir::read(dir / "test.log");
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  varu::testing::TempDir dir;
  // Must come after dir, whose path its initializer uses; members are initialised in the order
  // they are declared.
  std::shared_ptr<Game> game = Game::create(GameOptions{.paths = core::Paths{dir.path()}});
};

TEST_F(GameStartTest, CleansUpAndWritesWhatIsMissing) {
  dir.write(".trash/old-1700000000000/instance.json", "{}");
  dir.write("boost/varu-boost-000000000000.jar", "an older build's agent");
  launch::run_start_maintenance(game);

  EXPECT_FALSE(fs::exists(dir / ".trash"));
  // A fresh data folder starts with sync on.
  EXPECT_THAT(varu::testing::TempDir::read(dir / "sync/config.json"), ::testing::HasSubstr("\"enabled\": true"));
  // The name and size must be those of the agent this program carries; the jar under another name
  // has to go.
  EXPECT_EQ(fs::file_size(dir / "boost" / boost::boost_jar_name()), boost::agent_jar_bytes().size());
  EXPECT_FALSE(fs::exists(dir / "boost/varu-boost-000000000000.jar"));
  EXPECT_EQ(count("WARN"), 0u);

  // Nothing left to do on the next start.
  launch::run_start_maintenance(game);
  EXPECT_EQ(count("WARN"), 0u);
}

TEST_F(GameStartTest, HandsOnTheInstanceListItRead) {
  const core::Paths paths{dir.path()};
  for (const char* id : {"alpha", "beta"})
    ASSERT_TRUE(write_config_blocking(paths, id, new_instance_config(id, "1.21.1")));
  int calls = 0;
  std::vector<std::string> ids;
  // The callback runs before the call returns, so it may capture locals by reference.
  launch::run_start_maintenance(game, {.listed = [&](const std::vector<InstanceSummary>& list) {
                                         ++calls;
                                         for (const auto& s : list) ids.push_back(s.id);
                                       }});
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("alpha", "beta"));
}

TEST_F(GameStartTest, UnwritableSyncConfigWarnsOnceAndTheStartGoesOn) {
  // A plain file in the folder's place makes the write fail even for root, whom missing
  // permissions wouldn't stop.
  dir.write("sync", "a file where the sync folder belongs");
  launch::run_start_maintenance(game);
  EXPECT_EQ(count("settings sync: config not written: "), 1u);
  EXPECT_TRUE(fs::exists(dir / "boost" / boost::boost_jar_name()));
}

TEST_F(GameStartTest, AGameThatEndedWhileTheLauncherWasClosedIsClosed) {
  ASSERT_TRUE(write_config_blocking(game->paths(), "inst", new_instance_config("Inst", "1.21.1")));
  // A pid that is certainly gone: a child that has been reaped.
  const pid_t child = ::fork();
  // _exit leaves the forked copy at once, without running the test program's exit handlers a
  // second time.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path marker = launch::reattach::running_marker_path(game->paths(), "inst");
  // TempDir takes paths relative to its folder, and doubled braces are literal ones to fmt.
  dir.write(fs::relative(marker, dir.path()).string(),
            fmt::format(R"({{"pid":{},"startedAt":"2026-01-01T00:00:00Z","startedMs":1767225600000}})", child));
  launch::run_start_maintenance(game);
  // The re-adoption is awaited: the late exit handling has run by now.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(game->running_game("inst"));
}

}  // namespace
}  // namespace varu::game
