/*
 * Exercises the start-up path and the live settings of the application state against a fresh
 * temporary folder per case. The loading tests plant a settings file, or something odd under its
 * name, then check both the outcome and what is left on disk. They separate damage that can be set
 * aside, where the start goes on with defaults, from trouble that must make the start fail with an
 * error naming the file. The later tests change a loaded state and check that settings, downloader
 * and task events reach whoever reads them.
 */
#include "app/core_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

// Loads without an event sink. A failure is recorded but doesn't stop the test, and null comes
// back, so callers assert the pointer before using it.
std::shared_ptr<CoreState> load(const fs::path& root) {
  auto core = load_settings(root, nullptr);
  EXPECT_TRUE(core) << (core ? "" : core.error().to_string());
  return core ? *core : nullptr;
}

TEST(LoadSettings, MissingFileGivesDefaultsAndWritesNothing) {
  varu::testing::TempDir dir;
  auto core = load(dir.path());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->settings(), core::default_settings());
  EXPECT_EQ(core->downloader()->policy().concurrency, 24u);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt"));
}

TEST(LoadSettings, DamagedFilesAreSetAside) {
  // Four kinds of damage: an empty file, a whole object with text after it, an array cut short,
  // and well-formed JSON whose `devMode` has the wrong type.
  for (const char* text : {"", "{}x", "[1,", "{\"devMode\":\"yes\"}"}) {
    varu::testing::TempDir dir;
    dir.write("settings.json.corrupt", "older damage");
    dir.write("settings.json", text);
    auto core = load(dir.path());
    ASSERT_TRUE(core) << text;
    EXPECT_EQ(core->settings(), core::default_settings()) << text;
    EXPECT_FALSE(fs::exists(dir / "settings.json")) << text;
    // The earlier copy stays; the new one takes the next free name.
    EXPECT_EQ(varu::testing::TempDir::read(dir / "settings.json.corrupt"), "older damage");
    // The set-aside copy must hold the damaged text unchanged, even when that text is empty.
    EXPECT_EQ(varu::testing::TempDir::read(dir / "settings.json.corrupt-2"), text);
  }
}

TEST(LoadSettings, ReadsTheFileWithTrailingWhitespace) {
  varu::testing::TempDir dir;
  // Whitespace after the object isn't damage, unlike the `x` in the test above. The 0 is accepted
  // as a setting and raised to 1 when the policy is built.
  dir.write("settings.json", "{\"devMode\":true,\"concurrentDownloads\":0}  \t\r\n");
  auto core = load(dir.path());
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->dev_mode());
  EXPECT_EQ(core->downloader()->policy().concurrency, 1u);
}

TEST(LoadSettings, UnreadableFileStopsTheStart) {
  varu::testing::TempDir dir;
  // A folder under the file's name exists but can't be read as a file, so it must not pass for a
  // missing one and yield defaults.
  fs::create_directories(dir / "settings.json");
  auto core = load_settings(dir.path(), nullptr);
  ASSERT_FALSE(core);
  EXPECT_NE(core.error().to_string().find("settings.json"), std::string::npos) << core.error().to_string();
}

TEST(LoadSettings, DamagedFileInReadOnlyFolderStopsTheStart) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write to a read-only folder";
  varu::testing::TempDir dir;
  dir.write("settings.json", "{");
  auto core0 = load(dir.path());  // makes meta
  // The first load moved the damaged file away, so it is written again for the load under test.
  dir.write("settings.json", "{");
  ::chmod(dir.path().c_str(), 0555);
  // Setting the file aside means renaming it, which a folder without write permission denies. The
  // mode is restored before the assertions because a failed one returns at once and would leave a
  // folder that can't be emptied.
  auto core = load_settings(dir.path(), nullptr);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_FALSE(core);
  EXPECT_NE(core.error().to_string().find("settings.json"), std::string::npos);
}

