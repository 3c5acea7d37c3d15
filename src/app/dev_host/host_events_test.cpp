/*
 * Runs the event subscription against a local HTTP server that plays the dev host. Most tests call
 * `subscribe_events` with a client whose slot is filled beforehand, then compare what comes out of
 * the channel, or the failure, with what the server was told to send. The last test calls
 * `forward_host_events` on its own thread instead, because it has to drop the receiver before the
 * reader begins. The server also records its requests, which shows the target and headers that
 * were sent.
 */
#include "app/dev_host/host_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

#include "core/http/factories.h"

namespace varu::app {
namespace {

namespace timeouts = varu::testing::timeouts;

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::HttpServer;
using testing::Reply;
using testing::TempDir;
using namespace std::chrono_literals;

// Goes into each handle built here and is expected back in the Authorization header.
const std::string kToken(64, 'e');

// A client whose slot already holds a host at `server`, so that no host is
// looked for or started.
std::shared_ptr<HostClient> client_at(const TempDir& dir, HttpServer& server) {
  varu::testing::answer_as_host(server, [] { return 1u; });
  // /bin/false exits at once, so even an attempted start would leave no host running.
  auto c = new_host_client(dir / "dev", HostLaunch{"/bin/false", {}});
  dev::HostInfo info{.url = server.url(), .token = kToken, .pid = 1, .protocol = 1};
  **c->slot().try_lock() = HostHandle{info, core::loopback_http_client()};
  return c;
}

// Collects events until a receive yields nothing, which happens when the channel closes or when
// one wait reaches its limit. The limit applies to each event afresh, not to the whole stream.
std::vector<dev::SseEvent> drain(HostEventReceiver& rx) {
  std::vector<dev::SseEvent> out;
  while (auto e = rx.recv(core::async::Until::timeout(timeouts::event()))) out.push_back(std::move(*e));
  return out;
}

TEST(HostEvents, EventsArriveInTheHostsOrderUntilTheStreamEnds) {
  TempDir dir;
  HttpServer server;
  // Chunks of 5 bytes cut through lines and field names, so the reader has to carry partial lines
  // over. The first event's JSON spans two data lines, which server-sent events join with a line
  // feed; the second uses CRLF and isn't JSON, so it arrives as a string; the third has no name
  // and becomes "message" with the number 7.
  server.route("/api/events", Reply{.body = ": subscribed\n\nevent: dev_log\ndata: {\"serverId\":\"a\",\n"
                                            "data: \"lines\":[]}\n\nevent: task\r\ndata: not json\r\n\r\n"
                                            "data: 7\n\n: ping\n\n",
                                    .content_type = "text/event-stream",
                                    .chunk_size = 5,
                                    .chunk_delay = 1ms,
                                    .chunked = true});
  auto c = client_at(dir, server);
  auto rx = subscribe_events(*c, "");
  ASSERT_TRUE(rx) << rx.error().to_string();
  const std::vector<dev::SseEvent> expected = {
      {"dev_log", ordered_json::parse(R"({"serverId":"a","lines":[]})")},
      {"task", "not json"},
      {"message", 7},
  };
  EXPECT_EQ(drain(*rx), expected);

  const auto requests = server.requests("/api/events");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The question mark stays even when the query is empty.
  EXPECT_EQ(requests[0].target, "/api/events?");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");

  auto filtered = subscribe_events(*c, "names=dev_log");
  ASSERT_TRUE(filtered);
  EXPECT_EQ(server.requests("/api/events").back().target, "/api/events?names=dev_log");
}

TEST(HostEvents, AStreamOfCommentsYieldsNothing) {
  TempDir dir;
  HttpServer server;
  // Blank lines, comments, `id` and `retry` complete no event, since an event needs a data line.
  server.route("/api/events", Reply{.body = ": subscribed\n\n\n\n: ping\n\nid: 3\nretry: 10\n\n",
                                    .content_type = "text/event-stream"});
  auto c = client_at(dir, server);
  auto rx = subscribe_events(*c, "");
  ASSERT_TRUE(rx);
  EXPECT_TRUE(drain(*rx).empty());
}

TEST(HostEvents, ARefusedOrMissingStreamIsAFailure) {
  TempDir dir;
  HttpServer server;
  server.route("/api/events", Reply{.status = 401, .body = R"({"error":"no"})"});
  auto c = client_at(dir, server);
  auto refused = subscribe_events(*c, "");
  ASSERT_FALSE(refused);
  const auto* area = refused.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_host_refused");
  EXPECT_EQ(area->detail, "401 Unauthorized");

  // Taken while the server still runs, for the check on the detail below.
  const std::string url = server.url();
  server.stop();
  auto gone = subscribe_events(*c, "");
  ASSERT_FALSE(gone);
  area = gone.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_host_unreachable");
  EXPECT_EQ(area->said.english, "The dev host doesn't answer.");
  ASSERT_TRUE(area->detail);
  EXPECT_FALSE(area->detail->starts_with(url)) << *area->detail;  // the transport's text alone
}

TEST(HostEvents, ADroppedReceiverStopsTheReaderAtTheNextEvent) {
  HttpServer server;
  // One event now, a second one, then the stream holds (for twice the
  // bound below): a reader that missed the drop would wait out the hold.
  std::string body = "data: 1\n\n";
  for (int i = 0; i < 200; ++i) body += "data: 2\n\n";
  auto release = std::make_shared<varu::testing::Event>();
  auto pieces = std::make_shared<std::atomic<int>>(0);
  // "data: 1\n\n" is exactly 9 bytes, so each chunk carries one whole event.
  Reply reply{.body = body, .content_type = "text/event-stream", .chunk_size = 9, .chunked = true};
  // The first chunk passes at once; each later one waits for the release or for the time limit.
  reply.before_each_chunk = [release, pieces] {
    return ++*pieces == 1 || release->wait(2 * varu::testing::timeouts::event());
  };
  server.route("/api/events", reply);
  // Signals on every way out, a failed assertion included. It is declared after the server and so
  // destroyed before it, which frees a waiting chunk before the server is torn down.
  struct Release {
    std::shared_ptr<varu::testing::Event> event;
    ~Release() { event->signal(); }
  } released_at_the_end{release};
  varu::testing::answer_as_host(server, [] { return 1u; });
  dev::HostInfo info{.url = server.url(), .token = kToken, .pid = 1, .protocol = 1};
  const HostHandle host{info, core::loopback_http_client()};
  core::HttpRequest request;
  request.url = server.url("/api/events?");

  auto [events, receiver] = core::async::bounded_channel<dev::SseEvent>(kHostEventBacklog);
  auto [started, seen] = core::async::watch_channel<std::optional<StreamStart>>(std::nullopt);
  { auto gone = std::move(receiver); }
  const auto begin = std::chrono::steady_clock::now();
  core::async::CancelToken cancel;
  // `cancel` never fires here, so it can't be what makes this call return.
  forward_host_events(host, request, started, std::move(events), cancel);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, varu::testing::timeouts::event());
  // The status is reported even though nobody receives the events. The outer optional tells
  // whether a report came, the inner result whether it is a status or a text.
  const std::optional<StreamStart> start = *seen.borrow();
  ASSERT_TRUE(start && start->has_value());
  EXPECT_EQ(**start, 200);
}

}  // namespace
}  // namespace varu::app
