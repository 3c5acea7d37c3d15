/*
 * Tests the selection, removal and background run of the pruning on real files in a temporary
 * folder. The fixture writes files with chosen ages, and the tests compare the selected names, the
 * returned totals and what is left on disk. Selection tests pass the fixture's `now_`, while
 * `prune_server_packs` reads the clock itself, so tests that call it use ages at least a day away
 * from the 30-day limit.
 */
#include "game/instance/server_packs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "game/meta/test_state.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {
namespace fs = std::filesystem;
using std::chrono::hours;
using Clock = std::chrono::system_clock;

using FakeState = testing::TestState;

// `kA` sorts before `kB`, which the test of equal times relies on.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'C');

class ServerPacks : public ::testing::Test {
 protected:
  // Writes a file of `size` bytes modified `age` ago (relative to `now_`).
  fs::path file(std::string_view rel, Clock::duration age, std::size_t size = 10) {
    fs::path p = dir_.write(rel, std::string(size, 'x'));
    auto when = now_ - age;
    // File times use their own clock, so the system time is converted before it is set. A negative
    // `age` gives a time in the future.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(when));
    return p;
  }
  fs::path downloads(std::string_view instance = "i") { return dir_ / "instances" / std::string(instance) / "minecraft/downloads"; }
  // Lists folders as well as files, relative to `downloads`, so a test also sees which emptied
  // folders went.
  std::set<std::string> remaining(std::string_view instance = "i") {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(downloads(instance)))
      out.insert(fs::relative(e.path(), downloads(instance)).string());
    return out;
  }

  varu::testing::TempDir dir_;
  Clock::time_point now_ = Clock::now();
};

// In "s1" the 1-day pack stays, while the 5-day pack goes although it is under 30 days old,
// because only the newest can be kept. The two debris files go at age 0; one has 40 characters but
// ends in "g", which is no hex digit. The 31-day pack in "s2" goes even though it is the newest
// there.
TEST_F(ServerPacks, KeepsOnlyARecentNewestPack) {
  file("instances/i/minecraft/downloads/s1/" + kA, hours(24 * 1));
  file("instances/i/minecraft/downloads/s1/" + kB, hours(24 * 5));
  file("instances/i/minecraft/downloads/s1/" + kC, hours(24 * 40));
  file("instances/i/minecraft/downloads/s1/partial.tmp", hours(0));
  file("instances/i/minecraft/downloads/s1/" + std::string(39, 'a') + "g", hours(0));
  file("instances/i/minecraft/downloads/s2/" + kA, hours(24 * 31));
  file("instances/i/minecraft/downloads/s3/" + kA, hours(24 * 10));
  // A file directly in `downloads` belongs to no server folder, and the next one lies a level too
  // deep, so both stay despite their 99 days.
  file("instances/i/minecraft/downloads/loose" + kA, hours(24 * 99));
  file("instances/i/minecraft/downloads/s4/deeper/" + kA, hours(24 * 99));
  fs::create_directories(downloads() / "empty");

  auto selected = removable_server_packs(downloads(), true, 30, now_);
  std::set<std::string> names;
  for (const auto& f : selected) names.insert(fs::relative(f.path, downloads()).string());
  EXPECT_EQ(names, (std::set<std::string>{"s1/" + kB, "s1/" + kC, "s1/partial.tmp", "s1/" + std::string(39, 'a') + "g",
                                          "s2/" + kA}));

  FakeState state(dir_.path());
  RemovalTotals totals = prune_server_packs(state, std::nullopt);
  // Five files of 10 bytes each give 50.
  EXPECT_EQ(totals, (RemovalTotals{5, 50}));
  // "s2" is missing because its only file was removed. "empty" stays, since only folders of
  // selected files are considered for removal.
  EXPECT_EQ(remaining(), (std::set<std::string>{"s1", "s1/" + kA, "s3", "s3/" + kA, "loose" + kA, "s4", "s4/deeper",
                                                "s4/deeper/" + kA, "empty"}));
}

// A pack of exactly 30 days stays and one a second older goes. A pack dated 48 hours ahead has a
// negative age and so counts as recent.
TEST_F(ServerPacks, AgeBoundariesAndTies) {
  const auto limit = std::chrono::seconds(30 * 86400);
  file("d/minecraft/downloads/exact/" + kA, limit);
  file("d/minecraft/downloads/older/" + kA, limit + std::chrono::seconds(1));
  file("d/minecraft/downloads/future/" + kA, -hours(48));
  // equal times: the name that sorts first counts as newest
  auto tie_b = file("d/minecraft/downloads/tie/" + kB, hours(1));
  auto tie_a = file("d/minecraft/downloads/tie/" + kA, hours(1));
  // Copies the time as the file system stored it, so that the two are equal even if it was rounded
  // when written.
  fs::last_write_time(tie_b, fs::last_write_time(tie_a));

  std::set<std::string> names;
  for (const auto& f : removable_server_packs(dir_ / "d/minecraft/downloads", true, 30, now_))
    names.insert(fs::relative(f.path, dir_ / "d/minecraft/downloads").string());
  EXPECT_EQ(names, (std::set<std::string>{"older/" + kA, "tie/" + kB}));

  // Without `keep_recent` no pack is spared: one each in "exact", "older" and "future" and two in
  // "tie" make 5.
  EXPECT_EQ(removable_server_packs(dir_ / "d/minecraft/downloads", false, 30, now_).size(), 5u);
}