TEST(LoadSettings, FolderUnderTheSetAsideNameDoesntStopTheStart) {
  // A folder where the first set-aside copy would go is left alone; the
  // damaged file takes the next name.
  varu::testing::TempDir dir;
  dir.write("settings.json.corrupt/keep", "x");
  dir.write("settings.json", "{");
  auto core = load_settings(dir.path(), nullptr);
  ASSERT_TRUE(core) << core.error().to_string();
  EXPECT_EQ(varu::testing::TempDir::read(dir / "settings.json.corrupt/keep"), "x");
  EXPECT_EQ(varu::testing::TempDir::read(dir / "settings.json.corrupt-2"), "{");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(LoadSettings, FifoInPlaceOfTheFileStopsTheStartAtOnce) {
  varu::testing::TempDir dir;
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // loader that did that would hang.
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
  auto core = load_settings(dir.path(), nullptr);
  ASSERT_FALSE(core);
  EXPECT_NE(core.error().to_string().find("settings.json"), std::string::npos) << core.error().to_string();
  EXPECT_NE(core.error().to_string().find("not a regular file"), std::string::npos) << core.error().to_string();
}

TEST(LoadSettings, TaskRecordsReachTheSink) {
  varu::testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> events;
  std::mutex m;
  // The sink captures `events` and `m` by reference; both are declared before the state, so they
  // outlive it.
  auto sink = std::make_shared<const AppEventSink>([&](std::string_view e, std::string p) {
    std::lock_guard lock(m);
    events.emplace_back(std::string(e), std::move(p));
  });
  auto core = load_settings(dir.path(), sink);
  ASSERT_TRUE(core);
  auto t = core::create_task(*(*core)->tasks(), core::TaskSpec{"probe", {"probe", {}, "Probe"}, {}, {}});
  core::finish_task(*t.task, core::TaskState::Done, std::nullopt);
  // Locked after `finish_task` returns, since the sink takes this same non-recursive mutex.
  std::lock_guard lock(m);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().first, "task");
  EXPECT_NE(events.back().second.find("\"state\":\"done\""), std::string::npos) << events.back().second;
}

TEST(CurrentSettings, FollowLaterChanges) {
  varu::testing::TempDir dir;
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto core = load(dir.path());
  ASSERT_TRUE(core);
  // The app shares this very object, so changes made through `core` below are visible through
  // `app`.
  app.state().manage(core);
  auto changed = core->settings();
  changed.language = "fr";
  core->replace_settings(changed);
  core->replace_downloads(core::DownloadPolicy{.concurrency = 3});
  EXPECT_EQ(current_settings(app).language, "fr");
  EXPECT_EQ(current_downloader(app)->policy().concurrency, 3u);
}

TEST(CoreDownloader, RebuiltOnlyWhenConcurrentDownloadsChanges) {
  varu::testing::TempDir dir;
  auto core = load(dir.path());
  ASSERT_TRUE(core);
  // Holding the first downloader keeps its address from being reused, so the pointer comparisons
  // below are reliable.
  const auto first = core->downloader();
  EXPECT_EQ(first->policy().concurrency, 24u);
  EXPECT_EQ(first->policy().attempts, 3u);
  EXPECT_EQ(first->policy().resume_threshold, 8u * 1024 * 1024);

  auto s = core->settings();
  s.language = "de";
  core->replace_settings(s);
  EXPECT_FALSE(core->follow_download_settings());
  EXPECT_EQ(core->downloader(), first) << "another setting kept the downloader";

  // The effective values run 24, 1, 7, so each step differs from the one before and must rebuild.
  for (std::uint32_t value : {0u, 7u}) {
    s.concurrent_downloads = value;
    const auto before = core->downloader();
    core->replace_settings(s);
    EXPECT_EQ(core->downloader(), before) << "the record swap alone leaves the downloader";
    EXPECT_TRUE(core->follow_download_settings());
    const auto after = core->downloader();
    EXPECT_NE(after, before) << value;
    EXPECT_EQ(after->policy().concurrency, std::max(value, 1u)) << value;
  }
  // A batch that holds the old downloader keeps it intact.
  EXPECT_EQ(first->policy().concurrency, 24u);
}

TEST(CoreDownloader, GetsThePolicyItWasGivenFieldForField) {
  // Each policy differs from the defaults in one field; a mapping that routes
  // one field onto another (the back-off cap from a time-out, say) shows here.
  using std::chrono::milliseconds;
  const core::DownloadPolicy defaults;
  std::vector<core::DownloadPolicy> policies(5, defaults);
  policies[0].base_delay = milliseconds(120);
  policies[1].max_delay = milliseconds(2'000);
  policies[2].concurrency = 5;
  policies[3].resume_threshold = 1024;
  policies[4].attempts = 7;
  varu::testing::TempDir dir;
  auto core = load(dir.path());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->downloader()->policy(), defaults) << "the policy at start is the engine's own";
  for (std::size_t i = 0; i < policies.size(); ++i) {
    // Each policy replaces the previous one whole, so no field changed in an earlier round may
    // linger.
    core->replace_downloads(policies[i]);
    EXPECT_EQ(core->downloader()->policy(), policies[i]) << i;
  }
}

}  // namespace
}  // namespace varu::app
