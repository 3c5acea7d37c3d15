/*
 * Checks the state's load, append, save and switch-off rules against real files in temporary
 * folders. Most tests write the files a former run would have left, start a manager on them, and
 * compare the snapshot and the files afterwards. No sender is given, so uploads play no part.
 * Event times are taken relative to the present where age matters, because loading drops stale
 * events.
 */
#include "core/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include "base/hex_digit.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"

namespace varu::core::telemetry {
namespace {

using testing::TempDir;

SystemSummary summary(std::string version = "0.3.0") {
  SystemSummary s;
  s.launcher_version = std::move(version);
  s.os = "linux";
  s.arch = "x86_64";
  s.language = "en";
  return s;
}

// An RFC 3339 time the given number of seconds in the past, in whole seconds.
std::string ago(std::int64_t seconds) {
  return *rfc3339_from_unix_secs(static_cast<std::int64_t>(now_unix_secs()) - seconds);
}

// Numbers the sources from folder0, so a test can tell which records survived.
std::string queue_of(std::size_t n, std::string_view at) {
  std::deque<Record> q;
  for (std::size_t i = 0; i < n; ++i) {
    Record r{"import_used", std::string(at)};
    r.props["source"] = "folder" + std::to_string(i);
    q.push_back(std::move(r));
  }
  return write_queue_file(q);
}

// Index 14 holds the version digit and index 19 the variant digit. The remaining characters must
// be lowercase hex, with hyphens at 8, 13, 18 and 23.
bool uuid_form(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  if (std::string("89ab").find(id[19]) == std::string::npos) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !base::is_lower_hex_digit(id[i])) return false;
  }
  return true;
}

TEST(Telemetry, FirstStartWritesTheIdAndTheState) {
  TempDir dir;
  auto t = usage_data_manager(dir.path(), true, summary(), nullptr);
  EXPECT_TRUE(uuid_form(t->snapshot().installation_id)) << t->snapshot().installation_id;
  EXPECT_EQ(TempDir::read(dir / "install-id"), t->snapshot().installation_id);
  EXPECT_EQ(TempDir::read(dir / "telemetry/state.json"), "{\n  \"lastVersion\": \"0.3.0\",\n  \"language\": null\n}");
  EXPECT_TRUE(t->snapshot().queue.empty());

  // The same version again: nothing rewritten.
  std::filesystem::remove(dir / "telemetry/state.json");
  // The extra member and the compact layout would both be lost in a rewrite, so identical bytes
  // prove that the file was left alone.
  dir.write("telemetry/state.json", R"({"lastVersion":"0.3.0","other":1})");
  auto again = usage_data_manager(dir.path(), true, summary(), nullptr);
  EXPECT_EQ(again->snapshot().installation_id, t->snapshot().installation_id);
  EXPECT_EQ(TempDir::read(dir / "telemetry/state.json"), R"({"lastVersion":"0.3.0","other":1})");
}

// Both runs must move the remembered version from 0.2.9 to 0.3.0 and keep the language; only the
// queued event depends on the switch.
TEST(Telemetry, AnUpdateIsRecordedOnlyWithUsageDataOn) {
  for (bool enabled : {true, false}) {
    TempDir dir;
    dir.write("telemetry/state.json", R"({"lastVersion":"0.2.9","language":"de"})");
    auto t = usage_data_manager(dir.path(), enabled, summary(), nullptr);
    EXPECT_EQ(TempDir::read(dir / "telemetry/state.json"), "{\n  \"lastVersion\": \"0.3.0\",\n  \"language\": \"de\"\n}");
    if (!enabled) {
      EXPECT_TRUE(t->snapshot().queue.empty());
      continue;
    }
    ASSERT_EQ(t->snapshot().queue.size(), 1u);
    EXPECT_EQ(t->snapshot().queue[0].name, "update_installed");
    EXPECT_EQ(t->snapshot().queue[0].props, (nlohmann::json{{"from", "0.2.9"}, {"to", "0.3.0"}}));
    // The load itself doesn't set the flag; the appended event does.
    EXPECT_TRUE(t->snapshot().dirty);
  }
}

// Covers padding with braces and capitals, the URN prefix, bare digits and the canonical form.
TEST(Telemetry, ReadsTheInstallIdInAnyForm) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (std::string text : std::vector<std::string>{" {0F8FAD5B-D9CB-469F-A165-70867728950E}\n", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "0F8FAD5BD9CB469FA16570867728950E", canonical}) {
    TempDir dir;
    dir.write("install-id", text);
    EXPECT_EQ(install_id(dir.path()), canonical) << text;
    EXPECT_EQ(TempDir::read(dir / "install-id"), text);  // not rewritten
  }
  TempDir dir;
  dir.write("install-id", "not an id");
  const std::string fresh = install_id(dir.path());
  EXPECT_TRUE(uuid_form(fresh));
  EXPECT_EQ(TempDir::read(dir / "install-id"), fresh);
}

