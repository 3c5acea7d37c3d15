#include "online/presence/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "online/presence/fake_discord_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;
using testing::ScopedEnv;

const PresenceLinks kLinks{"https://site.example/launcher", "https://heads.example"};

// The presence task on a runtime whose clock the test moves, searching for
// Discord under a test folder; every search is recorded with the clock's time.
class PresenceServiceTest : public ::testing::Test {
 protected:
  void start(bool enabled = true) {
    PresenceOptions options{.links = kLinks, .limits = {}, .find = {}};
    options.find = [this] {
      std::lock_guard lock(mutex);
      attempts.push_back(seconds());
      return find_discord_socket();
    };
    auto started = start_presence("  123456789012345678 ", enabled, std::move(options));
    ASSERT_TRUE(started.handle);
    handle = started.handle;
    wake = started.wake;
    task = rt.spawn_blocking(std::move(started.task));
  }
  void TearDown() override {
    handle.reset();
    if (task.valid()) {
      EXPECT_TRUE(task.join(core::async::Until::timeout(10s)));
    }
  }
  long seconds() const { return std::chrono::duration_cast<std::chrono::seconds>(clock->read() - origin).count(); }
  // Waits (bounded in real time) until the task waits with nothing left to
  // do: every signal seen, its deadline (if any) still ahead.
  bool settle() {
    std::unique_lock lock(wake->mutex);
    return wake->cv.wait_for(lock, varu::testing::timeouts::event(), [&] {
      return wake->waiting && wake->waiting->seen == wake->signals &&
             !(wake->waiting->deadline && clock->read() >= *wake->waiting->deadline);
    });
  }
  // The deadline of the task's wait, if it waits with one.
  std::optional<core::async::Deadline> deadline() {
    std::lock_guard lock(wake->mutex);
    return wake->waiting ? wake->waiting->deadline : std::nullopt;
  }
  // Moves the clock one second at a time, letting the task settle each time.
  void pass(int s) {
    for (int i = 0; i < s; ++i) {
      clock->advance(1s);
      ASSERT_TRUE(settle());
    }
  }
  std::vector<long> attempts_now() {
    std::lock_guard lock(mutex);
    return attempts;
  }
  // The activities sent, in order, as JSON (null for a cleared one).
  static std::vector<nlohmann::json> activities(const FakeDiscord& fake) {
    std::vector<nlohmann::json> out;
    for (const auto& f : fake.frames(1)) out.push_back(nlohmann::json::parse(f.payload)["args"]["activity"]);
    return out;
  }

  varu::testing::TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").c_str()};
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  const core::async::Deadline origin = clock->read();
  std::shared_ptr<PresenceWake> wake;
  std::shared_ptr<PresenceHandle> handle;
  core::async::JoinHandle<void> task;
  std::mutex mutex;
  std::vector<long> attempts;
};

TEST_F(PresenceServiceTest, AttemptsBackOffWhileDiscordIsAbsent) {
  start();
  presence_set_idle(handle.get());
  ASSERT_TRUE(settle());
  for (int s = 0; s < 100; ++s) {
    if (s == 7 || s == 40) presence_set_page(handle.get(), static_cast<PresencePage>(s % 8));  // no extra attempt
    pass(1);
  }
  EXPECT_EQ(attempts_now(), (std::vector<long>{0, 5, 15, 35, 65, 95}));
}

TEST_F(PresenceServiceTest, ARefusedHandshakeWaitsTenMinutes) {
  varu::testing::LogCapture log(dir, "varu_online::presence=debug");
  FakeDiscord fake(dir / "run/discord-ipc-0", dir / "fake", "close");
  start();
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.count("Discord refused the presence connection: 4000 Invalid Client ID"), 1u);
  clock->advance(599s);
  ASSERT_TRUE(settle());
  EXPECT_EQ(attempts_now(), (std::vector<long>{0}));
  pass(1);
  EXPECT_EQ(attempts_now(), (std::vector<long>{0, 600}));
}

