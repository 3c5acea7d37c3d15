#include "dev/manager/server_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/machine/procscan.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/world_snapshots.h"
#include "dev/process/run_file.h"
#include "dev/records/running_set.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using varu::testing::TempDir;
namespace fs = std::filesystem;

std::string code_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.code : e.to_string();
}

TEST(ServerOps, DeleteSendAndSteward) {
  TempDir home;
  home.write("dev/servers/s/server.json",
             R"({"id":"s","name":"s","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
             R"("location":{"type":"managed"},"createdAt":"2026-12-27T10:00:00Z"})");
  home.write("dev/servers/s/server/world/level.dat", "x");
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  auto entry = manager->registered("s");
  ASSERT_TRUE(entry);
  manager->note_server_running("s", true, "boot");
  bool cancelled = false;
  entry->watchers.lock()->emplace("p", [&] { cancelled = true; });

  // Not running: a line can't be sent; Steward isn't there.
  EXPECT_EQ(code_of(send_console_line(*manager, "s", "say hi").error()), "dev_server_stopped");
  EXPECT_EQ(code_of(call_server_steward(*manager, "s", std::nullopt, nlohmann::ordered_json::object()).error()),
            "steward_missing");

  // Its process runs (our own, by its run.json): deletion is refused.
  const auto me = static_cast<std::uint32_t>(::getpid());
  write_run_file(entry->record_folder, RunFile{.pid = me, .owner_pid = me, .started_at = "2026-12-27T10:00:00Z",
                                               .start_time = process_start_time(me)->starttime});
  EXPECT_EQ(code_of(delete_server(*manager, "s").error()), "dev_server_running");
  EXPECT_TRUE(fs::exists(entry->record_folder / "server"));
  EXPECT_FALSE(cancelled);

  fs::remove(run_file_path(entry->record_folder));
  ASSERT_TRUE(delete_server(*manager, "s"));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(fs::exists(entry->record_folder));
  EXPECT_FALSE(manager->registered("s"));
  EXPECT_TRUE(read_running_set(home / "dev").servers.empty());
  EXPECT_EQ(code_of(delete_server(*manager, "s").error()), "dev_unknown_server");

  // A workspace server is removed from its manifest, not here.
  manager->register_server(new_registry_entry("w:x", home / "dev" / "w", ServerConfig{{.id = "x"}},
                                              WorkspaceLink{.workspace_id = "w", .server_id = "x"}));
  EXPECT_EQ(code_of(delete_server(*manager, "w:x").error()), "dev_workspace_server");
}

// A managed server's record `id` in the dev home of `home`.
void write_managed_server(const TempDir& home, const std::string& id) {
  home.write(fmt::format("dev/servers/{}/server.json", id),
             fmt::format(R"({{"id":"{}","name":"{}","kind":"paper","version":"1.21.4","memoryMb":1024,)"
                         R"("ports":{{"game":25565}},"location":{{"type":"managed"}},)"
                         R"("createdAt":"2026-12-27T10:00:00Z"}})",
                         id, id));
}

// Links in a server's folder to the user's own files outside are removed as
// themselves; a folder put in the place of the server's own is left as it
// is, and the server with it.
TEST(ServerOps, DeletingAServerRemovesNothingOutsideItsFolder) {
  TempDir home;
  home.write("mine/world/level.dat", "mine");
  home.write("mine/notes.txt", "mine");
  write_managed_server(home, "s");
  const fs::path files = home / "dev" / "servers" / "s" / "server";
  home.write("dev/servers/s/server/world/level.dat", "x");
  fs::create_symlink(home / "mine", files / "world_nether");
  fs::create_symlink(home / "mine" / "notes.txt", files / "notes.txt");
  fs::create_symlink(home / "mine" / "world", files / "world" / "DIM1");

  write_managed_server(home, "moved");
  const fs::path moved = home / "dev" / "servers" / "moved";
  home.write("dev/servers/moved/server/world/level.dat", "x");
  ASSERT_TRUE(open_server_folder(moved / "server", moved));
  fs::rename(moved / "server", home / "elsewhere");
  home.write("dev/servers/moved/server/kept.txt", "another folder's");

  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  const auto before = testing::folder_tree(home / "mine");
  ASSERT_TRUE(delete_server(*manager, "s"));
  EXPECT_FALSE(fs::exists(home / "dev" / "servers" / "s"));
  EXPECT_EQ(testing::folder_tree(home / "mine"), before);

  const auto deleted = delete_server(*manager, "moved");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(code_of(deleted.error()), "dev_server_folder_moved");
  EXPECT_EQ(TempDir::read(moved / "server" / "kept.txt"), "another folder's");
  EXPECT_TRUE(manager->registered("moved"));
}

