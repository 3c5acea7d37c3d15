#include "dev/manager/dev_clean.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fmt/format.h>

#include "dev/clients/test_client_test_support.h"
#include "dev/manager/dev_manager.h"
#include "dev/workspace/manager_home_test_support.h"
#include "tests/support/deep_chain.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {
namespace fs = std::filesystem;

void age(const fs::path& p, int days) {
  const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A manager on a dev home, its log at info in the home's test.log.
class DevClean : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home.manager); }
  // Test-client folders c00, c01, … whose options.txt holds `options` and
  // was last touched `days(i)` days ago.
  void client_folders(int count, std::string_view options, int (*days)(int)) const {
    for (int i = 0; i < count; ++i) age(dir.write(fmt::format("dev/clients/c{:02}/options.txt", i), options), days(i));
  }

  ManagerHome home;
  const testing::TempDir& dir = home.dir;
  testing::LogCapture log{dir, "info"};
};

TEST_F(DevClean, LiveAndRegisteredClientsStayAndTheReportIsTheAnswer) {
  DevManager& manager = *home.manager;
  // Fourteen stale folders: the 10 most recent stay by count; of the four
  // oldest, one is a live client's and one a registered, stopped client's.
  client_folders(14, "12345", [](int i) { return 5 + i; });
  manager.test_clients().add(test_client("c13", ClientState::InGame));
  manager.test_clients().add(test_client("c12", ClientState::Stopped));
  manager.test_clients().add(test_client("c00", ClientState::Stopping));
  const ClientIds ids = prune_client_items(manager.test_clients());
  EXPECT_EQ(ids.live, (std::set<std::string, std::less<>>{"c13"}));
  EXPECT_EQ(ids.registered.size(), 3u);

  auto dry = clean_dev_files(manager, true);
  ASSERT_TRUE(dry);
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c11"));
  auto real = clean_dev_files(manager, false);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->kinds[2].files, 2u);
  EXPECT_EQ(real->kinds[2].bytes, 10u);
  EXPECT_EQ(dry->freed_bytes, real->freed_bytes);
  EXPECT_FALSE(fs::exists(dir / "dev/clients/c11"));
  EXPECT_FALSE(fs::exists(dir / "dev/clients/c10"));
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c12"));
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c13"));

  nlohmann::ordered_json answer = clean_report_json(*real);
  answer["ms"] = 0;
  EXPECT_EQ(answer.dump(),
            R"({"dryRun":false,"kinds":[{"kind":"server_logs","items":0,"bytes":0},)"
            R"({"kind":"crash_reports","items":0,"bytes":0},{"kind":"clients","items":2,"bytes":10},)"
            R"({"kind":"client_logs","items":0,"bytes":0},{"kind":"client_downloads","items":0,"bytes":0}],)"
            R"("bytes":10,"cache":{"items":0,"bytes":0},"errors":[],"ms":0})");
}

TEST_F(DevClean, PruningTestClientsTakesFoldersOnlyWhenAsked) {
  DevManager& manager = *home.manager;
  client_folders(12, "1234567", [](int i) { return 5 + i; });
  // The oldest folder's Steward file is recent: the newest activity file counts.
  age(dir.write("dev/clients/c11/config/steward/client-mcp.json", "{}"), 0);
  manager.test_clients().add(test_client("c10", ClientState::InGame));

  ASSERT_TRUE(prune_test_clients(manager, false));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(fs::exists(dir / fmt::format("dev/clients/c{:02}", i))) << i;
  EXPECT_EQ(log.count("test clients pruned"), 0u) << log.text();

  ASSERT_TRUE(prune_test_clients(manager, true));
  EXPECT_FALSE(fs::exists(dir / "dev/clients/c09")) << "old, unregistered and past the newest ten";
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c10")) << "a live client's folder";
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c11")) << "recently active";
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c08"));
  EXPECT_EQ(log.count("test clients pruned: "), 1u) << log.text();
  EXPECT_EQ(log.count("bytes=7"), 1u) << log.text();
}

// Without folder pruning (the exit watcher's pass) old folders all stay;
// only a client's half-downloaded pack goes, and the line says so.
TEST_F(DevClean, PruningWithoutFoldersTakesOnlyStrayPacks) {
  DevManager& manager = *home.manager;
  client_folders(12, "1234567", [](int) { return 30; });
  const fs::path stray = dir.write("dev/clients/c00/downloads/p/0123.part", "half");
  const fs::path old_log = dir.write("dev/clients/c01/logs/2026-01-01-1.log.gz", "old log");
  age(old_log, 30);

  ASSERT_TRUE(prune_test_clients(manager, false));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(fs::exists(dir / fmt::format("dev/clients/c{:02}", i))) << i;
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(old_log)) << "client logs go only with the folders";
  EXPECT_EQ(log.count("test clients pruned: server logs: nothing; crash reports: nothing; old test clients: nothing; "
                      "test client logs: nothing; test client downloads: 1 file, "),
            1u)
      << log.text();
  EXPECT_EQ(log.count("bytes=4"), 1u) << log.text();
}

// An old test client's folder holding a chain of folders deeper than any
// path goes whole, its deepest file counted, within a few descriptors.
TEST_F(DevClean, AnOldClientsFolderDeeperThanAnyPathGoesWhole) {
  DevManager& manager = *home.manager;
  client_folders(12, "1234567", [](int i) { return 5 + i; });
  ASSERT_TRUE(testing::make_chain(dir / "dev/clients/c11/saves", 10'000, "deepest"));
  {
    testing::FdLimit limit(96);
    ASSERT_TRUE(prune_test_clients(manager, true));
  }
  EXPECT_FALSE(fs::exists(dir / "dev/clients/c11"));
  EXPECT_TRUE(fs::exists(dir / "dev/clients/c09"));
  // Two folders' options.txt and the deepest file.
  EXPECT_EQ(log.count(fmt::format("bytes={}", 7 + 7 + 7)), 1u) << log.text();
}

}  // namespace
}  // namespace varu::dev
