#include "app/commands/game/watch_commands.h"
#include "game/instance/instance_watchers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "app/commands/dispatch_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;

  void add(std::string_view e, const std::string& id) {
    std::lock_guard lock(m);
    events.emplace_back(std::string(e), id);
    cv.notify_all();
  }
  std::size_t count(std::string_view e) {
    std::lock_guard lock(m);
    std::size_t n = 0;
    for (const auto& [name, id] : events) n += name == e;
    return n;
  }
  bool wait_count(std::string_view e, std::size_t n,
                  std::chrono::milliseconds limit = varu::testing::timeouts::event()) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] {
      std::size_t k = 0;
      for (const auto& [name, id] : events) k += name == e;
      return k >= n;
    });
  }
};

// Another process changes the folder, as the game would.
void shell(const std::string& script) { ASSERT_EQ(std::system(script.c_str()), 0) << script; }

class WatchTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    watchers = std::make_shared<game::InstanceWatchers>(
        paths, [this](std::string_view e, const std::string& id) { seen.add(e, id); },
        game::WatchTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(150)});
    app.state().manage(watchers);
  }
  void TearDown() override { watchers->stop_all(); }
  // `instance_watch` returns before the watchers have their folder watches
  // in place; a change made before that would go unseen.
  void await_armed(const std::string& id) {
    ASSERT_TRUE(varu::testing::eventually([&] { return watchers->armed(id) >= 2; }));
    ASSERT_EQ(watchers->armed(id), 2u);
  }
  fs::path game_dir() { return paths.instance_dir("a") / "minecraft"; }

  Seen seen;
  std::shared_ptr<game::InstanceWatchers> watchers;
};

TEST_F(WatchTest, CallsAreCountedPerInstance) {
  EXPECT_EQ(call("instance_unwatch", {{"instanceId", "a"}}).text, "null");
  EXPECT_EQ(call("instance_watch", {{"instanceId", "a"}}).text, "null");
  EXPECT_EQ(call("instance_watch", {{"instanceId", "a"}}).text, "null");
  EXPECT_EQ(watchers->count("a"), 2u);
  call("instance_unwatch", {{"instanceId", "a"}});
  EXPECT_EQ(watchers->count("a"), 1u);
  call("instance_unwatch", {{"instanceId", "a"}});
  EXPECT_EQ(watchers->count("a"), 0u);
  EXPECT_EQ(call("instance_unwatch", {{"instanceId", "a"}}).text, "null");
  // An id without an instance is watched all the same.
  EXPECT_EQ(call("instance_watch", {{"instanceId", "no such"}}).text, "null");
  EXPECT_EQ(watchers->count("no such"), 1u);
}

TEST_F(WatchTest, ABurstOfChangesGivesOneEventAfterTheQuietPeriod) {
  fs::create_directories(game_dir() / "screenshots");
  fs::create_directories(game_dir() / "mods");
  call("instance_watch", {{"instanceId", "a"}});
  await_armed("a");
  const auto shots = (game_dir() / "screenshots").string();
  // The burst's changes come back to back (the shell's own echo starts no
  // process), so however loaded the machine, no quiet period passes within it.
  shell("f='" + shots + "/s.png'; for i in 1 2 3 4 5; do echo $i >> \"$f\"; done");
  ASSERT_TRUE(seen.wait_count("screenshots_changed", 1));
  // Nothing more comes within more than a quiet period.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen.count("screenshots_changed"), 1u);
  EXPECT_EQ(seen.count("mods_changed"), 0u);
  {
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.events.front().second, "a");
  }

  // Reading and listing report nothing.
  shell("cat '" + shots + "/s.png' > /dev/null; ls '" + shots + "' > /dev/null");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen.count("screenshots_changed"), 1u);

  shell("for i in 1 2 3; do echo jar > '" + (game_dir() / "mods").string() + "/m$i.jar'; done");
  ASSERT_TRUE(seen.wait_count("mods_changed", 1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(seen.count("mods_changed"), 1u);

  // After the last unwatch nothing more is reported: the stop is signalled
  // before the call returns, and a watcher takes it before any change.
  call("instance_unwatch", {{"instanceId", "a"}});
  EXPECT_EQ(watchers->armed("a"), 0u);
  shell("echo x > '" + shots + "/t.png'");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen.count("screenshots_changed"), 1u);
}

TEST_F(WatchTest, AMissingFolderIsWaitedFor) {
  fs::create_directories(game_dir());
  call("instance_watch", {{"instanceId", "a"}});
  await_armed("a");
  shell("echo x > '" + (game_dir() / "options.txt").string() + "'");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen.count("screenshots_changed"), 0u);
  shell("mkdir '" + (game_dir() / "screenshots").string() + "'");
  ASSERT_TRUE(seen.wait_count("screenshots_changed", 1));
  shell("echo x > '" + (game_dir() / "screenshots" / "a.png").string() + "'");
  ASSERT_TRUE(seen.wait_count("screenshots_changed", 2));
}

}  // namespace
}  // namespace varu::app
