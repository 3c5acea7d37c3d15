// A launcher-made server's folder with other mounts inside it: a bind mount
// of the user's packs (the same device) in a world, a tmpfs in a plugin's
// folder and one holding the logs. Every act on the whole folder (a
// restore, a snapshot, a deletion, the start's sweep, the clean) leaves
// every file there and says which folder it left. Mounting needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/command_error.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_folder_sweep.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::ScopedMount;
using varu::testing::TempDir;

// Sets the modification time of `path` a year back.
void age(const fs::path& path) {
  // Both stamps, access and modification, go back 366 days counted in seconds, one day more than a
  // common year. The assertion inside this void helper ends only the helper; the calling code goes
  // on.
  const timespec year_ago[2] = {{::time(nullptr) - 366 * 86400, 0}, {::time(nullptr) - 366 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), year_ago, 0), 0) << path;
}

// Holds the bench, the user's own folder and the three mounts laid over the server's folder.
// Members are destroyed in reverse order, so the mounts go before `user` and `b`, whose folders
// they lie over or show.
struct MountedServer {
  Bench b;
  TempDir user;
  std::optional<ScopedMount> packs, cache, logs;
  std::map<std::string, std::string> packs_files, cache_files, logs_files;
  // Gives a name such as `.a.txt.<pid>-00000000000000000007.tmp`, with 7 padded to twenty digits.
  // The same name is used inside and outside the mounts, so only the place of a file tells them
  // apart.
  std::string stale = fmt::format(".a.txt.{}-{:020}.tmp", varu::testing::gone_pid(), 7);

