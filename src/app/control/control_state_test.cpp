#include "app/control/control_state.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatch_test_support.h"
#include "app/control/control_info.h"
#include "app/control/control_server.h"
#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "tests/support/flood.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/slow_heads.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

// One exchange on a new connection: sends `request` as it stands and reads
// until the server closes. The bound is past the server's 5 s read time-out,
// since an unfinished body is answered only when that time-out ends it.
// Empty when nothing connects.
std::string one_exchange(std::uint16_t port, const std::string& request) {
  const base::UniqueFd owned = varu::testing::connect_loopback(port);
  if (!owned) return {};
  const int fd = owned.get();
  varu::testing::send_all(fd, request);
  // The answer ends with the connection (the requests ask for a close).
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5) + varu::testing::timeouts::event();
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

Answer parse(const std::string& raw) {
  Answer a;
  if (raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
  const auto split = raw.find("\r\n\r\n");
  a.head = raw.substr(0, split);
  if (split != std::string::npos) a.body = raw.substr(split + 4);
  return a;
}


// A kept connection: requests written as they stand, answers read one at a
// time by their Content-Length.
class Connection {
 public:
  explicit Connection(std::uint16_t port)
      : fd_(varu::testing::connect_loopback(port)), connected_(static_cast<bool>(fd_)) {}
  bool connected() const { return connected_; }
  void send(const std::string& text) { varu::testing::send_all(fd_.get(), text); }
  // The next answer, or status 0 when none comes within 10 s.
  Answer next() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const auto split = buf_.find("\r\n\r\n");
      if (split != std::string::npos) {
        const std::string head = buf_.substr(0, split);
        std::size_t length = 0;
        std::smatch m;
        if (std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)"))) length = std::stoul(m[1]);
        if (buf_.size() >= split + 4 + length) {
          Answer a = parse(buf_.substr(0, split + 4 + length));
          buf_.erase(0, split + 4 + length);
          return a;
        }
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  std::string buf_;
};

std::string call_request(const std::string& token, const std::string& body) {
  return fmt::format("POST /api/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                     token, body.size(), body);
}

// The server alone, with a call function of the test's own.
struct Served {
  explicit Served(ControlCall call) {
    auto bound = ControlServer::bind();
    EXPECT_TRUE(bound);
    server = *bound;
    server->serve(std::make_shared<const ControlInfo>(ControlInfo{.url = "u", .token = token, .pid = 1, .version = "v",
                                                                  .started_at = "s"}),
                  std::move(call));
  }
  std::string token = std::string(64, 'a');
  std::shared_ptr<ControlServer> server;
};

// "meet" answers once two "meet" calls are in at once ("together": false
// when the bound passed first).
struct Meeting {
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
};

ControlCall echo_method() {
  auto meeting = std::make_shared<Meeting>();
  return [meeting](std::string_view method, const std::optional<core::json::Value>&) -> core::Result<nlohmann::ordered_json> {
    if (method == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (method == "meet") {
      std::unique_lock lock(meeting->mutex);
      ++meeting->inside;
      meeting->cv.notify_all();
      const bool together =
          meeting->cv.wait_for(lock, varu::testing::timeouts::event(), [&] { return meeting->inside >= 2; });
      return nlohmann::ordered_json{{"method", "meet"}, {"together", together}};
    }
    return nlohmann::ordered_json{{"method", std::string(method)}};
  };
}

// A local user without the token holds every connection the endpoint takes
// with slow heads and opens each one it closes again at once: real calls,
// 30 in a row, each once the heads it pushed out are back, are all answered.
TEST(ControlServerConnections, RealCallsAreAnsweredBesideSlowHeadsThatComeBack) {
  Served s(echo_method());
  varu::testing::SlowHeads heads(s.server->port(), 64);
  ASSERT_TRUE(varu::testing::eventually([&] { return heads.holding() == 64; }));
  const std::string body = R"({"method":"one"})";
  const std::string request = fmt::format(
      "POST /api/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      s.token, body.size(), body);
  const auto answers = varu::testing::paced_exchanges(s.server->port(), request, 30, heads, varu::testing::timeouts::event());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(parse(answers[i]).body, R"({"ok":true,"result":{"method":"one"}})") << "call " << i << ": " << answers[i];
  }
  EXPECT_GT(heads.reconnects(), 0u) << "the slow heads never had to come back";
}

// Local users without the token send whole heads and hold the refused
// connections without reading: real calls beside them are all answered.
TEST(ControlServerConnections, RealCallsAreAnsweredBesideHeldRefusedHeads) {
  constexpr std::size_t kFiles = 4096;
  if (!varu::testing::raise_file_limit(kFiles)) GTEST_SKIP() << "needs " << kFiles << " descriptors";
  const std::string body = R"({"method":"one"})";
  const std::string request = fmt::format(
      "POST /api/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      std::string(64, 'a'), body.size(), body);
  const auto answered = [](const std::string& got) {
    return parse(got).body == R"({"ok":true,"result":{"method":"one"}})";
  };
  for (const std::size_t clients : {64, 128, 512}) {
    SCOPED_TRACE(fmt::format("{} held refused heads", clients));
    Served s(echo_method());
    varu::testing::Flood flood(s.server->port(), varu::testing::Flood::Kind::RefusedHeads, clients, 200'000,
                               "POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(varu::testing::eventually([&] { return flood.answered() >= clients; }));
    constexpr std::size_t kCalls = 8;
    EXPECT_EQ(varu::testing::calls_beside(flood, s.server->port(), request, kCalls, answered,
                                          varu::testing::timeouts::event()),
              kCalls);
  }
}

TEST(ControlServerConnections, AKeptConnectionOutlivesTheStop) {
  Served s(echo_method());
  Connection kept(s.server->port());
  ASSERT_TRUE(kept.connected());
  kept.send(call_request(s.token, R"({"method":"one"})"));
  EXPECT_EQ(kept.next().body, R"({"ok":true,"result":{"method":"one"}})");
  s.server->stop_accepting();
  // The listener is gone: a new connection is refused.
  EXPECT_TRUE(varu::testing::eventually([&] { return !Connection(s.server->port()).connected(); }));
  // The connection accepted before is still served.
  kept.send(call_request(s.token, R"({"method":"two"})"));
  EXPECT_EQ(kept.next().body, R"({"ok":true,"result":{"method":"two"}})");
}

TEST(ControlServerConnections, CallsOnTwoConnectionsRunTogetherAndOneConnectionKeepsItsOrder) {
  Served s(echo_method());
  Connection a(s.server->port()), b(s.server->port());
  // Each call answers only once the other one is in too.
  a.send(call_request(s.token, R"({"method":"meet"})"));
  b.send(call_request(s.token, R"({"method":"meet"})"));
  EXPECT_EQ(a.next().body, R"({"ok":true,"result":{"method":"meet","together":true}})");
  EXPECT_EQ(b.next().body, R"({"ok":true,"result":{"method":"meet","together":true}})");

  // Two requests one after the other on one connection: answered in order.
  // (Requests sent before the previous answer came wait for the library's
  // keep-alive time-out: it looks for the next one on the socket only.)
  a.send(call_request(s.token, R"({"method":"slow"})"));
  EXPECT_EQ(a.next().body, R"({"ok":true,"result":{"method":"slow"}})");
  a.send(call_request(s.token, R"({"method":"fast"})"));
  EXPECT_EQ(a.next().body, R"({"ok":true,"result":{"method":"fast"}})");
}

TEST(ControlServerConnections, ARefusedBodyIsNeverTakenForARequest) {
  Served s(echo_method());
  Connection c(s.server->port());
  c.send("POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 27\r\n\r\nGET /api/info HTTP/1.1\r\n\r\n");
  const Answer refused = c.next();
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.head.find("Connection: close"), std::string::npos) << refused.head;
  // The connection closes after the refusal: the body is never answered as
  // a request of its own.
  EXPECT_EQ(c.next().status, 0);
  Connection d(s.server->port());
  d.send(call_request(s.token, R"({"method":"after"})"));
  EXPECT_EQ(d.next().body, R"({"ok":true,"result":{"method":"after"}})");
}

class ControlEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<ControlState>(app, dir.path());
    state->set_running(true);
    auto info = state->info();
    ASSERT_TRUE(info);
    port = static_cast<std::uint16_t>(std::stoi(info->url.substr(std::string_view("http://127.0.0.1:").size())));
    token = info->token;
  }

  Answer request(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                 const std::string& body = "", bool with_length = true) {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n", method, target, port);
    for (const auto& h : headers) text += h + "\r\n";
    if (with_length && (method == "POST" || !body.empty())) text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "\r\n" + body;
    return parse(one_exchange(port, text));
  }
  std::string bearer() const { return "Authorization: Bearer " + token; }

  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  std::shared_ptr<ControlState> state;
  std::uint16_t port = 0;
  std::string token;
};

TEST_F(ControlEndpoint, DiscoveryFile) {
  const auto path = dir.path() / "app.json";
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const auto text = core::read_whole_file(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\{
  "url": "http://127\.0\.0\.1:[0-9]+",
  "token": "[0-9a-f]{64}",
  "pid": [0-9]+,
  "version": "[^"]+",
  "startedAt": "[0-9T:.Z-]+"
\})"))) << *text;
  const auto info = read_control_info(*text);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(*info, *state->info());

  // Starting again changes nothing.
  state->set_running(true);
  EXPECT_EQ(*state->info(), *info);
  EXPECT_EQ(core::read_whole_file(path).value_or(""), *text);

  // Stopping removes the file and closes the port; starting again gives a
  // new port, token and start time.
  state->set_running(false);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(one_exchange(port, "GET /api/info HTTP/1.1\r\n\r\n"), "");
  state->set_running(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  state->set_running(true);
  const auto again = state->info();
  ASSERT_TRUE(again);
  EXPECT_NE(again->url, info->url);
  EXPECT_NE(again->token, info->token);
  EXPECT_NE(again->started_at, info->started_at);

  // A file another launcher wrote stays at the stop and at exit.
  ControlInfo other = *again;
  other.pid = static_cast<std::uint32_t>(::getpid()) + 1;
  ASSERT_TRUE(control_info_write(path, other));
  state->remove_info_at_exit();
  state->set_running(false);
  EXPECT_TRUE(std::filesystem::exists(path));
  // A damaged file or one with a repeated key is left too.
  for (const std::string bad : {"{", R"({"url":"u","pid":1,"pid":1,"version":"v","startedAt":"s"})"}) {
    ASSERT_TRUE(core::write_atomic(path, bad));
    control_info_remove(path);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

TEST_F(ControlEndpoint, GateAndRoutes) {
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    int status;
  };
  const std::string t = bearer();
  const std::vector<Case> cases{
      {"GET", "/api/info", {t}, 200},
      {"GET", "/api/info?x=1", {t}, 200},
      {"GET", "/api/info/", {t}, 404},
      {"POST", "/api/info", {t}, 404},
      {"HEAD", "/api/info", {t}, 404},
      {"GET", "/api/call", {t}, 404},
      {"GET", "/nowhere", {t}, 404},
      {"GET", "/api/info", {}, 401},
      {"GET", "/nowhere", {}, 401},
      {"GET", "/api/info", {"Authorization: bearer " + token}, 401},
      {"GET", "/api/info", {"Authorization: Basic " + token}, 401},
      {"GET", "/api/info", {t + "0"}, 401},
      {"GET", "/api/info", {t.substr(0, t.size() - 1)}, 401},
      {"GET", "/api/info", {"Authorization: Bearer   " + token + "  "}, 200},
      {"GET", "/api/info", {t, "Origin: http://localhost:1"}, 200},
      {"GET", "/api/info", {t, "Origin: http://127.0.0.1/"}, 200},
      {"GET", "/api/info", {t, "Origin: http://[::1]:9"}, 200},
      {"GET", "/api/info", {t, "Origin: http://evil.example"}, 403},
      {"GET", "/api/info", {t, "Origin: null"}, 403},
      {"GET", "/api/info", {t, "Origin: http://LOCALHOST"}, 403},
      {"GET", "/api/info", {t, "Origin: http://localhost.evil.example"}, 403},
      {"GET", "/api/info", {t, "Origin: http://user@localhost"}, 403},
      // The library drops a header without a value: an empty Origin counts
      // as none (browsers never send one; the gate alone refuses it).
      {"GET", "/api/info", {t, "Origin:"}, 200},
      {"GET", "/api/info", {"Origin:"}, 401},
  };
  for (const auto& c : cases) {
    const auto a = request(c.method, c.target, c.headers);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << (c.headers.empty() ? "" : c.headers.back());
    if (c.status != 200) {
      EXPECT_EQ(a.body, "") << c.target;
    }
    EXPECT_EQ(a.head.find("WWW-Authenticate: Bearer") != std::string::npos, c.status == 401) << a.head;
  }
  const auto info = request("GET", "/api/info", {t});
  const auto i = *state->info();
  EXPECT_EQ(info.body, fmt::format(R"({{"pid":{},"startedAt":"{}","url":"{}","version":"{}"}})", i.pid, i.started_at,
                                   i.url, i.version));
  EXPECT_EQ(info.body.find(token), std::string::npos);
  EXPECT_NE(info.head.find("Content-Type: application/json"), std::string::npos);
}

TEST_F(ControlEndpoint, CallBodies) {
  const std::string t = bearer();
  const std::string not_implemented = R"({"error":{"code":"not_implemented","message":"The launcher has no method \"\"."},"ok":false})";
  EXPECT_EQ(request("POST", "/api/call", {t}, "").status, 400);
  EXPECT_EQ(request("POST", "/api/call", {t}, "{").status, 400);
  // 65,536 bytes are read (and here aren't JSON); one more is refused.
  EXPECT_EQ(request("POST", "/api/call", {t}, std::string(65536, ' ')).status, 400);
  EXPECT_EQ(request("POST", "/api/call", {t}, std::string(65537, ' ')).status, 413);
  const auto chunked = [&](const std::string& chunks) {
    return request("POST", "/api/call", {t, "Transfer-Encoding: chunked"}, chunks, false);
  };
  EXPECT_EQ(chunked("10000\r\n" + std::string(65536, ' ') + "\r\n0\r\n\r\n").status, 400);
  EXPECT_EQ(chunked("10000\r\n" + std::string(65536, ' ') + "\r\n1\r\n \r\n").status, 413);
  EXPECT_EQ(chunked("5\r\n[]").status, 413);
  EXPECT_EQ(chunked("zz\r\n[]\r\n0\r\n\r\n").status, 413);

  const auto array = request("POST", "/api/call", {t}, "[1,2]");
  EXPECT_EQ(array.status, 200);
  EXPECT_EQ(array.body, not_implemented);
  const auto named = request("POST", "/api/call", {t}, R"({"method":"Client_Status","params":{"a":1}})");
  EXPECT_EQ(named.body, R"({"error":{"code":"not_implemented","message":"The launcher has no method \"Client_Status\"."},"ok":false})");
  EXPECT_EQ(request("POST", "/api/call", {t}, R"({"method":5})").body, not_implemented);
  // Refused requests never reach the method, whatever their body.
  // (the body announced and not sent: the server never reads it)
  EXPECT_EQ(parse(one_exchange(port, fmt::format("POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n"
                                             "Content-Length: 70000\r\n\r\n",
                                             port)))
                .status,
            401);
  EXPECT_EQ(request("POST", "/api/call", {t, "Origin: http://evil.example"}, "[]").status, 403);
}

