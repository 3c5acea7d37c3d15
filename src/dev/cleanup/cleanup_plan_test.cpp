#include "dev/cleanup/cleanup_plan.h"
#include "dev/clients/run_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/command_error.h"
#include "core/util/hash.h"
#include "core/util/spawn.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {
namespace fs = std::filesystem;
using varu::testing::TempDir;

constexpr FileTimeNs kSec = 1'000'000'000;
constexpr FileTimeNs kDay = 86'400 * kSec;

void set_mtime(const fs::path& p, FileTimeNs t) {
  timespec times[2] = {{t / kSec, t % kSec}, {t / kSec, t % kSec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<fs::path> removed(const CleanupPlan& plan, CleanupKind kind) {
  std::vector<fs::path> out;
  for (const CleanupItem& item : plan.items) {
    if (item.action == CleanupAction::Remove && item.kind == kind) out.push_back(item.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CleanupPlanTest, SelectExpired) {
  const FileTimeNs now = 1000 * kDay;
  struct Case {
    std::string name;
    std::vector<std::pair<fs::path, FileTimeNs>> entries;
    std::size_t keep;
    std::uint32_t days;
    std::vector<fs::path> expected;
  };
  std::vector<Case> cases = {
      {"exactly the limit stays, a fraction past goes", {{"a", now - 3 * kDay}, {"b", now - 3 * kDay - 1}}, 0, 3, {"b"}},
      {"the kept newest stay whatever their age", {{"a", 0}, {"b", 1}, {"c", 2}}, 2, 1, {"a"}},
      {"a tie keeps the greater path", {{"x/a", now - 9 * kDay}, {"x/b", now - 9 * kDay}}, 1, 7, {"x/a"}},
      {"zero days takes every entry past the kept", {{"a", now}, {"b", now - 1}, {"c", now - kDay}}, 1, 0, {"b", "c"}},
      {"dated after now stays", {{"a", now + kDay}, {"b", now + 2 * kDay}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_expired(c.entries, c.keep, c.days, now), c.expected) << c.name;
  }
}

TEST(CleanupPlanTest, ServerLogsAndCrashReports) {
  TempDir dir;
  const FileTimeNs now = now_file_time();
  for (int i = 0; i < 25; ++i) {
    set_mtime(dir.write(fmt::format("old/logs/2020-01-{:02}-1.log.gz", i + 1), "x"), now - (8 + i) * kDay);
    set_mtime(dir.write(fmt::format("new/logs/2020-01-{:02}-1.log.gz", i + 1), "x"), now - i * kSec);
  }
  set_mtime(dir.write("old/logs/latest.log", "x"), now - 400 * kDay);
  for (int i = 0; i < 21; ++i) set_mtime(dir.write(fmt::format("old/crash-reports/c{}.txt", i), "x"), now - i * kSec);
  for (int i = 0; i < 3; ++i) set_mtime(dir.write(fmt::format("new/crash-reports/c{}.txt", i), "x"), now - 99 * kDay);

  CleanupPlan old_plan;
  prune_server_logs(dir / "old", dir / "records/old", 20, 7, now, old_plan);
  std::vector<fs::path> logs = removed(old_plan, CleanupKind::ServerLogs);
  ASSERT_EQ(logs.size(), 5u);
  // The five oldest: days 21 to 25.
  EXPECT_EQ(logs.front(), dir / "old/logs/2020-01-21-1.log.gz");
  EXPECT_EQ(removed(old_plan, CleanupKind::CrashReports), std::vector<fs::path>{dir / "old/crash-reports/c20.txt"});

  CleanupPlan new_plan;
  prune_server_logs(dir / "new", dir / "records/new", 20, 7, now, new_plan);
  EXPECT_TRUE(new_plan.items.empty());
  prune_server_logs(dir / "missing", dir / "records/missing", 20, 7, now, new_plan);
  EXPECT_TRUE(new_plan.items.empty());
}

// Twelve stopped clients last used between 4 and 6 days ago.
TEST(CleanupPlanTest, OldClientFoldersKeepTheTenMostRecentAndTheOnesInUse) {
  TempDir dir;
  const FileTimeNs now = now_file_time();
  fs::path clients = dir / "clients";
  for (int i = 0; i < 12; ++i) {
    fs::path options = dir.write(fmt::format("clients/c{:02}/options.txt", i), "fov:0.5\n");
    set_mtime(options, now - 4 * kDay - i * 4 * 3600 * kSec);
  }
  CleanupPlan plan;
  plan_client_cleanup(clients, dir / "cache", {}, true, now, plan);
  EXPECT_EQ(removed(plan, CleanupKind::OldClients),
            (std::vector<fs::path>{clients / "c10", clients / "c11"}));

  // c10 is registered again; c11's record names a live process working in it.
  pid_t child = -1;
  {
    auto spawned = core::spawn_process({.argv = {"sleep", "30"}, .search_path = true, .work_dir = clients / "c11"});
    ASSERT_TRUE(spawned.has_value());
    child = *spawned;
  }
  auto record = [&](const std::string& id) {
    RunRecord r{.id = id,
                .name = id,
                .pid = static_cast<std::uint32_t>(child),
                .setup = {.target = "h:1", .minecraft = "1.21"}};
    ASSERT_TRUE(write_client_run_record(clients / id, r));
  };
  record("c11");
  set_mtime(clients / "c11/client.json", now - 6 * kDay);
  ClientIds ids;
  ids.registered.insert("c10");
  CleanupPlan again;
  plan_client_cleanup(clients, dir / "cache", ids, true, now, again);
  EXPECT_TRUE(removed(again, CleanupKind::OldClients).empty());
  // A record whose process works elsewhere doesn't hold the folder.
  record("c10");
  set_mtime(clients / "c10/client.json", now - 6 * kDay);
  EXPECT_FALSE(client_folder_in_use(clients / "c10"));
  EXPECT_TRUE(client_folder_in_use(clients / "c11"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(client_folder_in_use(clients / "c11"));
}

std::string sha1_of(const std::string& bytes) { return core::sha1_hex(bytes); }

// Pack folder "p" with versions A (newest), B and C: only C is cached, A's
// one copy is damaged, B has a good copy.
TEST(CleanupPlanTest, TheCacheKeepsTheTwoNewestGoodVersions) {
  TempDir dir;
  const FileTimeNs now = now_file_time();
  const std::string a = "version A", b = "version B", c = "version C";
  fs::path clients = dir / "clients";
  fs::path cache = dir / "cache";
  fs::path cached_c = dir.write("cache/p/" + sha1_of(c), c);
  set_mtime(cached_c, now - 3 * kDay);
  fs::path bad_a = dir.write("clients/one/downloads/p/" + sha1_of(a), "not A");
  set_mtime(bad_a, now - 1 * kDay);
  fs::path good_b = dir.write("clients/one/downloads/p/" + sha1_of(b), b);
  set_mtime(good_b, now - 2 * kDay);
  fs::path copy_c = dir.write("clients/two/downloads/p/" + sha1_of(c), c);
  set_mtime(copy_c, now - 3 * kDay);
  fs::path linked_c = dir / ("clients/three/downloads/p/" + sha1_of(c));
  fs::create_directories(linked_c.parent_path());
  fs::create_hard_link(cached_c, linked_c);
  fs::path stray = dir.write("clients/two/downloads/p/" + sha1_of(c) + ".part", "half");
  fs::path cache_stray = dir.write("cache/p/.x.0badf00d.tmp", "half");

  CleanupPlan plan;
  plan_client_cleanup(clients, cache, {}, false, now, plan);
  EXPECT_EQ(plan.kept_packs, 2u);
  EXPECT_EQ(plan.kept_bytes, b.size() + c.size());
  std::vector<fs::path> gone = removed(plan, CleanupKind::ClientDownloads);
  std::vector<fs::path> expected = {bad_a, stray, cache_stray};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(gone, expected);
  std::vector<std::pair<CleanupAction, fs::path>> links;
  for (const CleanupItem& item : plan.items) {
    if (item.action != CleanupAction::Remove) links.emplace_back(item.action, item.target);
  }
  std::sort(links.begin(), links.end());
  // B's good copy enters the cache and is itself then the cached file; C's
  // other copy is relinked; the third client's hard link gets nothing.
  EXPECT_EQ(links, (std::vector<std::pair<CleanupAction, fs::path>>{{CleanupAction::Cache, cache / "p" / sha1_of(b)},
                                                                    {CleanupAction::Relink, copy_c}}));

  // The dry run's figure is what the real run frees.
  CleanupReport dry = run_cleanup(plan, true);
  CleanupReport real = run_cleanup(plan, false);
  EXPECT_TRUE(real.errors.empty());
  EXPECT_EQ(dry.freed_bytes, real.freed_bytes);
  EXPECT_EQ(real.freed_bytes, std::string("not A").size() + 4 + 4 + c.size());
  EXPECT_EQ(file_id_of(copy_c), file_id_of(cached_c));
  EXPECT_EQ(file_id_of(good_b), file_id_of(cache / "p" / sha1_of(b)));
  // A second pass finds nothing left to do.
  CleanupPlan after;
  plan_client_cleanup(clients, cache, {}, false, now, after);
  EXPECT_TRUE(after.items.empty());
}

TEST(CleanupPlanTest, LiveClientsAreNotLookedInto) {
  TempDir dir;
  const FileTimeNs now = now_file_time();
  fs::path copy = dir.write("clients/live/downloads/p/" + sha1_of("x"), "x");
  set_mtime(dir.write("clients/live/logs/old.log.gz", "x"), now - 30 * kDay);
  ClientIds ids;
  ids.live.insert("live");
  ids.registered.insert("live");
  CleanupPlan plan;
  plan_client_cleanup(dir / "clients", dir / "cache", ids, true, now, plan);
  EXPECT_TRUE(plan.items.empty());
  EXPECT_EQ(plan.kept_packs, 0u);
}

TEST(CleanupPlanTest, APassCleansAFolderBehindTwoEntriesOnceAndPrunesAtStart) {
  TempDir dir;
  const FileTimeNs now = now_file_time();
  for (int i = 0; i < 3; ++i) {
    set_mtime(dir.write(fmt::format("srv/logs/{}.log.gz", i), std::string(100, 'l')), now - (10 + i) * kDay);
  }
  fs::create_directory_symlink(dir / "srv", dir / "alias");
  std::vector<CleanServer> servers = {{dir / "srv", 1, 7, dir / "records/srv"},
                                      {dir / "alias", 1, 7, dir / "records/alias"}};
  CleanupReport dry = dev_clean_pass(servers, dir / "clients", dir / "cache", {}, true);
  EXPECT_EQ(dry.kinds[0].files, 2u);
  EXPECT_EQ(dry.kinds[0].bytes, 200u);
  EXPECT_TRUE(fs::exists(dir / "srv/logs/1.log.gz"));
  CleanupReport real = dev_clean_pass(servers, dir / "clients", dir / "cache", {}, false);
  EXPECT_EQ(real.freed_bytes, 200u);
  EXPECT_TRUE(real.errors.empty());

  for (int i = 0; i < 4; ++i) set_mtime(dir.write(fmt::format("srv/crash-reports/{}.txt", i), "c"), now - i * kSec);
  PruneTotals totals = prune_server_logs_now(dir / "srv", dir / "records/srv", 2, 7);
  EXPECT_EQ(totals.files, 2u);
  EXPECT_EQ(totals.bytes, 2u);
  EXPECT_TRUE(fs::exists(dir / "srv/crash-reports/0.txt"));
  EXPECT_FALSE(fs::exists(dir / "srv/crash-reports/3.txt"));
}

// What a prune takes: the folder and the ending of its files.
struct Pruned {
  std::string folder;
  std::string ending;
};
const Pruned kPruned[] = {{"crash-reports", ".txt"}, {"logs", ".log.gz"}};

// A folder of the user's outside every server, holding old files a prune
// of either folder would take.
void fill_mine(const TempDir& mine, FileTimeNs now) {
  for (int i = 0; i < 5; ++i) {
    for (const Pruned& p : kPruned)
      set_mtime(mine.write(fmt::format("mine-{}{}", i, p.ending), "mine"), now - 90 * kDay);
  }
}

// The server's `crash-reports` or `logs` already a link to a folder of the
// user's: the start's prune and a clean leave it, say so, and touch nothing
// there; the other folder is pruned as ever.
TEST(CleanupPlanTest, APrunedFolderThatIsALinkOutIsRefusedInWords) {
  const FileTimeNs now = now_file_time();
  for (const Pruned& linked : kPruned) {
    SCOPED_TRACE(linked.folder);
    TempDir dir;
    TempDir mine;
    fill_mine(mine, now);
    const auto before = testing::folder_tree(mine.path());
    const fs::path server = dir / "srv";
    fs::create_directories(server);
    fs::create_directory_symlink(mine.path(), server / linked.folder);
    for (const Pruned& p : kPruned) {
      if (p.folder == linked.folder) continue;
      for (int i = 0; i < 3; ++i)
        set_mtime(dir.write(fmt::format("srv/{}/{}{}", p.folder, i, p.ending), "x"), now - 90 * kDay);
    }
    auto held = core::FolderHandle::open(server);
    ASSERT_TRUE(held);
    const std::string refusal =
        core::error_user_message(leads_out_error(*held, linked.folder, "remove the old files in " + linked.folder));

    PruneTotals totals = prune_server_logs_now(server, dir / "record", 1, 7);
    EXPECT_EQ(totals.files, 2u);
    CleanupReport report = dev_clean_pass({{server, 1, 7, dir / "record"}}, dir / "clients", dir / "cache", {}, false);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], fmt::format("{}: {}", (server / linked.folder).string(), refusal));
    EXPECT_NE(report.errors[0].find(linked.folder), std::string::npos);
    EXPECT_EQ(testing::folder_tree(mine.path()), before);
    EXPECT_TRUE(fs::is_symlink(server / linked.folder));
  }
}

// The server's folder itself moved aside and a link to a folder of the
// user's put in its place: the start's prune and a clean remove nothing
// there, and the clean says why.
TEST(CleanupPlanTest, AServerFolderSwappedForALinkIsRefusedAndNothingThereRemoved) {
  const FileTimeNs now = now_file_time();
  TempDir dir;
  TempDir mine;
  fill_mine(mine, now);
  fs::create_directories(mine / "crash-reports");
  for (int i = 0; i < 3; ++i) set_mtime(mine.write(fmt::format("crash-reports/{}.txt", i), "mine"), now - 90 * kDay);
  const auto before = testing::folder_tree(mine.path());
  const fs::path server = dir / "srv";
  fs::create_directories(dir / "record");
  for (int i = 0; i < 3; ++i) set_mtime(dir.write(fmt::format("srv/crash-reports/{}.txt", i), "x"), now - 90 * kDay);
  EXPECT_EQ(prune_server_logs_now(server, dir / "record", 1, 7).files, 2u);  // the folder is known from now on

  fs::rename(server, dir / "aside");
  fs::create_directory_symlink(mine.path(), server);
  EXPECT_EQ(prune_server_logs_now(server, dir / "record", 1, 7).files, 0u);
  CleanupReport report = dev_clean_pass({{server, 1, 7, dir / "record"}}, dir / "clients", dir / "cache", {}, false);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("is no longer the folder this server was made or adopted with"), std::string::npos)
      << report.errors[0];
  EXPECT_EQ(testing::folder_tree(mine.path()), before);
}

// Another user who can write the server's folder swaps its `crash-reports`
// or `logs` for a link to a folder of the user's, again and again, while the
// start's prune and a clean run: none of the user's files there goes, and
// the server's own old files do. As a thread of this process (the race any
// user can show), and as nobody in each kind of shared folder (root only).
class PruneSwapped : public ::testing::Test {
 protected:
  void prunes_stay_inside(testing::Swapper who, const testing::SharedFolder& shared, const Pruned& pruned, bool clean) {
    SCOPED_TRACE(
        fmt::format("{}, {} swapped, {}", shared.name, pruned.folder, clean ? "a clean" : "the start's prune"));
    const FileTimeNs now = now_file_time();
    TempDir dir;
    TempDir mine;
    fill_mine(mine, now);
    const fs::path server = dir / "srv";
    testing::share_folder(server, shared);
    int run = 0;
    testing::expect_writes_stay_inside(
        server, pruned.folder, mine.path(), who, "written by the prune", 100, [&](testing::FolderSwap& swap) {
          // Two old files more in the real folder, wherever its name stands.
          for (const char* which : {"a", "b"}) {
            const std::string name = fmt::format("r{}-{}{}", run, which, pruned.ending);
            base::UniqueFd file(
                ::openat(swap.real_folder(), name.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
            EXPECT_TRUE(file) << name;
            const timespec old[2] = {{(now - 60 * kDay) / kSec, 0}, {(now - 60 * kDay) / kSec, 0}};
            EXPECT_EQ(::futimens(file.get(), old), 0);
          }
          ++run;
          if (clean)
            return dev_clean_pass({{server, 1, 7, dir / "record"}}, dir / "clients", dir / "cache", {}, false)
                       .total_files() > 0;
          return prune_server_logs_now(server, dir / "record", 1, 7).files > 0;
        });
  }
};

TEST_F(PruneSwapped, PrunesStayInsideWhileAFolderIsSwappedForALinkOut) {
  for (const Pruned& pruned : kPruned) {
    for (const bool clean : {false, true})
      prunes_stay_inside(testing::Swapper::Thread, testing::shared_folders().front(), pruned, clean);
  }
}

TEST_F(PruneSwapped, PrunesStayInsideWhileAnotherUserSwapsAFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : testing::shared_folders()) {
    for (const bool clean : {false, true}) prunes_stay_inside(testing::Swapper::OtherUser, shared, kPruned[0], clean);
  }
}

}  // namespace
}  // namespace varu::dev