  // Writes only to the plain folders. Nothing is mounted yet, so a test can still act on an
  // unmounted server before it calls `mount`.
  MountedServer() {
    put_file(b.files / "world" / "level.dat", "L1");
    put_file(b.files / "world" / "region" / "r.0.0.mca", "region");
    put_file(b.files / "plugins" / "Demo" / "config.yml", "k: v");
    user.write("packs/one.zip", "1");
    user.write("packs/sub/two.zip", "2");
    user.write("packs/" + stale, "the user's");
  }
  // Mounts them; false (and why, for the skip) when mounting is refused.
  std::optional<std::string> mount() {
    // Each mount is stored before it is checked, so the ones already made stay owned by this
    // struct when a later one is refused.
    packs.emplace(ScopedMount::bind(user / "packs", b.files / "world" / "packs"));
    if (packs->refused()) return packs->refused();
    cache.emplace(ScopedMount::tmpfs(b.files / "plugins" / "Demo" / "cache"));
    if (cache->refused()) return cache->refused();
    logs.emplace(ScopedMount::tmpfs(b.files / "logs"));
    if (logs->refused()) return logs->refused();
    // These files have to be written after mounting: a tmpfs laid over them later would cover
    // them.
    put_file(b.files / "plugins" / "Demo" / "cache" / "rows.db", "rows");
    put_file(b.files / "plugins" / "Demo" / "cache" / stale, "the plugin's");
    for (int i = 0; i < 3; ++i) {
      const fs::path log = b.files / "logs" / fmt::format("2020-01-0{}-1.log.gz", i + 1);
      put_file(log, "old");
      age(log);
    }
    // The trees are recorded after the last write, as the state that `expect_whole` compares with.
    packs_files = dev::testing::folder_tree(b.files / "world" / "packs");
    cache_files = dev::testing::folder_tree(b.files / "plugins" / "Demo" / "cache");
    logs_files = dev::testing::folder_tree(b.files / "logs");
    return std::nullopt;
  }
  // Reads the packs twice, through the bind mount and in the user's folder, so a loss shows even
  // if the mount itself is gone.
  void expect_whole() const {
    EXPECT_EQ(dev::testing::folder_tree(b.files / "world" / "packs"), packs_files);
    EXPECT_EQ(dev::testing::folder_tree(user / "packs"), packs_files);
    EXPECT_EQ(dev::testing::folder_tree(b.files / "plugins" / "Demo" / "cache"), cache_files);
    EXPECT_EQ(dev::testing::folder_tree(b.files / "logs"), logs_files);
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and let the test run on.
#define MOUNT_OR_SKIP(s) \
  if (auto why = (s).mount()) GTEST_SKIP() << "mounting is refused here (" << *why << "); needs root"

TEST(ServerFolderMounts, ARestoreOverAMountIsRefusedBeforeAnythingMoves) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  MountedServer s;
  // The snapshot has to come before the mounts: with them in place `create_snapshot` fails, as the
  // end of this test shows.
  ASSERT_TRUE(create_snapshot(*s.b.manager, "paper", "before", true));
  // The snapshot holds L1, so L2 marks the live state, and reading L1 later would mean that the
  // restore had touched the world.
  put_file(s.b.files / "world" / "level.dat", "L2");
  MOUNT_OR_SKIP(s);

  const auto restored = restore_snapshot(*s.b.manager, "paper", "before", false);
  ASSERT_FALSE(restored);
  EXPECT_EQ(area_code(restored.error()), "mount_inside");
  const std::string said = core::error_user_message(restored.error());
  // The message may name either folder; which mount is met first isn't fixed here.
  EXPECT_TRUE(said.find((s.b.files / "world" / "packs").string()) != std::string::npos ||
              said.find((s.b.files / "plugins" / "Demo" / "cache").string()) != std::string::npos)
      << said;
  EXPECT_NE(said.find("unmount it first"), std::string::npos) << said;
  EXPECT_EQ(TempDir::read(s.b.files / "world" / "level.dat"), "L2");  // nothing moved
  EXPECT_FALSE(fs::exists(s.b.files / ".world.varu-restore"));
  EXPECT_FALSE(restore_cut_short(s.b.entry->record_folder));

  // A snapshot takes no mount's files either.
  const auto taken = create_snapshot(*s.b.manager, "paper", "after", true);
  ASSERT_FALSE(taken);
  EXPECT_EQ(area_code(taken.error()), "mount_inside");
  EXPECT_FALSE(fs::exists(s.b.entry->record_folder / "snapshots" / "after"));
  s.expect_whole();
}

TEST(ServerFolderMounts, DeletingTheServerIsRefusedAndLeavesEveryFile) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  MountedServer s;
  MOUNT_OR_SKIP(s);
  const auto deleted = delete_server(*s.b.manager, "paper");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(area_code(deleted.error()), "mount_inside");
  EXPECT_EQ(TempDir::read(s.b.files / "world" / "level.dat"), "L1");
  // A refused deletion has to keep the server's entry as well as its files.
  EXPECT_TRUE(s.b.manager->registered("paper"));
  s.expect_whole();
  // The failed creation's clean-up removes the same way.
  EXPECT_FALSE(remove_server_record(s.b.entry->record_folder));
  s.expect_whole();
}

TEST(ServerFolderMounts, TheStartsSweepAndTheCleanLeaveEveryFile) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  MountedServer s;
  put_file(s.b.files / s.stale, "half");
  MOUNT_OR_SKIP(s);
  // Three files carry this name, in the server's folder, the packs and the cache. The count of 1
  // stands for the first, the only one outside a mount.
  EXPECT_EQ(sweep_server_folder_temps(s.b.files, s.b.entry->record_folder), 1u);
  EXPECT_FALSE(fs::exists(s.b.files / s.stale));

  const auto cleaned = clean_dev_files(*s.b.manager, false);
  ASSERT_TRUE(cleaned);
  // The clean succeeds as a whole and reports the folder it left among its errors. One single
  // error has to give both the folder and the reason.
  bool said = false;
  for (const std::string& e : cleaned->errors)
    said = said || (e.find((s.b.files / "logs").string()) != std::string::npos &&
                    e.find("another file system mounted inside") != std::string::npos);
  EXPECT_TRUE(said) << fmt::format("{}", fmt::join(cleaned->errors, "\n"));
  s.expect_whole();
}

}  // namespace
}  // namespace varu::dev
