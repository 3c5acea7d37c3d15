// The application commands of the settings, tasks, links, folders, system
// information, restart and clipboard, through the dispatcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "app/commands/dispatch_test_support.h"
#include "app/commands/app/desktop_links.h"
#include "app/settings_effects.h"
#include "core/sys.h"
#include "core/telemetry/telemetry.h"
#include "game/state/running_game.h"
#include "tests/support/desktop_session.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every effect of the subsystems that come later, in the order seen.
struct EffectLog : PresenceSettings, DevHostSettings, ControlEndpointSwitch {
  // Guards `seen`, which both `add` and the fixture's `take_effects` touch.
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(m);
    seen.push_back(std::move(s));
  }
  // The overrides of all three interfaces write to one list, so that the order between subsystems
  // can be compared too.
  void set_enabled(bool on) override { add(on ? "presence on" : "presence off"); }
  void refresh() override { add("presence refresh"); }
  void dev_mode_changed(bool on) override { add(on ? "dev host on" : "dev host off"); }
  void set_running(bool on) override { add(on ? "control on" : "control off"); }
};

// Runs the settings commands with one effect log in the place of three subsystems. Tests take the
// presence of the settings file as the sign that a command wrote it.
class SettingsCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    ::unsetenv("VARU_DEV");
    effects = std::make_shared<EffectLog>();
    // State is looked up by type, so the one log is registered once under each interface;
    // registered as `EffectLog` it wouldn't be found under them.
    app.state().manage(std::static_pointer_cast<PresenceSettings>(effects));
    app.state().manage(std::static_pointer_cast<DevHostSettings>(effects));
    app.state().manage(std::static_pointer_cast<ControlEndpointSwitch>(effects));
    telemetry = manage_usage_data();
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one.
  void TearDown() override { ::unsetenv("VARU_DEV"); }

  // Empty when the file is missing or can't be examined. The tests use only whether there is a
  // time, not which.
  std::optional<fs::file_time_type> settings_time() {
    std::error_code ec;
    auto t = fs::last_write_time(paths.settings_path(), ec);
    if (ec) return std::nullopt;
    return t;
  }
  // Empties the log while reading it, so each check sees just the effects since the one before.
  std::vector<std::string> take_effects() {
    std::lock_guard lock(effects->m);
    return std::exchange(effects->seen, {});
  }

  std::shared_ptr<EffectLog> effects;
  std::shared_ptr<core::telemetry::Telemetry> telemetry;
};

TEST_F(SettingsCommandsTest, PatchesThatChangeNothingWriteNothing) {
  struct Case {
    const char* what;
    json patch;
  };
  // The last case does differ from the record at first, but is normalised back to it: 100 becomes
  // 512 and the blank language becomes "system", the values set below. The comparison therefore
  // has to follow the normalising.
  const Case cases[] = {
      {"empty", json::object()},
      {"unknown key", {{"noSuchSetting", 5}}},
      {"current values", {{"theme", "system"}, {"concurrentDownloads", 24}}},
      {"normalised back", {{"defaultMemoryMb", 100}, {"language", "  "}}},
  };
  auto s = core_->settings();
  s.default_memory_mb = 512;
  s.language = "system";
  // Replaces the record in memory only; the checks below rely on there being no settings file yet.
  core_->replace_settings(s);
  for (const auto& c : cases) {
    const auto r = call("settings_set", {{"patch", c.patch}});
    ASSERT_TRUE(r.ok) << c.what << ": " << r.text;
    // The answer is the whole record, even when the patch names a single key or none.
    EXPECT_EQ(r.value, call("settings_get").value) << c.what;
    EXPECT_FALSE(settings_time()) << c.what << " wrote settings.json";
  }
  EXPECT_TRUE(take_effects().empty());
}

