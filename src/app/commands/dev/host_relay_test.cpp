#include "app/commands/dev/host_relay.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dev_host/host_client.h"
#include "app/dev_host/host_start.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/child_process.h"
#include "dev/process/server_files.h"
#include "tests/support/fake_host.h"
#include "tests/support/http_server.h"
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
    for (const char* name : {"dev_log", "task", "lagged", "message", "dev_host_changed"})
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
  // Stops every relay and waits for its end.
  void end_relays() {
    stop.cancel();
    if (relay.valid()) {
      EXPECT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
    }
    if (auto dev = app.state().try_get<DevState>()) {
      EXPECT_TRUE(relays_ended(*dev));
    }
  }
  void TearDown() override { end_relays(); }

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
  host.server().route("/api/events", [body](const RecordedRequest& r) {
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

// A host replaced while the relay streams (the stream ends, `host.json`
// names another host) is told to the page once, with its record and no
// token, before the new host's events; streaming again from the same host
// tells nothing.
TEST_F(HostRelay, AReplacedHostIsToldOnceBeforeItsEvents) {
  varu::testing::FakeHost second{kToken, [] { return static_cast<std::uint32_t>(::getpid()); }};
  second.server().route("/api/events", Reply{.body = sse("dev_log", {{"n", 2}}), .content_type = "text/event-stream"});
  std::atomic<bool> replaced{false};
  // The relay ends, and then the fixture's host stops, before these go.
  varu::testing::StopServerFirst stop_host_first{host.server(), [this] { end_relays(); }};
  host.server().route("/api/events", [&](const RecordedRequest&) {
    if (!replaced.exchange(true)) {
      EXPECT_TRUE(second.announce(dir / "dev", static_cast<std::uint32_t>(::getpid())));
    }
    return Reply{.body = sse("dev_log", {{"n", 1}}), .content_type = "text/event-stream"};
  });
  run_relay();
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::count(seen, std::pair<std::string, json>{"dev_log", {{"n", 2}}}) >= 2;
  }));
  std::vector<std::pair<std::string, json>> changes;
  std::ranges::copy_if(seen, std::back_inserter(changes), [](const auto& e) { return e.first == "dev_host_changed"; });
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second["url"], second.url());
  EXPECT_EQ(changes[0].second["pid"], ::getpid());
  EXPECT_FALSE(changes[0].second.contains("token"));
  // In order: the old host's events, the change, then the new host's.
  const auto at = std::ranges::find_if(seen, [](const auto& e) { return e.first == "dev_host_changed"; });
  EXPECT_EQ(*std::prev(at), (std::pair<std::string, json>{"dev_log", {{"n", 1}}}));
  EXPECT_EQ(*std::next(at), (std::pair<std::string, json>{"dev_log", {{"n", 2}}}));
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

// On the test clock, at its real 2 s: a refused subscription warns once and
// the next attempt waits the back-off out; so does the one after a stream
// that ended.
TEST_F(HostRelay, EachAttemptWaitsOutTheBackOffOnTheTestClock) {
  varu::testing::LogCapture log(dir, "warn");
  std::atomic<int> attempts{0};
  // The fixture's host stops before the count goes.
  varu::testing::StopServerFirst stop_host_first{host.server()};
  host.server().route("/api/events", [&](const RecordedRequest&) {
    const int n = ++attempts;
    if (n == 1) return Reply{.status = 401};
    return Reply{.body = sse("dev_log", {{"n", n}}), .content_type = "text/event-stream"};
  });
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  const auto t0 = clock->read();
  relay = std::async(std::launch::async, [&] {
    core::async::Runtime::Enter enter(rt);
    relay_host_events(app, client, stop, {});
  });
  // The relay ends before the runtime it waits on goes.
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[this] {
    stop.cancel();
    if (relay.valid()) {
      EXPECT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
    }
  }};
  const std::string refused = "dev host: The dev host refused the call. 401 Unauthorized";

  ASSERT_TRUE(clock->await_deadline(t0 + 2s, varu::testing::timeouts::event())) << "no 2 s back-off";
  EXPECT_EQ(host.server().count("/api/events"), 1u);
  EXPECT_EQ(log.count(refused), 1u) << log.text();
  clock->advance(2s);
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 1; }));
  ASSERT_TRUE(clock->await_deadline(t0 + 4s, varu::testing::timeouts::event())) << "no back-off after the stream";
  EXPECT_EQ(host.server().count("/api/events"), 2u);
  EXPECT_EQ(seen.size(), 1u);
  clock->advance(2s);
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[1], (std::pair<std::string, json>{"dev_log", {{"n", 3}}}));
  EXPECT_EQ(log.count(refused), 1u) << log.text();
}