class ControlThroughSettings : public testing::CommandFixture {};

// The settings command switches the endpoint: off removes `app.json` and
// closes the port, on again makes a new port, token and start time.
TEST_F(ControlThroughSettings, DevModeStartsAndStopsTheEndpoint) {
  ::unsetenv("VARU_DEV");
  control_endpoint_setup(app, dir.path(), false);
  auto state = app.state().get<ControlState>();
  EXPECT_FALSE(state->info());
  const auto path = dir.path() / "app.json";
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(call("settings_set", {{"patch", {{"devMode", true}}}}).ok);
  const auto first = state->info();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::filesystem::exists(path));
  const auto port = static_cast<std::uint16_t>(std::stoi(first->url.substr(first->url.rfind(':') + 1)));

  ASSERT_TRUE(call("settings_set", {{"patch", {{"devMode", false}}}}).ok);
  EXPECT_FALSE(state->info());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(Connection(port).connected());

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(call("settings_set", {{"patch", {{"devMode", true}}}}).ok);
  const auto second = state->info();
  ASSERT_TRUE(second);
  EXPECT_NE(second->url, first->url);
  EXPECT_NE(second->token, first->token);
  EXPECT_NE(second->started_at, first->started_at);
  ASSERT_TRUE(call("settings_set", {{"patch", {{"devMode", false}}}}).ok);
}

}  // namespace
}  // namespace varu::app
