#include "app/commands/dev/dev_clients.h"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/command_test_support.h"
#include "app/commands/dev/dev_state.h"
#include "base/base64.h"
#include "core/command_error.h"
#include "core/util/time.h"
#include "dev/host/host_info.h"
#include "tests/support/fake_host.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using varu::testing::RecordedRequest;
using varu::testing::Reply;

const std::string kToken(64, 'e');

class Ends : public dev::FrameChannel {
 public:
  bool send_binary(std::string) override { return true; }
  bool send_json(const ordered_json&) override { return true; }
};

// A part whose time is its picture's length.
std::string part(std::string_view picture) {
  return fmt::format(
      "--steward-frame\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\nx-frame-time: {}\r\n\r\n{}\r\n",
      picture.size(), picture.size(), picture);
}

// A running host (this process's pid, named by `host.json`) that lists one
// test client, c1, whose Steward mod streams from `steward`; its list call
// fails on demand.
class DevClientWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    client_dir = dir / "clients/c1";
    dir.write("clients/c1/config/steward/client-mcp.json",
              ordered_json{{"url", steward.url("/mcp")}, {"token", "tk"}}.dump());
    varu::testing::answer_as_host(host, [pid] { return pid; });
    host.route("/api/info", [this, pid](const RecordedRequest& r) {
      if (r.header("Authorization") != "Bearer " + kToken) return Reply{.status = 401};
      dev::HostInfo info{.url = host.url(), .pid = pid, .protocol = 1, .version = "0.3.0",
                         .started_at = "2026-12-27T16:00:00Z", .exe = ""};
      return Reply{.body = dev::write_host_info(info).dump(), .content_type = "application/json"};
    });
    host.route("/api/call", [this](const RecordedRequest&) {
      if (fail_call) return Reply{.body = R"({"ok":false,"error":{"code":"dev_mode_off","message":"Off."}})",
                                  .content_type = "application/json"};
      ordered_json list = {{{"id", "c1"}, {"name", "Bot"}, {"dir", client_dir.string()}, {"pid", 77}}};
      return Reply{.body = ordered_json{{"ok", true}, {"result", list}}.dump(), .content_type = "application/json"};
    });
    fs::create_directories(dir / "dev");
    dev::HostInfo record{.url = host.url(), .token = kToken, .pid = pid, .protocol = 1, .version = "0.3.0",
                         .started_at = "2026-12-27T16:00:00Z", .exe = ""};
    ASSERT_TRUE(dev::write_host_info_file(dir / "dev", record));
    host_client = new_host_client(dir / "dev", HostLaunch{"/bin/false", {}});
  }

  varu::testing::TempDir dir;
  fs::path client_dir;
  std::atomic<bool> fail_call{false};
  // After what the host's handlers read, so that they stop before it goes.
  varu::testing::HttpServer host, steward;
  std::shared_ptr<HostClient> host_client;
  std::shared_ptr<dev::ClientWatches> watches = std::make_shared<dev::ClientWatches>();
};

TEST_F(DevClientWatch, TheHostsListFindsTheClientAndItsStream) {
  steward.route("/stream", Reply{.body = "--steward-frame--", .content_type = "multipart/x-mixed-replace"});
  auto id = dev_client_watch(*host_client, watches, {.client_id = "c1"}, std::make_shared<Ends>());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, 1u);
  ASSERT_TRUE(steward.await_count("/stream", 1));
  EXPECT_EQ(host.requests("/api/call").size(), 1u);
  EXPECT_NE(host.requests("/api/call")[0].body.find("dev_clients_list"), std::string::npos);

  auto unknown = dev_client_watch(*host_client, watches, {.client_id = "c2"}, std::make_shared<Ends>());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_code(unknown.error()), "dev_unknown_client");

  fail_call = true;
  auto refused = dev_client_watch(*host_client, watches, {.client_id = "c1"}, std::make_shared<Ends>());
  ASSERT_FALSE(refused);
  EXPECT_NE(core::error_code(refused.error()), "dev_unknown_client");
  dev_client_watch_ack(*watches, 42);  // gone: nothing
}

// The commands as the page calls them, on an application that isn't
// running: its events are delivered by turning the main loop here.
class DevClientCommands : public DevClientWatch {
 protected:
  void SetUp() override {
    DevClientWatch::SetUp();
    app.state().manage(std::make_shared<DevState>(host_client));
    app.state().manage(watches);
    app.listen(std::string(kClientFrameEvent),
               [this](const std::string& payload) { events.push_back(ordered_json::parse(payload)); });
  }
  CommandOutput call(const std::string& name, const nlohmann::json& args) {
    return testing::call_command(app, command_table(), name, args);
  }
  bool pump_until(const std::function<bool()>& done) {
    return varu::testing::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  }
  bool ended() const { return !events.empty() && events.back().contains("end"); }

  desktop::App app{desktop::AppConfig{}, nullptr};
  std::vector<ordered_json> events;
};

