#include "app/startup/data_folder_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/startup/setup.h"
#include "content/mrpack/backup.h"
#include "content/retarget/undo.h"
#include "content/share/holders.h"
#include "core/util/fs.h"
#include "dev/clients/client_folder.h"
#include "dev/clients/run_record.h"
#include "dev/process/server_files.h"
#include "dev/sources/proxy_setup.h"
#include "dev/sources/server_setup.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_of(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

// The regular files directly in `folder`.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& p : core::folder_paths(folder, core::EntryKinds::Files)) out.insert(p.filename().string());
  return out;
}

// The sweep is fed the writers' own names: each is the writer's constant,
// and what the writers really make carries those names, so a writer that
// renames a folder or adds a file of its own to a swept folder fails here
// until the sweep follows.
TEST(DataFolderLayout, TheSweepTakesEachNameFromItsWriter) {
  const core::DataFolderLayout& layout = data_folder_layout();
  EXPECT_EQ(layout.trash, game::kTrashFolder);
  EXPECT_EQ(layout.instance_records, game::kInstanceRecordsFolder);
  EXPECT_EQ(layout.instance_game, game::kInstanceGameFolder);
  EXPECT_EQ(layout.dev_server_folder, dev::kManagedServerFolder);
  std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& c : layout.game_file_copies) copies.emplace_back(c.owner, c.copies);
  EXPECT_EQ(copies, (std::vector<std::pair<std::string, std::string>>{
                        {std::string(content::kBackupFolder), std::string(content::kBackupFiles)},
                        {std::string(content::kBackupStaging), std::string(content::kBackupFiles)},
                        {std::string(content::kRetargetUndoDir), std::string(content::kRetargetUndoMods)}}));

  // The instance's folders as its paths name them.
  const fs::path instance = "/data/instances/a";
  EXPECT_EQ(game::instance_varu_dir(instance), instance / layout.instance_records);
  EXPECT_EQ(game::instance_game_dir(instance), instance / layout.instance_game);
  dev::ServerConfig managed;
  managed.id = "s1";
  EXPECT_EQ(dev::server_files_dir(managed, "/data/dev/servers"),
            fs::path("/data/dev/servers/s1") / layout.dev_server_folder);

  // What the set-up of a server's folder and a proxy's writes there.
  varu::testing::TempDir dir;
  const fs::path server = dir / "server";
  fs::create_directories(server);
  ASSERT_TRUE(dev::sources::write_server_files(server, "Survival", {.game = 25565, .rcon = 25575}, "secret", false,
                                               "forwarding", "2027-01-03T10:00:00Z", {"Alex"}));
  ASSERT_TRUE(
      dev::sources::write_velocity_files(server, dir / "no-velocity.jar", {{"lobby", 25566}}, 25577, "forwarding"));
  EXPECT_EQ(files_in(server), names_of(layout.server_folder_writes));

  // What the preparing of a test client's folder writes there, besides its
  // run record.
  const fs::path client = dir / "clients/bot-1";
  fs::create_directories(dir / "template-mods");
  ASSERT_TRUE(dev::prepare_client_folder({.folder = client,
                                          .template_mods = dir / "template-mods",
                                          .graphics_backend = "opengl",
                                          .server_address = "127.0.0.1:25565",
                                          .server_name = "Survival"}));
  auto client_files = files_in(client);
  client_files.insert(std::string(dev::kClientRecordFile));
  EXPECT_EQ(client_files, names_of(layout.test_client_writes));
}

// The start-up sweep over a data folder laid out by the writers' own
// names: the temporaries of the launcher's records go, the player's copies
// and the instances being removed stay, whatever those folders are called.
TEST(DataFolderLayout, TheStartUpSweepSetsApartTheFoldersAsTheirWritersNameThem) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const pid_t gone = varu::testing::gone_pid();
  const auto temp = [&](const fs::path& folder, std::string_view file) {
    return folder / fmt::format(".{}.{}-0.tmp", file, gone);
  };
  const fs::path records = game::instance_varu_dir(paths, "a");
  const fs::path game_dir = game::instance_game_dir(paths, "a");
  const std::string backup(content::kBackupFolder);
  dev::ServerConfig managed;
  managed.id = "s1";
  const fs::path server = *dev::server_files_dir(managed, paths.dev_dir() / "servers");
  const fs::path client = paths.dev_dir() / "clients" / "bot-1";
  std::vector<fs::path> stale = {
      temp(records, "install.json"),
      temp(records / backup, content::kBackupFile),
      temp(game_dir, "options.txt"),
  };
  for (std::string_view file : data_folder_layout().server_folder_writes) stale.push_back(temp(server, file));
  for (std::string_view file : data_folder_layout().test_client_writes) stale.push_back(temp(client, file));
  const std::vector<fs::path> kept = {
      temp(records / backup / content::kBackupFiles / "config", "sodium.json"),
      temp(records / content::kBackupStaging / content::kBackupFiles / "config", "sodium.json"),
      temp(records / (backup + ".failed-1767400000") / content::kBackupFiles / "mods", "x.jar"),
      temp(content::instance_share_dir(paths, "a") / backup / content::kBackupFiles / "config", "sodium.json"),
      temp(records / content::kRetargetUndoDir / content::kRetargetUndoMods, "x.jar"),
      temp(paths.root / game::kTrashFolder / "a-1767400000000" / game::kInstanceGameFolder, "options.txt"),
      temp(paths.root / game::kTrashFolder, "instance.json"),
      temp(server / "world", "level.dat"),
      temp(server, "notes.txt"),
      temp(client / "config", "sodium.json"),
  };
  for (const auto& p : stale) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  for (const auto& p : kept) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  sweep_stale_temp_trees(paths);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace varu::app