// Servers deleted while a folder in each one's folder is swapped again and
// again for a link to a folder of the user's outside holding the same
// names: nothing there is removed.
TEST(ServerOps, DeletingAServerStaysInsideWhileAFolderInItIsSwappedForALinkOut) {
  TempDir home;
  const std::vector<std::string> names = {"sub/a", "sub/b", "sub/deeper/c", "d"};
  for (const auto& name : names) home.write("mine/" + name, "mine");
  fs::create_directories(home / "dev" / "servers");
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  const auto before = testing::folder_tree(home / "mine");
  int deleted = 0;
  const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
  for (int i = 0; i < 60 || (deleted == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    const std::string id = fmt::format("s{}", i);
    write_managed_server(home, id);
    const fs::path record = home / "dev" / "servers" / id;
    for (const auto& name : names) home.write(fmt::format("dev/servers/{}/server/world/{}", id, name), "x");
    manager->register_server(new_registry_entry(id, record, ServerConfig{{.id = id}}));
    testing::FolderSwap swap(record / "server", "world", home / "mine", testing::Swapper::Thread);
    ASSERT_TRUE(swap.started()) << "the swaps didn't start";
    deleted += delete_server(*manager, id) ? 1 : 0;
    swap.stop();
    ASSERT_EQ(testing::folder_tree(home / "mine"), before) << "deletion " << i;
  }
  EXPECT_GT(deleted, 0);
}

// A server's folder restored from a `cp -a` copy is refused as moved; a
// look shows who owns and can write it and changes nothing; used again, it
// is the same server's folder: the record, its settings and its snapshots
// stay, and a snapshot taken before restores after. No second server.
TEST(ServerOps, AFolderRestoredFromACopyIsUsedAgainWithItsSnapshots) {
  TempDir home;
  write_managed_server(home, "s");
  const fs::path files = home / "dev/servers/s/server";
  home.write("dev/servers/s/server/world/level.dat", "L1");
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  ASSERT_TRUE(create_snapshot(*manager, "s", "before", false));
  const std::string record = TempDir::read(home / "dev/servers/s/server.json");

  const fs::path backup = home / "backup";
  ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}'", files.string(), backup.string()).c_str()), 0);
  fs::remove_all(files);
  ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}'", backup.string(), files.string()).c_str()), 0);
  EXPECT_EQ(code_of(restore_snapshot(*manager, "s", "before", false).error()), "dev_server_folder_moved");

  const auto look = use_server_folder(*manager, "s", false);
  ASSERT_TRUE(look) << look.error().to_string();
  EXPECT_FALSE(look->taken);
  EXPECT_FALSE(look->look.kept);
  EXPECT_TRUE(look->look.owner_is_me);
  EXPECT_EQ(look->look.folder, files);
  const std::string said = server_folder_use_text(*look);
  EXPECT_NE(said.find(files.string() + " belongs to you"), std::string::npos) << said;
  EXPECT_NE(said.find("Confirm to use it as s's folder from now on"), std::string::npos) << said;
  EXPECT_EQ(code_of(restore_snapshot(*manager, "s", "before", false).error()), "dev_server_folder_moved")
      << "a look takes nothing";

  EXPECT_EQ(core::error_code(use_server_folder(*manager, "s", true).error()), "invalid_input")
      << "a confirm without its look";
  const auto used = use_server_folder(*manager, "s", true, look->look.identity);
  ASSERT_TRUE(used) << used.error().to_string();
  EXPECT_TRUE(used->taken);
  EXPECT_TRUE(used->look.kept);
  EXPECT_NE(server_folder_use_text(*used).find("is s's folder from now on"), std::string::npos);
  home.write("dev/servers/s/server/world/level.dat", "L2");
  const auto restored = restore_snapshot(*manager, "s", "before", false);
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(TempDir::read(files / "world/level.dat"), "L1");
  EXPECT_EQ(list_server_snapshots(*manager, "s")->size(), 1u);
  EXPECT_EQ(TempDir::read(home / "dev/servers/s/server.json"), record);
  EXPECT_EQ(core::folder_paths(home / "dev/servers").size(), 1u) << "no second server";

  EXPECT_EQ(code_of(use_server_folder(*manager, "ghost", false).error()), "dev_unknown_server");
}

