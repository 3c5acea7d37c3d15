#include "dev/host/event_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/spawn.h"
#include "dev/host/host_server.h"
#include "dev/host/server_list.h"
#include "dev/host/shutdown_delay.h"
#include "dev/mcp/sse.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/curl_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;
namespace async = core::async;
using Clock = async::Clock;

SharedHostEvent ev(std::string name, std::string data, std::optional<std::string> key = std::nullopt) {
  return std::make_shared<const HostEvent>(HostEvent{std::move(name), std::move(data), std::move(key)});
}

// ---- the query and the filters ----

TEST(EventStream, QueryFilters) {
  struct Case {
    const char* query;
    EventFilter filter;
  };
  const Case cases[] = {
      {"", {}},
      {"names=", {}},
      {"names=,,", {}},
      {"names", {}},
      {"server=", {}},
      {"server=a&server=", {{}, "a"}},
      {"server=a&server=b", {{}, "b"}},
      {"server=a+b%20c%zz", {{}, "a b c%zz"}},
      {"names=a,,b,&x=1&&", {{"a", "b"}, {}}},
      {"names=dev_log&names=dev_test", {{"dev_test"}, {}}},
      {"names=dev_log&names=", {}},
      {"na%6Des=dev_log%2Cdev_test&server=s%3D1", {{"dev_log", "dev_test"}, "s=1"}},
      {"names=a=b", {{"a=b"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_event_query(c.query), c.filter) << c.query;
  EXPECT_EQ(target_query("/api/events"), "");
  EXPECT_EQ(target_query("/api/events?names=x#frag"), "names=x");
}

TEST(EventStream, AServerFilterLetsKeylessEventsThrough) {
  const EventFilter only_a{{}, "a"};
  struct Case {
    HostEvent event;
    bool passes;
  };
  const Case cases[] = {
      {{"dev_log", "{}", "a"}, true},
      {{"dev_log", "{}", "b"}, false},
      {{"dev_server_state", "{}", ""}, false},  // an empty key is a key
      {{"dev_servers_changed", "[]", std::nullopt}, true},
      {{"dev_clients_changed", "[]", std::nullopt}, true},
      {{"dev_mcp_call", "{}", std::nullopt}, true},
      {{"task", "{}", std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(event_passes(only_a, c.event), c.passes) << c.event.name;
  const EventFilter names{{"dev_log", "task"}, {}};
  EXPECT_TRUE(event_passes(names, {"task", "", std::nullopt}));
  EXPECT_FALSE(event_passes(names, {"dev_lo", "", std::nullopt}));
  EXPECT_FALSE(event_passes(names, {"Task", "", std::nullopt}));
}

// ---- the body, read chunk by chunk ----

TEST(EventStream, GreetingKeepAliveAndFilteredEvents) {
  HostEventSender channel(kHostEventCapacity);
  async::CancelToken shutdown;
  EventSubscription sub(channel.subscribe(), parse_event_query("names=nothing"), shutdown, 60ms);
  const auto start = Clock::now();
  EXPECT_EQ(sub.next_event_chunk(), ": subscribed\n\n");
  {
    // The greeting doesn't wait for the first keep-alive.
    EventSubscription later(channel.subscribe(), parse_event_query("names=nothing"), shutdown, std::chrono::hours(1));
    const auto asked = Clock::now();
    EXPECT_EQ(later.next_event_chunk(), ": subscribed\n\n");
    EXPECT_LT(Clock::now() - asked, varu::testing::timeouts::event());
  }
  channel.send(ev("dev_log", "{}", "s"));  // filtered out: no chunk
  EXPECT_EQ(sub.next_event_chunk(), ": ping\n\n");
  EXPECT_GE(Clock::now() - start, 60ms) << "the first keep-alive comes one period after the subscription";
  EXPECT_EQ(sub.next_event_chunk(), ": ping\n\n");
  EXPECT_GE(Clock::now() - start, 120ms);
  channel.close();
  EXPECT_EQ(sub.next_event_chunk(), std::nullopt) << "a closed channel ends the body";
  EXPECT_EQ(sub.next_event_chunk(), std::nullopt);
}

// The end lets out what was sent before it (a shut-down's last events),
// filtered as ever, and nothing sent once the stream has seen it.
TEST(EventStream, AnEndLetsOutTheEventsSentBeforeIt) {
  HostEventSender channel(kHostEventCapacity);
  async::CancelToken end;
  EventSubscription sub(channel.subscribe(), parse_event_query("names=dev_share"), end, std::chrono::hours(1));
  EXPECT_EQ(sub.next_event_chunk(), ": subscribed\n\n");
  channel.send(ev("dev_share", R"({"state":"off","workspace":"a"})"));
  channel.send(ev("dev_log", "{}", "s"));
  channel.send(ev("dev_share", R"({"state":"off","workspace":"b"})"));
  end.cancel();
  EXPECT_EQ(sub.next_event_chunk(), "event: dev_share\ndata: {\"state\":\"off\",\"workspace\":\"a\"}\n\n");
  channel.send(ev("dev_share", R"({"state":"connecting"})"));
  EXPECT_EQ(sub.next_event_chunk(), "event: dev_share\ndata: {\"state\":\"off\",\"workspace\":\"b\"}\n\n");
  EXPECT_EQ(sub.next_event_chunk(), std::nullopt);
  EXPECT_EQ(sub.next_event_chunk(), std::nullopt);
}

// ---- over HTTP, read by curl ----

// Waits until `channel` has `n` subscribed streams.
bool wait_subscribers(const HostEventSender& channel, std::size_t n) {
  return varu::testing::eventually([&] { return channel.receiver_count() == n; });
}

// The dev host's own HTTP server over a fresh dev home: its /api/events
// behind the host's token.
struct HostApi {
  testing::TempDir dir;
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::unique_ptr<HostServer> server;
  HostEventSender& channel = state->events;
  async::CancelToken& shutdown = state->shutdown;

  HostApi() {
    auto manager = DevManager::open(dir / "dev", with_workspaces({}));
    EXPECT_TRUE(manager);
    state->manager = std::move(*manager);
    auto bound = HostServer::bind();
    EXPECT_TRUE(bound);
    server = std::move(*bound);
    state->info.url = "http://127.0.0.1:" + std::to_string(server->port());
    state->info.token = std::string(64, 'a');
    state->server_list = create_server_list_state(dir / "dev", state->info.url);
    server->serve(state);
  }
  ~HostApi() {
    shutdown.cancel();
    server->stop();
  }
  std::string url(const std::string& query) const {
    return state->info.url + "/api/events" + (query.empty() ? "" : "?" + query);
  }
  std::vector<std::string> auth() const { return {"-H", "Authorization: Bearer " + state->info.token}; }
  bool wait_subscribers(std::size_t n) const { return dev::wait_subscribers(channel, n); }
};

// A bare loopback server whose /api/events is the event stream of
// `channel`, and whose `after_subscribe` runs in the request before its body
// starts: what a stream gets when events pass before it reads any.
struct StreamServer {
  HostEventSender channel{kHostEventCapacity};
  async::CancelToken shutdown;
  OpenStreams open;
  std::function<void()> after_subscribe;
  httplib::Server server;
  int port = 0;
  std::thread thread;

  StreamServer() {
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
      event_stream_response(channel, shutdown, open, target_query(req.target), res);
      if (after_subscribe) after_subscribe();
    });
    port = server.bind_to_any_port("127.0.0.1");
    // Bound means listening: a connection made before the accept loop runs waits for it.
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~StreamServer() {
    shutdown.cancel();
    server.stop();
    thread.join();
  }
  std::string url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/events" + (query.empty() ? "" : "?" + query);
  }
  std::vector<std::string> auth() const { return {}; }
  bool wait_subscribers(std::size_t n) const { return dev::wait_subscribers(channel, n); }
};

// `curl -N` reading one stream, its body gathered as it comes.
class Curl {
 public:
  explicit Curl(const std::string& url, std::vector<std::string> args = {}) {
    auto pipe = base::make_pipe();
    EXPECT_TRUE(pipe.has_value());
    std::vector<std::string> argv{"curl", "-sSN", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(url);
    auto pid = core::spawn_process({.argv = std::move(argv),
                                    .search_path = true,
                                    .env = core::environment_without({}),
                                    .stdout_fd = pipe->write.get()});
    read_fd_ = std::move(pipe->read);
    EXPECT_TRUE(pid.has_value());
    pid_ = pid.value_or(-1);
  }
  ~Curl() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Reads until the body holds `text` or `within` passes.
  bool read_until(const std::string& text, std::chrono::milliseconds within = varu::testing::timeouts::process()) {
    const auto until = Clock::now() + within;
    while (body_.find(text) == std::string::npos) {
      if (!read_some(until)) return false;
    }
    return true;
  }
  // Reads to the end of the body and reaps curl: its exit status, or -1
  // when it didn't end within `within`.
  int finish(std::chrono::milliseconds within = varu::testing::timeouts::process()) {
    const auto until = Clock::now() + within;
    while (read_some(until)) {
    }
    if (!eof_) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    ended_at_ = Clock::now();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ends curl as a client that goes away.
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& body() const { return body_; }
  Clock::time_point eof_at() const { return eof_at_; }

 private:
  bool read_some(Clock::time_point until) {
    if (eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{read_fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(read_fd_.get(), buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      eof_at_ = Clock::now();
      return false;
    }
    body_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  base::UniqueFd read_fd_;
  std::string body_;
  bool eof_ = false;
  Clock::time_point eof_at_, ended_at_;
};

std::string frame(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

// The same events through each query of the host's route: what each stream
// gets before the host shuts down.
TEST(EventStream, OverHttpEachQueryGetsItsEvents) {
  const std::vector<SharedHostEvent> events = {
      ev("dev_log", R"({"serverId":"a"})", "a"),
      ev("dev_log", R"({"serverId":"b"})", "b"),
      ev("dev_server_state", R"({"serverId":""})", ""),
      ev("dev_servers_changed", "[]"),
      ev("dev_clients_changed", "[]"),
      ev("dev_mcp_call", R"({"tool":"x"})"),
      ev("task", R"({"id":"t"})"),
      ev("dev_test", R"({"id":"r"})"),
      ev("dev_share", ""),  // a payload that couldn't be written
  };
  struct Case {
    const char* query;
    std::vector<std::size_t> kept;  // indexes into `events`
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"names=", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"names=,,", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"server=", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"server=a", {0, 3, 4, 5, 6, 7, 8}},
      {"names=dev_log&names=dev_test", {7}},
      {"names=dev_log,dev_servers_changed&server=b", {1, 3}},
      {"names=nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HostApi host;
    Curl curl(host.url(c.query), host.auth());
    ASSERT_TRUE(curl.read_until(": subscribed\n\n"));
    ASSERT_TRUE(host.wait_subscribers(1));
    for (const auto& e : events) host.channel.send(e);
    // The last event is keyless and has a name of its own: once a stream
    // that keeps it has it, the rest came before.
    if (!c.kept.empty()) {
      ASSERT_TRUE(curl.read_until(frame(events[c.kept.back()]->name, events[c.kept.back()]->data)));
    }
    host.shutdown.cancel();
    EXPECT_EQ(curl.finish(), 0);
    std::string expected = ": subscribed\n\n";
    for (std::size_t i : c.kept) expected += frame(events[i]->name, events[i]->data);
    EXPECT_EQ(curl.body(), expected);
  }
}

// A payload larger than one write goes out in pieces and arrives whole,
// between the events around it.
TEST(EventStream, OverHttpALargePayloadArrivesWhole) {
  StreamServer host;
  Curl curl(host.url(""));
  ASSERT_TRUE(curl.read_until(": subscribed\n\n"));
  ASSERT_TRUE(host.wait_subscribers(1));
  std::string large = "[";
  for (int i = 0; i < 40000; ++i) large += "\"line " + std::to_string(i) + "\",";
  large.back() = ']';
  host.channel.send(ev("dev_log", "1", "s"));
  host.channel.send(ev("dev_action", large));
  host.channel.send(ev("dev_log", "2", "s"));
  ASSERT_TRUE(curl.read_until(frame("dev_log", "2")));
  host.shutdown.cancel();
  EXPECT_EQ(curl.finish(), 0);
  EXPECT_EQ(curl.body(), ": subscribed\n\n" + frame("dev_log", "1") + frame("dev_action", large) + frame("dev_log", "2"));
}

// 5000 events pass before the stream reads any: it hears of the 904 the
// channel couldn't keep, then gets the 4096 it held, in order.
TEST(EventStream, OverHttpASlowStreamIsToldHowManyItLost) {
  StreamServer host;
  host.after_subscribe = [&] {
    for (int i = 0; i < 5000; ++i) host.channel.send(ev("dev_log", std::to_string(i), "s"));
  };
  Curl curl(host.url(""));
  ASSERT_TRUE(curl.read_until(frame("dev_log", "4999")));
  host.shutdown.cancel();
  EXPECT_EQ(curl.finish(), 0);
  std::string expected = ": subscribed\n\n" + frame("lagged", "904");
  for (int i = 904; i < 5000; ++i) expected += frame("dev_log", std::to_string(i));
  EXPECT_EQ(curl.body(), expected);
  // The application's reader sees the notice, then the held events.
  SseBuffer buffer;
  const auto read = read_sse_event(buffer, curl.body());
  ASSERT_EQ(read.size(), 4097u);
  EXPECT_EQ(read.front(), (SseEvent{"lagged", 904}));
  EXPECT_EQ(read[1], (SseEvent{"dev_log", 904}));
  EXPECT_EQ(read.back(), (SseEvent{"dev_log", 4999}));
}

// An ended stream counts as open until it has written what it let out, so
// the host's shut-down can wait for it: here an event larger than the
// socket's and the pipe's buffers, held until curl's output is read.
TEST(EventStream, AStreamCountsAsOpenUntilItsLastEventIsWritten) {
  StreamServer host;
  EXPECT_TRUE(host.open.wait_none(async::Until::timeout(0ms)));
  Curl curl(host.url(""));
  ASSERT_TRUE(curl.read_until(": subscribed\n\n"));
  ASSERT_TRUE(host.wait_subscribers(1));
  const std::string large(32 << 20, 'x');
  host.channel.send(ev("dev_action", large));
  host.shutdown.cancel();
  EXPECT_FALSE(host.open.wait_none(async::Until::timeout(0ms))) << "ended before its event was out";
  EXPECT_EQ(curl.finish(), 0);
  EXPECT_EQ(curl.body(), ": subscribed\n\n" + frame("dev_action", large));
  EXPECT_TRUE(host.open.wait_none(async::Until::timeout(varu::testing::timeouts::process())));
}

// `dev_host_shutdown` answers, then every open stream ends once the delay
// has passed, without a final event.
TEST(EventStream, OverHttpStreamsEndOnceTheShutdownDelayPassed) {
  HostApi host;
  auto with_head = host.auth();
  with_head.push_back("--include");
  Curl one(host.url(""), host.auth()), two(host.url("names=dev_log"), with_head);
  ASSERT_TRUE(one.read_until(": subscribed\n\n"));
  ASSERT_TRUE(two.read_until(": subscribed\n\n"));
  ASSERT_TRUE(host.wait_subscribers(2));
  const auto asked = Clock::now();
  auto args = host.auth();
  args.insert(args.end(), {"--data-binary", R"({"method":"dev_host_shutdown","params":{"stopServers":false}})"});
  const auto answer = testing::curl(host.dir.path(), args, host.state->info.url + "/api/call");
  EXPECT_EQ(answer.body, R"({"ok":true,"result":null})");
  EXPECT_EQ(one.finish(), 0);
  EXPECT_EQ(two.finish(), 0);
  for (const Curl* c : {&one, &two}) {
    EXPECT_GE(c->eof_at() - asked, kShutdownDelay) << "not before the delay";
  }
  EXPECT_EQ(one.body(), ": subscribed\n\n");
  // The second curl shows the head too.
  const std::string& head = two.body();
  EXPECT_TRUE(head.ends_with("\r\n\r\n: subscribed\n\n")) << head;
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_TRUE(host.wait_subscribers(0)) << "the ended bodies let their subscriptions go";
}

// A client that goes away loses its subscription at the next write.
TEST(EventStream, OverHttpAClientThatGoesAwayIsForgotten) {
  HostApi host;
  Curl curl(host.url(""), host.auth());
  ASSERT_TRUE(curl.read_until(": subscribed\n\n"));
  ASSERT_TRUE(host.wait_subscribers(1));
  curl.kill_now();
  // Each check writes an event, the write that finds the client gone.
  EXPECT_TRUE(varu::testing::eventually([&] {
    host.channel.send(ev("dev_log", "{}", "s"));
    return host.channel.receiver_count() == 0;
  }));
}

}  // namespace
}  // namespace varu::dev
