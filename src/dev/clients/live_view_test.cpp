#include "dev/clients/live_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <thread>
#include <mutex>

#include "core/command_error.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Records what a view sends; can refuse frames like a closed page.
class RecordingChannel : public FrameChannel {
 public:
  bool accept = true;
  bool send_binary(std::string bytes) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(bytes));
    changed_.notify_all();
    return accept;
  }
  bool send_json(const ordered_json& message) override {
    std::lock_guard lock(mutex_);
    end_ = message;
    changed_.notify_all();
    return true;
  }
  // Waits for `n` frames (or the end); the pictures received so far.
  std::vector<std::string> await_frames(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return frames_.size() >= n || !end_.is_null(); });
    std::vector<std::string> pictures;
    for (const auto& f : frames_) pictures.push_back(f.substr(8));
    return pictures;
  }
  ordered_json await_end() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !end_.is_null(); });
    return end_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
  ordered_json end_;
};

std::string part(std::string_view boundary, std::string_view picture) {
  return fmt::format("--{}\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n\r\n{}\r\n", boundary, picture.size(),
                     picture);
}

class LiveViewTest : public ::testing::Test {
 protected:
  // A client record of the host's list with its folder below the test's.
  ordered_json client(std::string id, std::optional<std::string> connection, ordered_json pid = 4242) {
    const auto dir = tmp_ / id;
    std::filesystem::create_directories(dir);
    if (connection) tmp_.write(id + "/config/steward/client-mcp.json", *connection);
    return {{"id", id}, {"name", "Bot " + id}, {"dir", dir.string()}, {"pid", pid}};
  }
  std::string connection(std::string_view path = "/mcp") const {
    return ordered_json{{"url", server_.url(path)}, {"token", "s3cret"}, {"pid", 4242}}.dump();
  }
  core::Result<std::uint64_t> watch(const ordered_json& clients, std::string id, LiveViewRequest request = {}) {
    request.client_id = std::move(id);
    request.view = "main";
    return start_live_view(clients, request, watches_, channel_, core::loopback_http_client());
  }

  testing::TempDir tmp_;
  testing::HttpServer server_;
  std::shared_ptr<ClientWatches> watches_ = std::make_shared<ClientWatches>();
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
};

TEST_F(LiveViewTest, FramesAreRelayedOneAckAtATimeAndTheViewEnds) {
  testing::Reply stream;
  stream.content_type = R"(multipart/x-mixed-replace; BOUNDARY = "fr")";
  stream.body = part("fr", "one") + part("fr", "two") + "--fr--\r\n";
  stream.chunk_size = part("fr", "one").size();
  stream.chunk_delay = 100ms;
  server_.route("/stream", stream);
  const ordered_json clients = {client("a", connection())};

  auto id = watch(clients, "a");
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, 1u);
  EXPECT_TRUE(watches_->contains(1));
  EXPECT_EQ(channel_->await_frames(1), std::vector<std::string>{"one"});
  // Without an ack the second frame waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(channel_->await_frames(1).size(), 1u);
  const ordered_json end = channel_->await_end();
  EXPECT_EQ(end, (ordered_json{{"ended", "closed"}, {"message", nullptr}}));
  ASSERT_EQ(server_.count("/stream"), 1u);
  const auto req = server_.requests("/stream")[0];
  EXPECT_EQ(req.target, "/stream?fps=10&width=640&quality=70");
  EXPECT_EQ(req.header("Authorization"), "Bearer s3cret");
  for (int i = 0; i < 100 && watches_->contains(1); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(watches_->contains(1));
}

TEST_F(LiveViewTest, AcksLetTheNextFrameGoAndIdsGrowAcrossClients) {
  testing::Reply stream;  // no boundary parameter: the default one
  stream.content_type = "multipart/x-mixed-replace";
  stream.body = part("steward-frame", "f1") + part("steward-frame", "f2") + part("steward-frame", "f3") +
                "--steward-frame--\r\n";
  stream.chunk_size = part("steward-frame", "f1").size();
  stream.chunk_delay = 150ms;
  server_.route("/stream", stream);
  const ordered_json clients = {client("a", connection()), client("b", connection("/other"))};

  auto first = watch(clients, "b", {.fps = 0, .width = 4000, .quality = 99});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(channel_->await_frames(1), std::vector<std::string>{"f1"});
  ack_live_view(*watches_, *first);
  EXPECT_EQ(channel_->await_frames(2), (std::vector<std::string>{"f1", "f2"}));
  ack_live_view(*watches_, *first);
  EXPECT_EQ(channel_->await_frames(3), (std::vector<std::string>{"f1", "f2", "f3"}));
  EXPECT_EQ(channel_->await_end()["ended"], "closed");
  EXPECT_EQ(server_.requests("/stream")[0].target, "/stream?fps=1&width=1920&quality=95");

  auto second = watch(clients, "a");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);
  ack_live_view(*watches_, 99);  // a watch that is gone: nothing
}