TEST_F(ServerPacks, LinksBusyInstancesAndHardLinks) {
  // a downloads folder that is a symbolic link is left alone
  file("elsewhere/s/" + kA, hours(24 * 90));
  fs::create_directories(dir_ / "instances/linked/minecraft");
  fs::create_directory_symlink(dir_ / "elsewhere", downloads("linked"));
  // a server folder that is a link, and a link inside a server folder, stay too
  file("instances/i/minecraft/downloads/real/" + kB, hours(24 * 90));
  fs::create_directory_symlink(dir_ / "elsewhere/s", downloads() / "s-link");
  fs::create_symlink(dir_ / "elsewhere/s" / kA, downloads() / "real" / kA);
  // a busy instance is skipped
  file("instances/busy/minecraft/downloads/s/" + kA, hours(24 * 90));
  // an old pack with a second hard link counts as a file but frees nothing
  auto linked = file("instances/h/minecraft/downloads/s/" + kC, hours(24 * 90), 7);
  // The second name lies outside `downloads`, so the run can remove only one of the two links.
  ASSERT_EQ(::link(linked.c_str(), (dir_ / "hardlink").c_str()), 0);

  FakeState state(dir_.path());
  state.busy = {"busy"};
  // The 10-byte pack in "real" and the 7-byte pack of "h" are removed, but the 7 bytes still have
  // a link, so 2 files and 10 bytes are counted.
  EXPECT_EQ(prune_server_packs(state, std::nullopt), (RemovalTotals{2, 10}));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere/s" / kA));
  EXPECT_TRUE(fs::exists(downloads("busy") / "s" / kA));
  // The remaining link also keeps "real" from being empty, so that folder isn't removed.
  EXPECT_TRUE(fs::is_symlink(downloads() / "real" / kA));
  EXPECT_FALSE(fs::exists(downloads() / "real" / kB));
  EXPECT_TRUE(fs::exists(dir_ / "hardlink"));
  EXPECT_FALSE(fs::exists(downloads("h") / "s"));  // emptied server folder removed

  // only the named instance is pruned
  file("instances/x/minecraft/downloads/s/" + kA, hours(24 * 90));
  file("instances/y/minecraft/downloads/s/" + kA, hours(24 * 90));
  EXPECT_EQ(prune_server_packs(state, std::string("x")).files, 1u);
  EXPECT_TRUE(fs::exists(downloads("y") / "s" / kA));
}

TEST_F(ServerPacks, HiddenFoldersAreNotInstances) {
  auto hidden = file("instances/.staging/minecraft/downloads/s/" + kA, hours(24 * 90));
  auto debris = file("instances/.staging/minecraft/downloads/s/leftover", hours(1));
  auto pack = file("instances/i/minecraft/downloads/s/" + kB, hours(24 * 90));
  FakeState state(dir_.path());
  EXPECT_EQ(prune_server_packs(state, std::nullopt).files, 1u);
  // Naming the hidden folder doesn't help: the id only filters the list of instances and is never
  // made into a path itself.
  EXPECT_EQ(prune_server_packs(state, std::string(".staging")).files, 0u);
  EXPECT_TRUE(fs::exists(hidden));
  EXPECT_TRUE(fs::exists(debris));
  EXPECT_FALSE(fs::exists(pack));
}

TEST_F(ServerPacks, BackgroundRunFollowsTheSetting) {
  auto old = file("instances/i/minecraft/downloads/s/" + kA, hours(24 * 90));
  FakeState state(dir_.path());
  state.clean = false;
  // An invalid handle shows that no task was started, so the file can be checked at once.
  EXPECT_FALSE(spawn_server_pack_pruning(state, std::nullopt).valid());
  EXPECT_TRUE(fs::exists(old));
  state.clean = true;
  auto run = spawn_server_pack_pruning(state, std::string("i"));
  ASSERT_TRUE(run.valid());
  // The removal runs on another thread, so the join has to come before the check of the file. It
  // also ends the run's use of `state`, which is a local here.
  EXPECT_TRUE(run.join(core::async::Until::timeout(std::chrono::seconds(5))));
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace varu::game