TEST_F(DevClientCommands, AWatchSendsItsFramesAsEventsOfThePagesChannelPacedByAcks) {
  Reply stream{.body = part("one") + part("two") + part("three") + "--steward-frame--\r\n",
               .content_type = "multipart/x-mixed-replace; boundary=steward-frame"};
  stream.chunk_size = part("one").size();
  // The stream holds after its first frame until the page has acknowledged
  // it; then the second frame and most of the third come at once, faster
  // than any ack. The last piece, which carries the stream's end, waits
  // until a second frame has reached the page: an end that comes before the
  // relay has taken the ack may leave the waiting frame unsent.
  auto acked = std::make_shared<varu::testing::Event>();
  auto second_seen = std::make_shared<varu::testing::Event>();
  auto pieces = std::make_shared<std::atomic<int>>(0);
  stream.before_each_chunk = [acked, second_seen, pieces] {
    switch (++*pieces) {
      case 1: return acked->wait();
      case 3: return second_seen->wait();
      default: return true;
    }
  };
  steward.route("/stream", stream);

  auto id = call("dev_client_watch", {{"clientId", "c1"}, {"fps", 0}, {"width", 4000}, {"onFrame", 7}});
  ASSERT_TRUE(id) << testing::code_of(id);
  EXPECT_EQ(*id, "1");
  ASSERT_EQ(steward.count("/stream"), 1u);
  EXPECT_EQ(steward.requests("/stream")[0].target, "/stream?fps=1&width=1920&quality=70");
  EXPECT_EQ(steward.requests("/stream")[0].header("Authorization"), "Bearer tk");

  // The first frame needs no ack; the next goes only after one.
  ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
  ASSERT_EQ(call("dev_client_watch_ack", {{"watchId", 1}}), CommandOutput("null"));
  acked->signal();
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  second_seen->signal();
  ASSERT_TRUE(pump_until([&] { return ended(); }));

  std::vector<std::string> pictures;
  for (const auto& e : events) {
    EXPECT_EQ(e["channel"], 7) << e.dump();
    if (!e.contains("frame")) continue;
    auto bytes = base::base64_decode_strict(e["frame"].get<std::string>());
    ASSERT_TRUE(bytes && bytes->size() > 8) << e.dump();
    std::uint64_t time = 0;
    for (int i = 0; i < 8; ++i) time = time << 8 | (*bytes)[static_cast<std::size_t>(i)];
    pictures.emplace_back(bytes->begin() + 8, bytes->end());
    EXPECT_EQ(time, pictures.back().size()) << "the frame's own time";
  }
  ASSERT_EQ(pictures.size(), 2u) << "one frame, then one per ack";
  EXPECT_EQ(pictures[0], "one");
  EXPECT_NE(pictures[1], "one");  // "two", or "three" when both came in one read
  EXPECT_EQ(events.back(), (ordered_json{{"channel", 7}, {"end", {{"ended", "closed"}, {"message", nullptr}}}}));
  EXPECT_TRUE(pump_until([&] { return !watches->contains(1); })) << "an ended watch leaves the registry";

  // Ids are never given twice; an unwatched view ends without an end
  // message, its stream held open by the client.
  auto held = std::make_shared<varu::testing::Event>();
  Reply open{.body = part("four") + "--steward-frame--\r\n", .content_type = "multipart/x-mixed-replace"};
  open.chunk_size = part("four").size();
  open.before_each_chunk = [held] { return held->wait(); };
  steward.route("/stream", open);
  EXPECT_EQ(call("dev_client_watch", {{"clientId", "c1"}, {"onFrame", 8}}), CommandOutput("2"));
  ASSERT_TRUE(pump_until([&] { return events.back()["channel"] == 8; }));
  ASSERT_EQ(call("dev_client_unwatch", {{"watchId", 2}}), CommandOutput("null"));
  EXPECT_FALSE(watches->contains(2));
  EXPECT_EQ(call("dev_client_unwatch", {{"watchId", 2}}), CommandOutput("null")) << "gone: nothing";
  held->signal();  // the rest of the stream reaches nobody
  pump_until([] { return true; });
  EXPECT_FALSE(events.back().contains("end")) << events.back().dump();
}

TEST_F(DevClientCommands, BadArgumentsAreRefusedBeforeTheHostIsAskedAndErrorsAreTheCommands) {
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case refused[] = {
      {"dev_client_watch", {{"clientId", "c1"}}},
      {"dev_client_watch", {{"clientId", "c1"}, {"onFrame", "7"}}},
      {"dev_client_watch", {{"clientId", "c1"}, {"onFrame", 7}, {"fps", -1}}},
      {"dev_client_watch", {{"onFrame", 7}}},
      {"dev_client_watch_ack", nlohmann::json::object()},
      {"dev_client_watch_ack", {{"watchId", -1}}},
      {"dev_client_watch_ack", {{"watchId", 1.5}}},
      {"dev_client_watch_ack", {{"watchId", "1"}}},
      {"dev_client_unwatch", nlohmann::json::object()},
      {"dev_client_unwatch", {{"watchId", -1}}},
      {"dev_client_unwatch", {{"watchId", 2.5}}},
  };
  for (const Case& c : refused) EXPECT_EQ(testing::code_of(call(c.command, c.args)), "refused") << c.args.dump();
  EXPECT_EQ(host.count("/api/call"), 0u);

  // An id never given, and the largest one: nothing to wake.
  EXPECT_EQ(call("dev_client_watch_ack", {{"watchId", 9}}), CommandOutput("null"));
  EXPECT_EQ(call("dev_client_watch_ack", {{"watchId", UINT64_MAX}}), CommandOutput("null"));

  EXPECT_EQ(testing::code_of(call("dev_client_watch", {{"clientId", "c9"}, {"onFrame", 1}})), "dev_unknown_client");
  steward.route("/stream", Reply{.status = 503});
  EXPECT_EQ(testing::code_of(call("dev_client_watch", {{"clientId", "c1"}, {"onFrame", 1}})),
            "dev_client_stream_busy");
  EXPECT_FALSE(watches->contains(1));
  pump_until([] { return true; });
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace varu::app