TEST_F(PresenceServiceTest, SendsArePacedAndMerged) {
  FakeDiscord fake(dir / "run/discord-ipc-0", dir / "fake");
  start();
  presence_set_idle(handle.get());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fake.await_count(1, 1));
  EXPECT_EQ(activities(fake)[0]["details"], "In the launcher");

  // Three page changes within 2 s: one send of the last, 15 s after the
  // first send.
  pass(1);
  presence_set_page(handle.get(), 4);
  pass(1);
  presence_set_page(handle.get(), 5);
  presence_set_page(handle.get(), 3);
  ASSERT_TRUE(settle());
  EXPECT_EQ(deadline(), origin + 15s);
  pass(12);
  EXPECT_EQ(fake.frames(1).size(), 1u);
  pass(1);
  ASSERT_TRUE(fake.await_count(1, 2));
  EXPECT_EQ(activities(fake)[1]["details"], "Choosing a server");

  // A game starting 1 s after an idle send goes out 4 s after that send.
  pass(1);
  PresenceGame game{.instance_name = "Skyblock", .game_version = "1.21.1", .loader = "vanilla", .started_at = 7};
  presence_set_playing(handle.get(), game);
  ASSERT_TRUE(settle());
  EXPECT_EQ(deadline(), origin + 19s);
  pass(3);
  ASSERT_TRUE(fake.await_count(1, 3));
  EXPECT_EQ(seconds(), 19);
  EXPECT_EQ(activities(fake)[2]["details"], "Skyblock");

  // An equal game wakes nobody; a change within the game waits 15 s.
  const auto version = handle->version();
  presence_set_playing(handle.get(), game);
  EXPECT_EQ(handle->version(), version);
  game.mod_count = 3;
  presence_set_playing(handle.get(), game);
  ASSERT_TRUE(settle());
  EXPECT_EQ(deadline(), origin + 34s);
}

TEST_F(PresenceServiceTest, PongSwitchOffAndReconnection) {
  varu::testing::LogCapture log(dir, "varu_online::presence=debug");
  FakeDiscord fake(dir / "run/discord-ipc-0", dir / "fake");
  start();
  presence_set_idle(handle.get());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fake.await_count(1, 1));

  EXPECT_EQ(fake.command("ping 0a0b0c"), "ok");
  ASSERT_TRUE(fake.await_count(4, 1));
  EXPECT_EQ(fake.frames(4)[0].payload, "\x0a\x0b\x0c");

  // Off: one cleared activity, then the connection ends.
  presence_set_enabled(handle.get(), false);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fake.await_count(-1, 1));
  auto sent = activities(fake);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].is_null());

  // On again: a new connection at once, and the activity sent again.
  presence_set_enabled(handle.get(), true);
  ASSERT_TRUE(settle());
  pass(4);
  ASSERT_TRUE(fake.await_count(1, 3));
  EXPECT_EQ(fake.frames(1).back().conn, 2);
  EXPECT_EQ(activities(fake).back()["details"], "In the launcher");

  // Discord closes: tried again 5 s later, and sent again.
  fake.command("close 7b22636f6465223a343030307d");
  ASSERT_TRUE(fake.await_count(-1, 2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.count("Discord connection closed: 4000 closed"), 1u);
  const long closed_at = seconds();
  pass(4);
  EXPECT_LT(attempts_now().back(), closed_at);
  pass(1);
  ASSERT_TRUE(fake.await_count(1, 4));
  EXPECT_EQ(attempts_now().back(), closed_at + 5);
}

TEST_F(PresenceServiceTest, HostileFramesOnlyLeadToRetries) {
  FakeDiscord fake(dir / "run/discord-ipc-0", dir / "fake");
  start();
  presence_set_idle(handle.get());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fake.await_count(1, 1));
  fake.command("garbage");
  fake.command("error-nodata");
  fake.command("oversize");
  ASSERT_TRUE(fake.await_count(-1, 1));
  ASSERT_TRUE(settle());
  const long lost_at = seconds();
  pass(5);
  EXPECT_EQ(attempts_now().back(), lost_at + 5);
  ASSERT_TRUE(fake.await_count(1, 2));
}

TEST_F(PresenceServiceTest, TheEndOfTheHandleEndsTheTask) {
  FakeDiscord fake(dir / "run/discord-ipc-0", dir / "fake");
  start();
  presence_set_idle(handle.get());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fake.await_count(1, 1));
  handle.reset();
  ASSERT_TRUE(std::exchange(task, {}).join(core::async::Until::timeout(10s)));
  ASSERT_TRUE(fake.await_count(-1, 1));
  EXPECT_TRUE(activities(fake).back().is_null());
}

TEST(DiscordAppIdTest, FromTheEnvironmentOrBuiltIn) {
  {
    ScopedEnv unset("VARU_DISCORD_APP_ID", nullptr);
    EXPECT_EQ(discord_app_id(), std::string(kDiscordAppId));
  }
  struct Case {
    const char* value;
    std::optional<std::string> id;
  };
  for (const auto& c : std::vector<Case>{{"1234567890123456", std::nullopt},
                                         {"", std::nullopt},
                                         {"12345678901234567a", std::nullopt},
                                         {"  123456789012345678 ", "123456789012345678"},
                                         {"\xc2\xa0" "12345678901234567", "12345678901234567"},
                                         {"123456789012345678901", std::nullopt}}) {
    ScopedEnv set("VARU_DISCORD_APP_ID", c.value);
    EXPECT_EQ(discord_app_id(), c.id) << c.value;
  }
  EXPECT_FALSE(start_presence("1234", true).handle);
}

}  // namespace
}  // namespace varu::online