// The settings' dev-mode switch: on asks the host to start its MCP server and
// starts the relay; off stops both and never starts a host.
TEST_F(HostRelay, DevModeSwitchesTheRelayAndTheHostsMcp) {
  std::mutex m;
  std::vector<std::string> methods;
  // The relays end, and then the fixture's host stops, before these go.
  varu::testing::StopServerFirst stop_host_first{host.server(), [this] { end_relays(); }};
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

// The real host, its events read by the relay and by curl -N beside it: the
// same task events, the relay's ids moved by 1,000,000,000; after the host
// is killed the relay brings up a new one and its events come again.
TEST(HostRelayWithTheLauncher, TheRealHostsEventsReachTheWindowAsCurlReadsThem) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  fs::create_directories(dir / "dev");
  // Server downloads fail at once: nothing answers here.
  ::setenv("VARU_PAPERMC_FILL_URL", "http://127.0.0.1:9/", 1);
  auto client = new_host_client(dir / "dev", dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});
  auto host = ensure_host_started(*client);
  ASSERT_TRUE(host) << host.error().to_string();

  const fs::path curl_out = dir / "curl.sse";
  const int out_fd = ::open(curl_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out_fd, 0);
  auto curl = core::ChildProcess::start(
      {.argv = {"curl", "-sS", "-N", "--noproxy", "*", "-H", "Authorization: Bearer " + host->info.token, "-H",
                "Accept: text/event-stream", host->info.url + "/api/events"},
       .search_path = true,
       .env = core::environment_without({}),
       .stdout_fd = out_fd});
  ::close(out_fd);
  ASSERT_TRUE(curl) << curl.error().message();
  struct Reaper {
    core::ChildProcess& child;
    ~Reaper() {
      child.kill(SIGTERM);
      (void)child.wait();
      ::unsetenv("VARU_PAPERMC_FILL_URL");
    }
  } reaper{*curl};

  desktop::App app{desktop::AppConfig{}, nullptr};
  std::vector<json> tasks;
  std::size_t lagged = 0;
  app.listen("task", [&](const std::string& payload) { tasks.push_back(json::parse(payload)); });
  app.listen("lagged", [&](const std::string&) { ++lagged; });
  core::async::CancelToken stop;
  auto relay = std::async(std::launch::async, [&] { relay_host_events(app, client, stop, {.back_off = 50ms}); });
  // On every way out: the relay stops (its future's end waits for it) and
  // the hosts it started are shut down.
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[&] {
    stop.cancel();
    relay.wait();
    if (read_host_info(dir / "dev"))
      (void)call_host_method(*client, "dev_host_shutdown", ordered_json{{"stopServers", true}});
  }};
  auto pump_until = [&](const std::function<bool()>& done) {
    return varu::testing::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  };
  auto curl_tasks = [&] {
    const std::string text = varu::testing::TempDir::read(curl_out);
    std::size_t n = 0;
    for (auto at = text.find("event: task"); at != std::string::npos; at = text.find("event: task", at + 1)) ++n;
    return n;
  };
  // Creates servers (each a task that fails) until the relay and curl have
  // both seen one (`by_curl`): a subscription that isn't up yet misses the
  // first.
  auto task_seen = [&](int n, bool by_curl) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::size_t before = tasks.size(), curl_before = curl_tasks();
      (void)call_host_method(*client, "dev_server_create",
                             ordered_json{{"spec", {{"name", "Relay " + std::to_string(n * 10 + attempt)}}}});
      if (pump_until([&] { return tasks.size() > before && (!by_curl || curl_tasks() > curl_before); })) return true;
    }
    return false;
  };
  ASSERT_TRUE(task_seen(1, true));
  // The relay's ids are curl's moved by 1e9.
  ASSERT_TRUE(pump_until([&] {
    const std::string text = varu::testing::TempDir::read(curl_out);
    std::vector<std::string> ids;
    for (auto at = text.find("event: task\ndata: "); at != std::string::npos;
         at = text.find("event: task\ndata: ", at + 1)) {
      const auto from = at + std::strlen("event: task\ndata: ");
      auto data = json::parse(text.substr(from, text.find('\n', from) - from), nullptr, false);
      if (data.is_object() && data.contains("id")) ids.push_back(data["id"].get<std::string>());
    }
    return !ids.empty() && !tasks.empty() && tasks.back().contains("id") &&
           tasks.back()["id"] == std::to_string(std::stoull(ids.back()) + 1000000000ull);
  })) << varu::testing::TempDir::read(curl_out);
  EXPECT_EQ(lagged, 0u);

  // The host killed: the relay starts a new one and streams from it.
  ::kill(static_cast<pid_t>(host->info.pid), SIGKILL);
  ASSERT_TRUE(
      varu::testing::eventually([&] { return !dev::pid_alive(host->info.pid); }, varu::testing::timeouts::process()));
  ASSERT_TRUE(varu::testing::eventually(
      [&] {
        auto again = read_host_info(dir / "dev");
        return again && again->info.pid != host->info.pid;
      },
      varu::testing::timeouts::launcher()));
  ASSERT_TRUE(task_seen(2, false));  // curl read the old host, which is gone

  stop.cancel();
  EXPECT_EQ(relay.wait_for(varu::testing::timeouts::event()), std::future_status::ready);
}

