// A server whose world holds folders nested deeper than any path can name
// (a 10,000-deep chain is a 20,000-character path): every act on its
// folder finishes, within a bounded number of descriptors, and the dev
// host never dies of the depth.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <string>

#include "core/command_error.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_folder_sweep.h"
#include "tests/support/child_test.h"
#include "tests/support/deep_chain.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::chain_end;
using varu::testing::make_chain;
using varu::testing::TempDir;

constexpr int kDeep = 10'000;

TEST(DeepWorld, SnapshotRestoreSweepCleanAndDeleteTakeAChainDeeperThanAnyPath) {
  Bench b;
  put_file(b.files / "world" / "level.dat", "L1");
  ASSERT_TRUE(make_chain(b.files / "world" / "deep", kDeep, "bottom"));
  const int highest = varu::testing::highest_open_fd();
  {
    varu::testing::FdLimit limit(96);

    const auto taken = create_snapshot(*b.manager, "paper", "deep", false);
    ASSERT_TRUE(taken) << core::error_user_message(taken.error());
    const fs::path snapshot = b.entry->record_folder / "snapshots" / "deep";
    EXPECT_EQ(chain_end(snapshot / "world" / "deep").depth, kDeep);
    EXPECT_EQ(chain_end(snapshot / "world" / "deep").leaf, "bottom");

    // The world changed, then the snapshot put back whole.
    put_file(b.files / "world" / "level.dat", "L2");
    ASSERT_TRUE(b.manager->registered("paper"));
    const auto restored = restore_snapshot(*b.manager, "paper", "deep", false);
    ASSERT_TRUE(restored) << core::error_user_message(restored.error());
    EXPECT_EQ(TempDir::read(b.files / "world" / "level.dat"), "L1");
    EXPECT_EQ(chain_end(b.files / "world" / "deep").depth, kDeep);
    EXPECT_EQ(chain_end(b.files / "world" / "deep").leaf, "bottom");

    // The start's sweep reaches a writer's stale temporary at the bottom,
    // and leaves a look-alike there.
    const std::string stale = fmt::format(".a.txt.{}-{:020}.tmp", varu::testing::gone_pid(), 7);
    ASSERT_TRUE(make_chain(b.files / "plugins" / "deep", kDeep, "half", stale));
    ASSERT_TRUE(make_chain(b.files / "plugins" / "deep", kDeep, "mine", ".notes.2023-12.tmp"));
    EXPECT_EQ(sweep_server_folder_temps(b.files, b.entry->record_folder), 1u);
    EXPECT_EQ(chain_end(b.files / "plugins" / "deep", stale).leaf, std::nullopt);
    EXPECT_EQ(chain_end(b.files / "plugins" / "deep", ".notes.2023-12.tmp").leaf, "mine");

    const auto cleaned = clean_dev_files(*b.manager, false);
    ASSERT_TRUE(cleaned) << core::error_user_message(cleaned.error());
    EXPECT_TRUE(cleaned->errors.empty()) << fmt::format("{}", fmt::join(cleaned->errors, "\n"));
    EXPECT_EQ(chain_end(b.files / "world" / "deep").depth, kDeep) << "a world is never the clean's";

    ASSERT_TRUE(delete_snapshot(*b.manager, "paper", "deep"));
    EXPECT_FALSE(fs::exists(snapshot));

    const auto deleted = delete_server(*b.manager, "paper");
    ASSERT_TRUE(deleted) << core::error_user_message(deleted.error());
    EXPECT_FALSE(fs::exists(b.files));
    EXPECT_FALSE(b.manager->registered("paper"));
  }
  EXPECT_LE(varu::testing::highest_open_fd(), highest) << "nothing left open";
}

}  // namespace
}  // namespace varu::dev
