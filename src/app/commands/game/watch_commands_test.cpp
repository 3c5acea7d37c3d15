#include "app/commands/game/watch_commands.h"
#include "game/instance/instance_watchers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "app/commands/dispatch_test_support.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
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

// The watchers run on a runtime with a manual clock: a quiet period ends
// only when the test moves the clock past it.
class WatchTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    core::async::Runtime::Enter in{runtime};
    watchers = std::make_shared<game::InstanceWatchers>(
        paths, [this](std::string_view e, const std::string& id) { seen.add(e, id); },
        game::WatchTiming{kQuiet, kQuiet / 2});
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
  // Moves the clock a quiet period on each time a watcher waits one out,
  // until `event` has come `n` times. A watcher reads every change queued
  // before its quiet period ends, so the changes made before this call give
  // no event after it returns.
  bool quiet_until(std::string_view event, std::size_t n) {
    return varu::testing::eventually([&] {
      if (seen.count(event) >= n) return true;
      if (clock->waiting() > 0) clock->advance(kQuiet);
      return false;
    });
  }

  static constexpr std::chrono::milliseconds kQuiet{300};
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 2, .clock = clock}};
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
  shell("f='" + shots + "/s.png'; for i in 1 2 3 4 5; do echo $i >> \"$f\"; done");
  // The quiet period is waited out on the clock: nothing comes before it ends.
  ASSERT_TRUE(clock->await_waiting(1, varu::testing::timeouts::event()));
  EXPECT_EQ(seen.count("screenshots_changed"), 0u);
  ASSERT_TRUE(quiet_until("screenshots_changed", 1));
  EXPECT_EQ(seen.count("mods_changed"), 0u);
  {
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.events.front().second, "a");
  }

  // Reading and listing report nothing: had they counted, their event would
  // come with the clock moved on, before the next change's own.
  shell("cat '" + shots + "/s.png' > /dev/null; ls '" + shots + "' > /dev/null");
  clock->advance(kQuiet);
  shell("echo x > '" + shots + "/n.png'");
  ASSERT_TRUE(quiet_until("screenshots_changed", 2));
  EXPECT_EQ(seen.count("screenshots_changed"), 2u);

  shell("for i in 1 2 3; do echo jar > '" + (game_dir() / "mods").string() + "/m$i.jar'; done");
  ASSERT_TRUE(quiet_until("mods_changed", 1));
  EXPECT_EQ(seen.count("mods_changed"), 1u);

  // After the last unwatch nothing more is reported: the stop is signalled
  // before the call returns, and a watcher takes it before any change.
  call("instance_unwatch", {{"instanceId", "a"}});
  EXPECT_EQ(watchers->armed("a"), 0u);
  shell("echo x > '" + shots + "/t.png'");
  clock->advance(kQuiet * 2);
  EXPECT_EQ(seen.count("screenshots_changed"), 2u);
}

TEST_F(WatchTest, AMissingFolderIsWaitedFor) {
  fs::create_directories(game_dir());
  call("instance_watch", {{"instanceId", "a"}});
  await_armed("a");
  // A change beside the missing folder ends a quiet period without an event.
  shell("echo x > '" + (game_dir() / "options.txt").string() + "'");
  ASSERT_TRUE(clock->await_waiting(1, varu::testing::timeouts::event()));
  clock->advance(kQuiet);
  shell("mkdir '" + (game_dir() / "screenshots").string() + "'");
  ASSERT_TRUE(quiet_until("screenshots_changed", 1));
  EXPECT_EQ(seen.count("screenshots_changed"), 1u);
  shell("echo x > '" + (game_dir() / "screenshots" / "a.png").string() + "'");
  ASSERT_TRUE(quiet_until("screenshots_changed", 2));
}

}  // namespace
}  // namespace varu::app
