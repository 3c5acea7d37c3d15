#include "app/startup/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

// What a kill during saves leaves in each folder a store writes into is
// gone after the sweep; a running process's work and the real files stay,
// and so do the same shapes in the folders of the games, the dev servers and
// the player. The list names every writer's folder: a new store's folder
// goes here.
TEST(SweepStaleTempTrees, EveryStoreFolderOfTheDataFolder) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const pid_t gone = varu::testing::gone_pid();
  std::vector<fs::path> stale, kept;
  struct Writer {
    const char* folder;
    const char* file;  // what the launcher writes there
  } writers[] = {
      {".", "entry"},                                        // settings, accounts, the root's records
      {"store/versions/1.20.1", "entry"},                    // version documents, install records
      {"store/assets/indexes", "entry"},                     // asset indexes
      {"java", "entry"},                                     // runtime markers
      {"meta", "entry"},                                     // the HTTP cache
      {"cache/thumbs", "entry"},                             // caches
      {"skins", "entry"},                                    // the skin library
      {"secrets", "entry"},                                  // sealed secrets
      {"telemetry", "entry"},                                // usage data
      {"backups/a", "entry"},                                // world backups
      {"dev", "entry"},                                      // dev mode's settings and records
      {"dev/cache/servers", "entry"},                        // dev mode's downloads
      {"dev/servers/survival", "entry"},                     // a dev server's server.json, run.json, prepare.json
      {"dev/servers/survival/server", "server.properties"},  // the files set up in its folder
      {"dev/clients", "entry"},                              // the test-client templates
      {"dev/clients/bot-1", "client.json"},                  // a test client's run record in its game folder
      {"dev/workspaces/w", "entry"},                         // a workspace's state
      {"dev/workspaces/w/servers/s", "entry"},               // a workspace server's records
      {"sync", "entry"},                                     // the settings-sync store
      {"instances/a", "instance.json"},                      // an instance's record
      {"instances/a/.varu", "entry"},                        // its own records (stamps, placed files)
      {"instances/a/minecraft", "options.txt"},              // the game folder's synced files
      {"logs", "entry"},                                     // launcher logs and records
  };
  for (const auto& w : writers) {
    stale.push_back(dir.write(fmt::format("{}/.{}.{}-3.tmp", w.folder, w.file, gone), "x"));
    kept.push_back(dir.write(fmt::format("{}/.{}.{}-3.tmp", w.folder, w.file, ::getpid()), "x"));
    kept.push_back(dir.write(fmt::format("{}/{}", w.folder, w.file), "x"));
  }
  for (const char* other : {
           "dev/servers/s1/files/plugins/Shop/.userdata.{}-1.tmp",  // a dev server's plugin data
           "dev/servers/s1/server/plugins/Shop/.userdata.{}-1.tmp",
           "dev/servers/s1/server/world/.level.dat.{}-0.tmp",     // its world
           "dev/clients/bot-1/config/.sodium.json.{}-0.tmp",      // a test client's game files
           "instances/a/notes/.draft.{}-2.tmp",                   // an instance's other folders
           "instances/a/minecraft/config/.sodium.json.{}-0.tmp",  // a game folder's
       })
    kept.push_back(dir.write(fmt::format(fmt::runtime(other), gone), "x"));
  sweep_stale_temp_trees(paths);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace varu::app