TEST_F(SettingsCommandsTest, RefusedPatchesLeaveTheRecordAlone) {
  struct Case {
    const char* what;
    json patch;
    std::string message_start;
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds, and is refused. A number
  // that fits but is too large, such as the 500 in the next test, is clamped instead.
  const Case cases[] = {
      {"array", json::array({1}), "Settings must be an object."},
      {"text", "dark", "Settings must be an object."},
      {"text for a boolean", {{"devMode", "yes"}}, "Invalid settings: "},
      {"word outside the set", {{"theme", "purple"}}, "Invalid settings: "},
      {"number out of range", {{"concurrentDownloads", 4294967296}}, "Invalid settings: "},
  };
  // The whole record is compared at the end, so a patch that was applied in part would show as
  // well.
  const json before = call("settings_get").value;
  for (const auto& c : cases) {
    const auto r = call("settings_set", {{"patch", c.patch}});
    EXPECT_EQ(r.code(), "invalid_input") << c.what << ": " << r.text;
    // Only the start is compared, which leaves the wording after "Invalid settings: " free.
    EXPECT_TRUE(r.value.value("message", "").starts_with(c.message_start)) << c.what << ": " << r.text;
    EXPECT_FALSE(r.value.contains("detail")) << c.what;
  }
  EXPECT_EQ(call("settings_get").value, before);
  EXPECT_FALSE(settings_time());
  // Without the parameter the error is a plain text, not an object with a code and a message.
  EXPECT_TRUE(call("settings_set").value.is_string()) << "a call without a patch";
}

TEST_F(SettingsCommandsTest, AChangeIsStoredClampedAndTakesEffectInOrder) {
  // Kept for the comparison below: changing the number of downloads has to replace the downloader,
  // not adjust it.
  const auto downloader = core_->downloader();
  const auto r = call("settings_set", {{"patch",
                                        {{"devMode", true},
                                         {"discordShowSkin", false},
                                         {"discordPresence", false},
                                         {"concurrentDownloads", 500},
                                         {"usageData", false}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["concurrentDownloads"], 64);
  EXPECT_EQ(r.value["devMode"], true);
  ASSERT_TRUE(settings_time());
  // Read from the disk again, so the file is shown to hold the clamped 64 and not the 500 asked
  // for.
  auto stored = core::load_settings_file(dir.path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->concurrent_downloads, 64u);
  EXPECT_EQ(core_->settings(), *stored);
  EXPECT_NE(core_->downloader(), downloader);
  EXPECT_EQ(core_->downloader()->policy().concurrency, 64u);
  {
    telemetry->with_state([&](auto& state) {
      // Consent has three values: yes, no and undecided (empty). A "no" is stored as false and
      // also turns `enabled` off.
      EXPECT_EQ(state.consent, std::optional<bool>(false));
      EXPECT_FALSE(state.enabled);
    });
  }
  // The order isn't the patch's: `devMode` stands first there, yet the presence comes first here.
  // The skin flag causes a refresh even though the presence was just turned off.
  EXPECT_EQ(take_effects(), (std::vector<std::string>{"presence off", "presence refresh", "dev host on", "control on"}));

  // Only the skin flag: a refresh, the enabled flag untouched.
  ASSERT_TRUE(call("settings_set", {{"patch", {{"discordShowSkin", true}}}}).ok);
  EXPECT_EQ(take_effects(), (std::vector<std::string>{"presence refresh"}));

  // Dev mode off while VARU_DEV is "1" keeps the endpoint on.
  ::setenv("VARU_DEV", "1", 1);
  ASSERT_TRUE(call("settings_set", {{"patch", {{"devMode", false}}}}).ok);
  EXPECT_EQ(take_effects(), (std::vector<std::string>{"dev host off", "control on"}));

  // Usage data back to undecided keeps it on, without clearing the queue.
  ASSERT_TRUE(call("settings_set", {{"patch", {{"usageData", nullptr}}}}).ok);
  telemetry->with_state([&](auto& state) {
    EXPECT_EQ(state.consent, std::nullopt);
    EXPECT_TRUE(state.enabled);
  });
}

TEST_F(SettingsCommandsTest, UsageDataOfferOnlyWhileUndecided) {
  auto s = core_->settings();
  s.usage_data = false;
  core_->replace_settings(s);
  // A "no" already given outlasts the offer: the answer stays false and nothing is written.
  EXPECT_EQ(call("usage_data_offer").value["usageData"], false);
  EXPECT_FALSE(settings_time());
  s.usage_data.reset();
  core_->replace_settings(s);
  // Undecided again, so this time the offer turns usage data on and stores it.
  EXPECT_EQ(call("usage_data_offer").value["usageData"], true);
  EXPECT_TRUE(settings_time());
}

TEST_F(SettingsCommandsTest, AFailedWriteKeepsTheOldSettings) {
  fs::create_directory(paths.settings_path());  // a folder where the file goes
  const auto r = call("settings_set", {{"patch", {{"theme", "dark"}}}});
  EXPECT_FALSE(r.ok);
  // The record in memory may change only once the file is written. Otherwise this would read
  // "dark" while nothing on the disk said so.
  EXPECT_EQ(call("settings_get").value["theme"], "system");
  // Effects wait for the write too, so a failed one leaves the subsystems as they were.
  EXPECT_TRUE(take_effects().empty());
}

TEST_F(SettingsCommandsTest, AppInfoAndTasks) {
  ::setenv("VARU_DEV", "true", 1);
  auto s = core_->settings();
  s.dev_mode = true;
  core_->replace_settings(s);
  const auto info = call("app_info").value;
  // `devMode` is false although the setting is on: the setting alone isn't enough, and "true" in
  // VARU_DEV doesn't count. The value "1" does, as the next call shows.
  EXPECT_EQ(info, json({{"version", "0.3.0"},
                        {"os", "linux"},
                        {"arch", "x86_64"},
                        {"dataDir", dir.path().string()},
                        {"devMode", false},
                        {"devBuild", false},
                        {"apiEnv", "production"}}));
  ::setenv("VARU_DEV", "1", 1);
  EXPECT_EQ(call("app_info").value["devMode"], true);

  EXPECT_EQ(call("tasks_list").value, json::array());
  auto running = core::create_task(*core_->tasks(), {"test", {"testing", {}, "Testing"}, std::nullopt, std::nullopt});
  auto ended = core::create_task(*core_->tasks(), {"test", {"done", {}, "Done"}, std::nullopt, std::nullopt});
  core::finish_task(*ended.task, core::TaskState::Done, std::nullopt);
  const auto list = call("tasks_list").value;
  // A task that has ended stays in the list, behind the one created before it.
  ASSERT_EQ(list.size(), 2u);
  // Ids are answered as text, the form in which `task_cancel` takes them.
  EXPECT_EQ(list[0]["id"], std::to_string(running.task->id()));
  EXPECT_EQ(list[1]["state"], "done");

  // The leading "+" is allowed by `parse_task_id`.
  EXPECT_EQ(call("task_cancel", {{"taskId", "+" + std::to_string(running.task->id())}}).text, "null");
  EXPECT_TRUE(running.task->cancellation().is_cancelled());
  // Cancelling a task that has ended is no error and leaves its state at "done".
  EXPECT_EQ(call("task_cancel", {{"taskId", std::to_string(ended.task->id())}}).text, "null");
  EXPECT_EQ(call("tasks_list").value[1]["state"], "done");
  // The last one is 2^64, one more than 64 bits hold. The empty text and the lone "+" have no
  // digit, and "12a" shows that the whole text has to be a number.
  for (const char* bad : {"-12", "12a", "", "+", "18446744073709551616"}) {
    const auto r = call("task_cancel", {{"taskId", bad}});
    EXPECT_EQ(r.code(), "invalid_input") << bad;
    EXPECT_EQ(r.value["message"], std::string("Invalid task id \"") + bad + "\".") << bad;
  }
  // "999" is a valid number that no task has, so the error is `not_found` and not `invalid_input`.
  const auto missing = call("task_cancel", {{"taskId", "999"}});
  EXPECT_EQ(missing.code(), "not_found");
  EXPECT_EQ(missing.value["message"], "This task wasn't found.");
}

TEST_F(SettingsCommandsTest, RestartIsRefusedWhileAGameRuns) {
  auto running = std::make_shared<game::RunningGame>("a", game::InstanceState::Running);
  // No game is started: an entry among the running games is enough for the restart to be refused.
  game_->add_running_game(running);
  const auto r = call("app_restart");
  EXPECT_EQ(r.code(), "restart_game_running");
  EXPECT_EQ(r.value["message"], "Close your game first: the launcher restarts without it.");
  game_->remove_running_game_if("a", running);
}

TEST_F(SettingsCommandsTest, LinksAndFoldersGoToTheOpener) {
  // Shared with the two functions below, which stay registered in the fixture's application after
  // this test's locals are gone.
  auto opened = std::make_shared<std::vector<std::string>>();
  // Takes the place of the desktop's opener, so the calls are recorded and no browser or file
  // manager starts.
  app.state().manage(std::make_shared<Opener>(Opener{
      [opened](const std::string& url) -> desktop::Result<void> {
        opened->push_back(url);
        return {};
      },
      [opened](const fs::path& p) -> desktop::Result<void> {
        opened->push_back(p.string());
        return {};
      }}));
  struct UrlCase {
    std::string url;
    bool ok;
  };
  // The long link has 20 bytes up to the last slash and 2029 after it: 2049, one over the limit.
  const UrlCase urls[] = {
      {"HTTPS://Example.org/a?b=c", true}, {"http://example.org", true},  {"mailto:a@example.org", false},
      {"file:///etc/passwd", false},       {"ftp://example.org", false},  {"https://user:pw@example.org/", false},
      {"https://user@example.org/", false}, {"https://example.org/" + std::string(2029, 'a'), false},
      {"not a link", false},
  };
  for (const auto& c : urls) {
    const auto r = call("open_url", {{"url", c.url}});
    if (c.ok) {
      EXPECT_EQ(r.text, "null") << c.url;
    } else {
      EXPECT_EQ(r.code(), "invalid_input") << c.url;
      EXPECT_EQ(r.value["message"], "Only web links can be opened.") << c.url;
    }
  }
  // The refused links never got to the opener, and the accepted ones arrived as written, capitals
  // included.
  EXPECT_EQ(*opened, (std::vector<std::string>{"HTTPS://Example.org/a?b=c", "http://example.org"}));
  opened->clear();

  add_instance("inst");
  struct FolderCase {
    json args;
    std::string code;  // empty: opened
    std::string message;
  };
  // "a/b" fails for its characters and "ghost" for its missing folder, with the same message. The
  // messages for unsafe paths quote the trimmed text, so " /etc " appears as "/etc".
  const FolderCase folders[] = {
      {json::object(), "", ""},
      {{{"instanceId", "inst"}, {"sub", "  resourcepacks/new  "}}, "", ""},
      {{{"instanceId", "inst"}, {"sub", "   "}}, "", ""},
      {{{"instanceId", "a/b"}}, "not_found", "This instance wasn't found."},
      {{{"instanceId", "ghost"}}, "not_found", "This instance wasn't found."},
      {{{"instanceId", "inst"}, {"sub", "../x"}}, "invalid_input", "Unsafe path \"../x\"."},
      {{{"instanceId", "inst"}, {"sub", " /etc "}}, "invalid_input", "Unsafe path \"/etc\"."},
      {{{"sub", "nothing-here"}}, "not_found", "This folder wasn't found."},
  };
  for (const auto& c : folders) {
    const auto r = call("open_folder", c.args);
    if (c.code.empty()) {
      EXPECT_EQ(r.text, "null") << c.args.dump() << ": " << r.text;
    } else {
      EXPECT_EQ(r.code(), c.code) << c.args.dump() << ": " << r.text;
      EXPECT_EQ(r.value["message"], c.message) << c.args.dump();
    }
  }
  const fs::path game_dir = paths.instance_dir("inst") / "minecraft";
  // The three opened cases in order: the data folder, the new folder below the game folder, and
  // the game folder itself for the blank `sub`.
  EXPECT_EQ(*opened, (std::vector<std::string>{dir.path().string(), (game_dir / "resourcepacks" / "new").string(),
                                               game_dir.string()}));
  // Inside an instance the missing folder was created; in the data folder, or for an unknown
  // instance, nothing may appear.
  EXPECT_TRUE(fs::is_directory(game_dir / "resourcepacks" / "new"));
  EXPECT_FALSE(fs::exists(dir / "nothing-here"));
  EXPECT_FALSE(fs::exists(paths.instance_dir("ghost")));
}

TEST_F(SettingsCommandsTest, SystemInfoReadsTheProbe) {
  const fs::path root = dir / "sys";
  write_file(root / "meminfo", "MemTotal:       12288000 kB\nMemAvailable:    4096000 kB\n");
  for (const char* card : {"card0", "card1"}) {
    write_file(root / "drm" / "dev0" / "class", "0x030000\n");
    fs::create_directories(root / "drm" / card);
    // Both cards link to the same `dev0`, so counting cards instead of devices would find two.
    fs::create_directory_symlink(root / "drm" / "dev0", root / "drm" / card / "device");
  }
  write_file(root / "bin" / "gamemoderun", "#!/bin/sh\n");
  auto roots = std::make_shared<core::SysRoots>();
  roots->meminfo = root / "meminfo";
  roots->drm = root / "drm";
  // Only PATH is answered, and it names the test's own folder, so tools installed on the machine
  // can't change the result. The text is copied into the function, which outlasts this test's
  // locals.
  roots->env = [bin = (root / "bin").string()](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return bin;
    return std::nullopt;
  };
  app.state().manage(roots);
  const auto r = call("system_info");
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::string> keys;
  for (auto it = r.value.begin(); it != r.value.end(); ++it) keys.push_back(it.key());
  // A key added to the answer has to be counted here as well.
  EXPECT_EQ(keys.size(), 7u);
  // Taken from MemAvailable: 4096000 kB / 1024 = 4000.
  EXPECT_EQ(r.value["freeMemoryMb"], 4000);
  // Two cards of one device count once; a tool without execute permission
  // isn't there.
  EXPECT_EQ(r.value["canChooseGpu"], false);
  EXPECT_EQ(r.value["hasGamemode"], false);
  EXPECT_EQ(r.value["hasMangohud"], false);
}

TEST_F(SettingsCommandsTest, CopiedTextIsOnTheClipboardWhileTheLoopRuns) {
  VARU_REQUIRE_DESKTOP();
  ::setenv("GDK_BACKEND", "x11", 1);
  // GTK is initialised on this thread, the one that later runs the main loop and so serves the
  // clipboard.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  if (std::system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "xclip isn't installed";
  // Each step waits on another thread while this one runs the main loop,
  // which the step wakes when it is done.
  auto on_the_side = [](auto&& work) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
      work();
      // Has to be set before the wake-up. The other way round the loop could wake, still see false
      // and go back to sleep with nothing left to wake it.
      finished = true;
      g_main_context_wakeup(nullptr);
    });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    // The loop may end while the thread is still in its wake-up call; the thread has to be over
    // before the locals it refers to go away.
    t.join();
  };
  auto ask = [&](const std::string& text) {
    testing::Reply reply;
    // `copy_text` blocks until the main thread has served it, so calling it on this thread would
    // never return.
    on_the_side([&] { reply = call("copy_text", {{"text", text}}); });
    return reply;
  };
  auto read_back = [&] {
    std::string out;
    on_the_side([&] {
      // Under X11 the program that owns the clipboard hands out its text on request, so the loop
      // has to run while xclip reads. The time limit ends the read if no answer comes.
      FILE* p = ::popen("timeout 10 xclip -selection clipboard -o 2>/dev/null", "r");
      char buf[256];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    });
    return out;
  };
  EXPECT_EQ(ask("first").text, "null");
  // The second copy replaces the first, and its two-byte UTF-8 character has to come back
  // unchanged.
  EXPECT_EQ(ask("second \xC3\xA9").text, "null");
  EXPECT_EQ(read_back(), "second \xC3\xA9");
}

}  // namespace
}  // namespace varu::app
