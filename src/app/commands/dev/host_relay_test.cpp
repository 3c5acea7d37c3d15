#include "app/commands/dev/host_relay.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dev_host/host_client.h"
#include "tests/support/fake_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using varu::testing::RecordedRequest;
using varu::testing::Reply;

const std::string kToken(64, 'r');

TEST(RelayedTaskId, NumericIdsMoveByOneBillionAndOthersStay) {
  const struct {
    ordered_json data;
    std::optional<std::string> id;
  } cases[] = {
      {{{"id", "7"}}, "1000000007"},
      {{{"id", "+7"}}, "1000000007"},
      {{{"id", "0"}}, "1000000000"},
      {{{"id", "18446744073709551615"}}, "18446744074709551615"},  // past 2^64-1, in full
      {{{"id", "18446744073709551616"}}, std::nullopt},            // more than 64 bits
      {{{"id", "abc"}}, std::nullopt},
      {{{"id", "-7"}}, std::nullopt},
      {{{"id", "7 "}}, std::nullopt},
      {{{"id", "+"}}, std::nullopt},
      {{{"id", ""}}, std::nullopt},
      {{{"id", 7}}, std::nullopt},
      {{{"state", "done"}}, std::nullopt},
      {ordered_json::array({"7"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relayed_task_id(c.data), c.id) << c.data.dump();
}

std::string sse(std::string_view name, const ordered_json& data) {
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

// A stand-in host named by `host.json` whose event stream the test sets, and
// the application the relay emits to (its events delivered by turning the
// main loop here).
class HostRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "dev");
    ASSERT_TRUE(host.announce(dir / "dev", static_cast<std::uint32_t>(::getpid())));
    client = new_host_client(dir / "dev", HostLaunch{"/bin/sh", {"-c", "echo started >> " + (dir / "starts").string()}},
                             HostWaits{.start = 2s},
                             [](std::uint16_t port, pid_t) { return core::loopback_port_owner(port, ::getpid()); });
    for (const char* name : {"dev_log", "task", "lagged", "message"})
      app.listen(name, [this, name](const std::string& payload) { seen.emplace_back(name, json::parse(payload)); });
  }

  bool pump_until(const std::function<bool()>& done) {
    return varu::testing::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  }

  // The relay on a thread of its own, stopped and joined at the end.
  void run_relay(RelayLimits limits = {.back_off = 20ms}) {
    relay = std::async(std::launch::async, [this, limits] { relay_host_events(app, client, stop, limits); });
  }
  void TearDown() override {
    stop.cancel();
    if (relay.valid()) {
      EXPECT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
    }
    if (auto dev = app.state().try_get<DevState>()) {
      EXPECT_TRUE(relays_ended(*dev));
    }
  }

  // The relays started through `dev` end once stopped (they hold the app).
  static bool relays_ended(DevState& dev) {
    std::vector<core::async::JoinHandle<void>> tasks;
    {
      std::lock_guard lock(dev.relay_mutex);
      if (dev.relay_stop) dev.relay_stop->cancel();
      tasks = dev.relay_tasks;
    }
    for (auto& t : tasks)
      if (!t.is_finished() && !t.join(core::async::Until::timeout(varu::testing::timeouts::event()))) return false;
    return true;
  }

  varu::testing::TempDir dir;
  varu::testing::FakeHost host{kToken, [] { return static_cast<std::uint32_t>(::getpid()); }};
  std::shared_ptr<HostClient> client;
  desktop::App app{desktop::AppConfig{}, nullptr};
  std::vector<std::pair<std::string, json>> seen;
  core::async::CancelToken stop;
  std::future<void> relay;
};

TEST_F(HostRelay, EventsReachTheWindowInOrderAndComeAgainAfterTheStreamEnds) {
  const std::string body = sse("dev_log", {{"n", 1}}) + sse("lagged", {{"missed", 3}}) +
                           sse("task", {{"id", "7"}, {"state", "running"}}) + sse("dev_log", {{"n", 2}}) +
                           sse("task", {{"id", "x7"}}) + "data: {\"plain\":true}\n\n";
  host.server().route("/api/events", [&](const RecordedRequest& r) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(r.header("Accept"), "text/event-stream");
    return Reply{.body = body, .content_type = "text/event-stream"};
  });
  run_relay();
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 5; }));
  const std::vector<std::pair<std::string, json>> once = {
      {"dev_log", {{"n", 1}}},        {"task", {{"id", "1000000007"}, {"state", "running"}}},
      {"dev_log", {{"n", 2}}},        {"task", {{"id", "x7"}}},
      {"message", {{"plain", true}}},
  };
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 5), once);
  // The stream ended: the host is looked for again and the events come again.
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 10; }));
  EXPECT_EQ(std::vector(seen.begin() + 5, seen.begin() + 10), once);
  EXPECT_GE(host.server().count("/api/info"), 2u);
  stop.cancel();
  ASSERT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
  EXPECT_FALSE(fs::exists(dir / "starts"));
}

