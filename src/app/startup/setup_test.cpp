#include "app/startup/setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

pid_t gone_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// What a kill during saves leaves in each of the data folder's trees is
// gone after the sweep; a running process's work and the real files stay.
TEST(SweepStaleTempTrees, EveryStoreFolderOfTheDataFolder) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const pid_t gone = gone_pid();
  std::vector<fs::path> stale, kept;
  for (const char* tree : {"store/versions/1.20.1", "java", "meta", "cache/thumbs", "skins", "secrets"}) {
    stale.push_back(dir.write(fmt::format("{}/.entry.{}-3.tmp", tree, gone), "x"));
    kept.push_back(dir.write(fmt::format("{}/.entry.{}-3.tmp", tree, ::getpid()), "x"));
    kept.push_back(dir.write(fmt::format("{}/entry", tree), "x"));
  }
  sweep_stale_temp_trees(paths);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace varu::app
