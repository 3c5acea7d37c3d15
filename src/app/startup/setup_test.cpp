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

// What a kill during saves leaves in each folder a store writes into is
// gone after the sweep; a running process's work and the real files stay.
// The list names every writer's folder: a new store's folder goes here.
TEST(SweepStaleTempTrees, EveryStoreFolderOfTheDataFolder) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const pid_t gone = gone_pid();
  std::vector<fs::path> stale, kept;
  const char* writers[] = {
      ".",                      // settings, accounts, the root's records
      "store/versions/1.20.1",  // version documents, install records
      "store/assets/indexes",   // asset indexes
      "java",                   // runtime markers
      "meta",                   // the HTTP cache
      "cache/thumbs",           // caches
      "skins",                  // the skin library
      "secrets",                // sealed secrets
      "dev",                    // dev mode's settings and records
      "dev/servers/survival",   // a dev server's server.json, running.json, properties
      "sync",                   // the settings-sync store
      "instances/a/.varu",      // an instance's own records (snapshot, placed files, stamps)
      "instances/a/minecraft",  // the game folder's synced files
      "logs",                   // launcher logs and records
  };
  for (const char* tree : writers) {
    // In a game folder only the files the launcher writes there are its own.
    const std::string entry = fs::path(tree).filename() == "minecraft" ? "options.txt" : "entry";
    stale.push_back(dir.write(fmt::format("{}/.{}.{}-3.tmp", tree, entry, gone), "x"));
    kept.push_back(dir.write(fmt::format("{}/.{}.{}-3.tmp", tree, entry, ::getpid()), "x"));
    kept.push_back(dir.write(fmt::format("{}/{}", tree, entry), "x"));
  }
  sweep_stale_temp_trees(paths);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace varu::app