// The dev-mode switch against the real host: on starts a host and asks it
// for its MCP server, off stops the relay and the host's MCP server and
// leaves the host; with no host running, off starts none.
TEST(HostRelayWithTheLauncher, DevModeStartsAndStopsTheRealHostsMcp) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  fs::create_directories(dir / "dev");
  auto client = new_host_client(dir / "dev", dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});
  desktop::App app{desktop::AppConfig{}, nullptr};
  auto dev = std::make_shared<DevState>(client);
  app.state().manage(dev);
  auto effects = dev_host_settings(app, {.back_off = 50ms});
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[&] {
    stop_event_relay(app);
    if (read_host_info(dir / "dev")) (void)call_host_method(*client, "dev_host_shutdown", ordered_json::object());
    std::vector<core::async::JoinHandle<void>> tasks;
    {
      std::lock_guard lock(dev->relay_mutex);
      tasks = dev->relay_tasks;
    }
    for (auto& t : tasks) EXPECT_TRUE(t.join(core::async::Until::timeout(varu::testing::timeouts::event())));
  }};
  auto mcp_info = [&] {
    auto info = call_host_method(*client, "dev_mcp_info", ordered_json::object());
    EXPECT_TRUE(info) << info.error().to_string();
    return info ? *info : ordered_json();
  };

  varu::testing::LogCapture log(dir, "warn");
  effects->dev_mode_changed(true);  // starts the host
  // The host was asked: its MCP server runs, or the failure is logged.
  const auto running = mcp_info();
  EXPECT_TRUE(running.is_object() || log.count("Dev MCP didn't start: ") == 1u) << running.dump() << log.text();
  const auto host = read_host_info(dir / "dev");
  ASSERT_TRUE(host);
  {
    std::lock_guard lock(dev->relay_mutex);
    ASSERT_TRUE(dev->relay_stop);
  }

  effects->dev_mode_changed(false);
  EXPECT_TRUE(mcp_info().is_null()) << "the host's MCP server still runs";
  {
    std::lock_guard lock(dev->relay_mutex);
    EXPECT_FALSE(dev->relay_stop);
  }
  auto again = read_host_info(dir / "dev");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info.pid, host->info.pid);

  // The host shut down: off looks for one and starts none.
  ASSERT_TRUE(call_host_method(*client, "dev_host_shutdown", ordered_json::object()));
  ASSERT_TRUE(varu::testing::eventually([&] { return !dev::pid_alive(host->info.pid); },
                                        varu::testing::timeouts::launcher()));
  effects->dev_mode_changed(false);
  EXPECT_FALSE(read_host_info(dir / "dev")) << "a host was started for a switch to off";
}

}  // namespace
}  // namespace varu::app