TEST_F(HostRelay, ARefusedSubscriptionWarnsOncePerAttempt) {
  varu::testing::LogCapture log(dir, "warn");
  host.server().route("/api/events", Reply{.status = 401});
  run_relay();
  ASSERT_TRUE(host.server().await_count("/api/events", 3));
  stop.cancel();
  ASSERT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
  const auto attempts = host.server().count("/api/events");
  EXPECT_EQ(log.count("dev host: The dev host refused the call. 401 Unauthorized"), attempts) << log.text();
  // Each attempt read the host anew.
  EXPECT_GE(host.server().count("/api/info"), attempts);
}

// The settings' dev-mode switch: on asks the host to start its MCP server and
// starts the relay; off stops both and never starts a host.
TEST_F(HostRelay, DevModeSwitchesTheRelayAndTheHostsMcp) {
  std::mutex m;
  std::vector<std::string> methods;
  host.set_on_call([&](const RecordedRequest& r) {
    std::lock_guard lock(m);
    methods.push_back(json::parse(r.body)["method"]);
    return Reply{.body = R"({"ok":true,"result":null})", .content_type = "application/json"};
  });
  host.server().route("/api/events", Reply{.body = sse("dev_log", {{"n", 1}}), .content_type = "text/event-stream"});
  auto dev = std::make_shared<DevState>(client);
  app.state().manage(dev);
  auto effects = dev_host_settings(app, {.back_off = 20ms});

  effects->dev_mode_changed(true);
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));  // relayed, twice over a reconnect
  {
    std::lock_guard lock(dev->relay_mutex);
    ASSERT_TRUE(dev->relay_stop);
    EXPECT_FALSE(dev->relay_stop->is_cancelled());
  }
  // Started again: the earlier relay is told to stop.
  const auto first = *dev->relay_stop;
  effects->dev_mode_changed(true);
  EXPECT_TRUE(first.is_cancelled());

  effects->dev_mode_changed(false);
  {
    std::lock_guard lock(dev->relay_mutex);
    EXPECT_FALSE(dev->relay_stop);
  }
  {
    std::lock_guard lock(m);
    EXPECT_EQ(methods, (std::vector<std::string>{"dev_mcp_start", "dev_mcp_start", "dev_mcp_stop"}));
  }

  // Off without a running host: none is started, nothing is asked.
  varu::testing::TempDir empty;
  fs::create_directories(empty / "dev");
  desktop::App bare{desktop::AppConfig{}, nullptr};
  auto bare_dev = std::make_shared<DevState>(
      new_host_client(empty / "dev", HostLaunch{"/bin/sh", {"-c", "echo started >> " + (empty / "starts").string()}}));
  bare.state().manage(bare_dev);
  dev_host_settings(bare)->dev_mode_changed(false);
  EXPECT_FALSE(fs::exists(empty / "starts"));
  EXPECT_TRUE(relays_ended(*bare_dev));
}

TEST_F(HostRelay, TheBackgroundStopEndsTheRelay) {
  host.server().route("/api/events", Reply{.status = 503});
  core::async::CancelToken background;
  app.state().manage(std::make_shared<DevState>(client, background));
  start_event_relay(app, {.back_off = 20ms});
  ASSERT_TRUE(host.server().await_count("/api/events", 2));
  background.cancel();
  auto dev = app.state().try_get<DevState>();
  std::vector<core::async::JoinHandle<void>> tasks;
  {
    std::lock_guard lock(dev->relay_mutex);
    tasks = dev->relay_tasks;
  }
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(tasks[0].join(core::async::Until::timeout(varu::testing::timeouts::event())));
}

}  // namespace
}  // namespace varu::app