TEST_F(LiveViewTest, BadFramesAndClosedPagesEndTheView) {
  testing::Reply bad;
  bad.content_type = "multipart/x-mixed-replace; boundary=b";
  bad.body = "--b\r\nContent-Length: 99999999\r\n\r\n";
  server_.route("/stream", bad);
  const ordered_json clients = {client("a", connection())};
  ASSERT_TRUE(watch(clients, "a"));
  const ordered_json end = channel_->await_end();
  EXPECT_EQ(end["ended"], "error");
  EXPECT_NE(end["message"].get<std::string>().find("a frame of 99999999 bytes"), std::string::npos) << end.dump();

  auto gone = std::make_shared<RecordingChannel>();
  gone->accept = false;
  channel_ = gone;
  testing::Reply slow;
  slow.content_type = "multipart/x-mixed-replace; boundary=b";
  slow.body = part("b", "x") + std::string(4096, '\n') + part("b", "y") + "--b--";
  slow.chunk_size = 64;
  slow.chunk_delay = 5ms;
  server_.route("/stream", slow);
  ASSERT_TRUE(watch(clients, "a"));
  EXPECT_EQ(gone->await_end()["ended"], "abandoned");
}

TEST_F(LiveViewTest, RefusalsRegisterNothing) {
  server_.route("/stream", {testing::Reply{.status = 401}, testing::Reply{.status = 403},
                            testing::Reply{.status = 404}, testing::Reply{.status = 503},
                            testing::Reply{.status = 500}});
  const ordered_json clients = {
      client("ok", connection()),
      client("nopid", connection(), nullptr),
      client("neg", connection(), -1),
      {{"id", "nodir"}, {"pid", 1}},
      client("nofile", std::nullopt),
      client("stopped", R"({"url":"http://127.0.0.1:1/","token":"t","state":"stopped"})"),
      client("notoken", R"({"url":"http://127.0.0.1:1/","token":""})"),
      client("strpid", R"({"url":"http://127.0.0.1:1/","token":"t","pid":"12"})"),
      client("badurl", R"({"url":"nope","token":"t"})"),
  };
  struct Case {
    std::string id;
    std::string code;  // the error's code
    std::string says;  // a piece of its user message
  };
  const Case cases[] = {
      {"ok", "dev_client_stream_token", "Steward refused the launcher's token for the live view."},
      {"ok", "dev_client_stream_token", "Steward refused"},
      {"ok", "dev_client_stream_unsupported", "This client's Steward has no live view: it needs a newer Steward."},
      {"ok", "dev_client_stream_busy", "This client already sends 4 live views: close one and try again."},
      {"ok", "network", "500"},
      {"missing", "dev_unknown_client", "There's no test client \"missing\"."},
      {"nopid", "dev_client_stopped", "Bot nopid isn't running any more."},
      {"neg", "dev_client_stopped", "Bot neg isn't running any more."},
      {"nodir", "dev_client_stopped", "nodir isn't running any more."},
      {"nofile", "dev_client_not_ready", "Bot nofile is still starting: its Steward isn't up yet."},
      {"stopped", "dev_client_stopped", "Bot stopped isn't running any more."},
      {"notoken", "dev_client_not_ready", "Bot notoken is still starting"},
      {"strpid", "json", "client-mcp.json"},
      {"badurl", "invalid_data", "url nope: "},
  };
  for (const Case& c : cases) {
    auto r = watch(clients, c.id);
    ASSERT_FALSE(r) << c.id;
    const std::string code = core::error_code(r.error());
    EXPECT_EQ(code, c.code) << c.id << ": " << r.error().to_string();
    const std::string said = core::error_user_message(r.error()) + " | " + r.error().to_string();
    EXPECT_NE(said.find(c.says), std::string::npos) << c.id << ": " << said;
  }
  auto not_a_list = start_live_view(ordered_json::object(), {.client_id = "ok"}, watches_, channel_);
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(core::error_code(not_a_list.error()), "dev_unknown_client");
  EXPECT_FALSE(watches_->contains(1));
  EXPECT_EQ(watches_->next_id(), 1u);
}

TEST(LiveViewBoundary, FromTheContentTypeElseTheDefault) {
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace; boundary=\"Zz\""), "Zz");
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace;\tboundary=t"), "t");
  EXPECT_EQ(live_view_boundary(std::nullopt), "steward-frame");
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace"), "steward-frame");
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace; boundary=\xc3\xa9"), "steward-frame");
}

}  // namespace
}  // namespace varu::dev