// The inode a server's record keeps for its folder; 0 for none.
ino_t kept_inode(const fs::path& record) {
  const std::string kept = TempDir::read(record / kServerFolderIdentityFile);
  const auto colon = kept.find(':');
  const auto end = kept.find('\n');
  if (colon == std::string::npos || end == std::string::npos || end <= colon + 1) return 0;
  return std::stoull(kept.substr(colon + 1, end - colon - 1));
}

// A server's folder in a team folder (2775, of the group nobody is in, no
// sticky bit) beside a folder of the team member nobody, who exchanges
// that folder with the server's: 100 look-then-confirm pairs, each look
// showing the user's folder. In every other pair the member makes one
// exchange between the look and the confirm, so that its folder stands
// there throughout the take: refused as changed since the look, nothing
// kept. In the others it exchanges again and again while the confirm
// runs. After every pair, the member paused, the record never keeps the
// member's folder: it keeps the user's, taken, or what it kept before, the
// confirm refused; the server's record is as it was.
TEST(ServerOps, ARacedLookThenConfirmNeverTakesTheMembersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the team member's exchanges need root, to drop to nobody";
  TempDir home;
  const fs::path team = home / "team";
  const fs::path server = team / "server";
  fs::create_directories(server);
  fs::create_directories(team / "theirs");
  ASSERT_EQ(::chown(team.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
  ASSERT_EQ(::chown((team / "theirs").c_str(), 65534, 65534), 0);
  home.write("dev/servers/s/server.json",
             fmt::format(R"({{"id":"s","name":"s","kind":"paper","version":"1.21.4","memoryMb":1024,)"
                         R"("ports":{{"game":25565}},"location":{{"type":"folder","path":"{}"}},)"
                         R"("createdAt":"2026-12-27T10:00:00Z"}})",
                         server.string()));
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  const fs::path record = home / "dev/servers/s";
  const std::string config = TempDir::read(record / "server.json");
  struct stat mine {};
  struct stat theirs {};
  ASSERT_EQ(::stat(server.c_str(), &mine), 0);
  ASSERT_EQ(::stat((team / "theirs").c_str(), &theirs), 0);

  varu::dev::testing::SteppedExchange member(team, "server", "theirs");
  int taken = 0, refused = 0;
  for (int pair = 0; pair < 100; ++pair) {
    SCOPED_TRACE(fmt::format("pair {}", pair));
    // Moved: what the record keeps is another folder.
    home.write("dev/servers/s/" + std::string(kServerFolderIdentityFile), "1:2\n");
    const auto look = use_server_folder(*manager, "s", false);
    ASSERT_TRUE(look) << look.error().to_string();
    ASSERT_TRUE(look->look.owner_is_me) << "the look shows the user's folder";
    const bool raced = pair % 2 == 1;
    ASSERT_TRUE(raced ? member.run() : member.once()) << "the member didn't exchange";
    // The team folder is one others can change: the user trusts it, so what
    // is checked here is the look's identity alone.
    const auto used = use_server_folder(*manager, "s", true, look->look.identity, true);
    const auto exchanged = member.pause();
    ASSERT_TRUE(exchanged.has_value()) << "the member didn't pause";
    const ino_t kept = kept_inode(record);
    ASSERT_NE(kept, theirs.st_ino) << "the member's folder was taken";
    if (used) {
      ++taken;
      EXPECT_TRUE(raced) << "taken while the member's folder stood there";
      EXPECT_EQ(kept, mine.st_ino);
    } else {
      ++refused;
      EXPECT_EQ(code_of(used.error()), "dev_server_folder_changed_since_look") << used.error().to_string();
      EXPECT_EQ(core::error_params(used.error()), (core::Params{{"folder", server.string()}}));
      EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), "1:2\n") << "nothing kept";
    }
    EXPECT_EQ(TempDir::read(record / "server.json"), config);
    ASSERT_TRUE(member.home()) << "the member didn't put the folders back";
  }
  SCOPED_TRACE(fmt::format("{} confirms took the user's folder, {} were refused", taken, refused));
  EXPECT_GE(refused, 50) << "each pair with the member's folder there throughout is refused";
}

}  // namespace
}  // namespace varu::dev