TEST(Telemetry, LoadsTheQueueBoundedFreshAndValid) {
  TempDir dir;
  dir.write("telemetry/queue.json", queue_of(1500, ago(10)));
  auto t = usage_data_manager(dir.path(), true, summary(), nullptr);
  ASSERT_EQ(t->snapshot().queue.size(), 1000u);
  // Of folder0 to folder1499 the oldest 500 are cut.
  EXPECT_EQ(t->snapshot().queue.front().props["source"], "folder500");  // the newest 1000

  struct Case {
    std::string file;
    std::size_t kept;
  };
  // Separates faults that cost the whole file from those that cost one record. A missing "at", a
  // repeated key, trailing text or no "events" leaves nothing, while an unknown event name loses
  // only its own record. Trailing white space does no harm.
  const std::vector<Case> cases = {
      {R"({"events":[{"name":"app_started"}]})", 0},  // a record without `at`: the file is invalid
      {R"({"events":[{"name":"nope","at":")" + ago(5) + R"("},{"name":"app_started","at":")" + ago(5) + R"("}]})", 1},
      {R"({"events":[{"name":"app_started","at":")" + ago(5) + R"(","name":"x"}]})", 0},  // repeated key
      {queue_of(1, ago(5)) + "x", 0},
      {R"({"other":1})", 0},
      {queue_of(2, ago(5)) + " ", 2},
  };
  for (const auto& c : cases) {
    TempDir d;
    // The running version is already remembered, so no update event can add to the count.
    d.write("telemetry/state.json", R"({"lastVersion":"0.3.0"})");
    d.write("telemetry/queue.json", c.file);
    EXPECT_EQ(usage_data_manager(d.path(), true, summary(), nullptr)->snapshot().queue.size(), c.kept) << c.file;
  }
}

TEST(Telemetry, DropsStaleEvents) {
  // The first event is exactly 60 days old and goes. The second is two seconds younger, which
  // leaves a little time for the test to run before it too would be stale. "yesterday" doesn't
  // read as a time and goes as well.
  std::deque<Record> q = {{"app_started", ago(5'184'000)}, {"app_started", ago(5'183'998)}, {"app_started", "yesterday"},
                          {"app_started", ago(0)}};
  EXPECT_TRUE(drop_stale_events(q));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].at, q.back().at);
  // With nothing left to remove, a second pass reports no change.
  EXPECT_FALSE(drop_stale_events(q));
}

TEST(Telemetry, UsageDataOffRemovesTheQueue) {
  TempDir dir;
  dir.write("telemetry/queue.json", queue_of(3, ago(1)));
  auto off = usage_data_manager(dir.path(), false, summary(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/queue.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "install-id"));

  // Put back by hand, because the start with usage data off removed it.
  dir.write("telemetry/queue.json", queue_of(3, ago(1)));
  auto on = usage_data_manager(dir.path(), true, summary(), nullptr);
  EXPECT_EQ(on->snapshot().queue.size(), 3u);
  telemetry_clear_queue(*on, false);
  EXPECT_TRUE(on->snapshot().queue.empty());
  EXPECT_EQ(on->snapshot().generation, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/queue.json"));
  {
    on->with_state([&](auto& state) {
      // Appending after the switch-off must have no effect, as the next check shows.
      append_event(state, {"app_started", ago(0)});
    });
  }
  EXPECT_TRUE(on->snapshot().queue.empty());
  telemetry_clear_queue(*on, true);
  EXPECT_TRUE(on->snapshot().queue.empty());  // old events don't come back
}

TEST(Telemetry, SavesOnlyWhatChangedAndRetriesAFailedSave) {
  TempDir dir;
  auto t = usage_data_manager(dir.path(), true, summary(), nullptr);
  const auto queue = dir / "telemetry/queue.json";
  // Nothing has changed since set-up, so no file may appear.
  save_usage_queue(*t);
  EXPECT_FALSE(std::filesystem::exists(queue));
  {
    t->with_state([&](auto& state) {
      append_event(state, {"app_started", "2030-01-01T00:00:00Z"});
    });
  }
  save_usage_queue(*t);
  // The record has no props, so the member is left out altogether.
  EXPECT_EQ(TempDir::read(queue), R"({"events":[{"name":"app_started","at":"2030-01-01T00:00:00Z"}]})");
  EXPECT_FALSE(t->snapshot().dirty);

  // A save that fails keeps the queue dirty; the next one writes the file.
  std::filesystem::remove_all(dir / "telemetry");
  // A plain file in the folder's place makes the write fail.
  dir.write("telemetry", "a file where the folder should be");
  {
    t->with_state([&](auto& state) {
      Record r{"import_used", "2030-01-01T00:00:01Z"};
      r.props["source"] = "prism";
      append_event(state, std::move(r));
    });
  }
  save_usage_queue(*t);
  // The flag was cleared before the write and set again by the failure, so the event isn't lost.
  EXPECT_TRUE(t->snapshot().dirty);
  std::filesystem::remove(dir / "telemetry");
  save_usage_queue(*t);
  EXPECT_FALSE(t->snapshot().dirty);
  // Both events are written: the first was still in memory although its file had been deleted with
  // the folder.
  EXPECT_EQ(TempDir::read(queue),
            R"({"events":[{"name":"app_started","at":"2030-01-01T00:00:00Z"},)"
            R"({"name":"import_used","at":"2030-01-01T00:00:01Z","props":{"source":"prism"}}]})");

  // An emptied queue removes the file.
  {
    t->with_state([&](auto& state) {
      state.queue.clear();
      // Set by hand, since clearing the queue directly doesn't mark it as changed.
      state.dirty = true;
    });
  }
  save_usage_queue(*t);
  EXPECT_FALSE(std::filesystem::exists(queue));
}

TEST(Telemetry, AppendKeepsTheNewestThousand) {
  TelemetryState s;
  // The index stands in for the time, which append_event doesn't read; 0 is pushed out and 1
  // becomes the oldest.
  for (int i = 0; i < 1001; ++i) append_event(s, {"app_started", std::to_string(i)});
  ASSERT_EQ(s.queue.size(), 1000u);
  EXPECT_EQ(s.queue.front().at, "1");
  EXPECT_TRUE(s.dirty);
}

}  // namespace
}  // namespace varu::core::telemetry
