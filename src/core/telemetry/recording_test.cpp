/*
 * Runs the recording functions against a real data folder in a temporary directory, with no
 * sender, so nothing is uploaded. State is checked through snapshots and files through their
 * presence or content. The timer test alone uses a second thread and real delays.
 */
#include "core/telemetry/recording.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/runtime.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"

namespace varu::core::telemetry {
namespace {

using testing::TempDir;

// Clears the dirty flag after set-up, so a flag seen later comes from the test's own calls.
std::shared_ptr<Telemetry> fresh(const TempDir& dir, bool enabled = true) {
  SystemSummary s;
  s.launcher_version = "0.3.0";
  s.os = "linux";
  s.arch = "x86_64";
  s.language = "en";
  auto t = usage_data_manager(dir.path(), enabled, s, nullptr);
  t->with_state([](TelemetryState& s) { s.dirty = false; });
  return t;
}

TEST(Recording, QueuesCheckedEventsOnlyWhileOn) {
  TempDir dir;
  auto t = fresh(dir);
  for (int i = 0; i < 1001; ++i) record_usage_event(*t, event::ImportUsed{"folder" + std::to_string(i)});
  // 1001 events against a limit of 1000 push out folder0, which leaves folder1 to folder1000.
  ASSERT_EQ(t->snapshot().queue.size(), 1000u);
  EXPECT_EQ(t->snapshot().queue.front().props["source"], "folder1");
  EXPECT_TRUE(parse_rfc3339(t->snapshot().queue.back().at));

  // The refused source leaves no trace: folder1000 is still the last record.
  record_usage_event(*t, event::ImportUsed{"Not A Slug"});
  EXPECT_EQ(t->snapshot().queue.back().props["source"], "folder1000");

  TempDir off_dir;
  auto off = fresh(off_dir, false);
  record_usage_event(*off, event::AppStarted{});
  EXPECT_TRUE(off->snapshot().queue.empty());
  EXPECT_FALSE(off->snapshot().dirty);
}

TEST(Recording, InstallIdResetEmptiesTheQueue) {
  TempDir dir;
  auto t = fresh(dir);
  for (int i = 0; i < 20; ++i) record_usage_event(*t, event::AppStarted{});
  // Saved first, so that the file exists and its removal by the reset can be seen.
  save_usage_queue(*t);
  ASSERT_TRUE(std::filesystem::exists(dir / "telemetry/queue.json"));
  const std::string old_id = t->snapshot().installation_id;

  install_id_reset(*t);
  EXPECT_TRUE(t->snapshot().queue.empty());
  EXPECT_EQ(t->snapshot().generation, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/queue.json"));
  EXPECT_NE(t->snapshot().installation_id, old_id);
  EXPECT_EQ(TempDir::read(dir / "install-id"), t->snapshot().installation_id);
}

TEST(Recording, TheTimerUploadsFirstAfterItsDelayAndStopsWithItsToken) {
  TempDir dir;
  auto t = fresh(dir);
  record_usage_event(*t, event::AppStarted{});
  async::CancelToken stop;
  const auto start = std::chrono::steady_clock::now();
  auto timer = async::spawn_blocking(
      [t, stop] { usage_data_timer(t, stop, {std::chrono::milliseconds(100), std::chrono::milliseconds(50)}); });
  // Without a sender a run only saves the queue: the file shows the first run.
  EXPECT_TRUE(TempDir::await_exists(dir / "telemetry/queue.json"));
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  stop.cancel();
  // The join succeeds only if the cancelled token ends the timer's loop.
  EXPECT_TRUE(timer.join(async::Until::timeout(std::chrono::seconds(5))));
}

}  // namespace
}  // namespace varu::core::telemetry
