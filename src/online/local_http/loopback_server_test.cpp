#include "online/local_http/loopback_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "tests/support/flood.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::online::local_http {
namespace {

using namespace std::chrono_literals;
using varu::testing::eventually;
namespace timeouts = varu::testing::timeouts;

constexpr std::string_view kToken = "tok-123";

// A raw client on loopback.
struct Client {
  base::UniqueFd fd;

  explicit Client(std::uint16_t port) : fd(varu::testing::connect_loopback(port)) { EXPECT_TRUE(fd); }
  explicit Client(base::UniqueFd connected) : fd(std::move(connected)) {}
  bool send(std::string_view bytes) const { return varu::testing::send_all(fd.get(), bytes); }
  // Everything until the server closes (bounded).
  std::string read_to_end(std::chrono::milliseconds bound = timeouts::event()) const {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "the server didn't close; got: " << out;
    return out;
  }
  // Reads until `needle` has come (bounded).
  std::string read_until(std::string_view needle, std::chrono::milliseconds bound = timeouts::event()) const {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True once the server has closed its side (bounded).
  bool closed_by_server(std::chrono::milliseconds bound = timeouts::event()) const { return read_to_end(bound).empty(); }
};

std::string info_request(std::string_view token = kToken) {
  return "GET /api/info HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(token) + "\r\n\r\n";
}

// A server with the gate and two routes, as the control endpoint has them.
struct Fixture {
  std::shared_ptr<LoopbackServer> server;
  std::atomic<int> info_calls{0};
  std::atomic<int> call_calls{0};

  explicit Fixture(LoopbackServer::Limits limits = {}) {
    limits.max_body = 1024;
    server = *LoopbackServer::bind(limits);
    server->set_head_check([](const RequestHead& head) -> std::optional<Answer> {
      if (const auto status = check_local_origin(head.header, kToken); status != 0) return status_answer(status);
      return std::nullopt;
    });
    server->http().Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
      ++info_calls;
      res.set_content("{}", "application/json");
    });
    server->http().Post(
        "/api/call", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
          ++call_calls;
          serve_call_route(req, res, read, 1024, [](std::string_view, const std::optional<core::json::Value>&) {
            return core::Result<nlohmann::ordered_json>(nlohmann::ordered_json("done"));
          });
        });
    server->start();
  }
  ~Fixture() { server->stop(); }
};

// Slow connections have threads of their own: a blocking job and an
// authorized call go through while many clients trickle their heads.
TEST(LoopbackServer, SlowClientsDelayNeitherTheBlockingPoolNorOtherCalls) {
  core::async::Runtime runtime({.workers = 1, .max_blocking = 4});
  core::async::Runtime::Enter enter(runtime);
  Fixture f;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<Client>(f.server->port()));
    EXPECT_TRUE(slow.back()->send("G"));
  }
  ASSERT_TRUE(eventually([&] { return f.server->open_connections() == 12; }));
  auto job = runtime.spawn_blocking([] { return 7; });
  auto joined = job.join(core::async::Until::timeout(3s));
  ASSERT_TRUE(joined) << "a blocking job waited behind slow connections";
  EXPECT_EQ(*joined, 7);
  Client fast(f.server->port());
  ASSERT_TRUE(fast.send(info_request()));
  EXPECT_NE(fast.read_until("{}", 3s).find("200 OK"), std::string::npos);
}

// Heads over their bounds, or too slow, are refused and the connection
// closes; a head at the bounds is served. Only the slow heads meet the short
// deadlines: the others, and the kept connection, have the usual ones, so
// that a loaded machine's pauses between reads and sends change nothing.
TEST(LoopbackServer, RequestHeadsAreBounded) {
  Fixture f;
  Fixture quick({.head_deadline = 300ms, .idle_deadline = 300ms});
  std::string many_lines, long_head;
  for (std::size_t i = 0; i < LoopbackServer::kMaxHeaderLines; ++i) many_lines += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 99; ++i) long_head += "X-" + std::to_string(i) + ": " + std::string(700, 'a') + "\r\n";
  const std::string auth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  struct Case {
    std::string name;
    Fixture& server;
    std::string request;
    std::string status;  // the status line's start; "" for none
  } cases[] = {
      {"request line past 8 KiB", f, "GET /" + std::string(9000, 'a'), "HTTP/1.1 414"},
      {"request line past 8 KiB, ended", f, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414"},
      {"101 header lines", f, "GET /api/info HTTP/1.1\r\n" + many_lines + "X-last: v\r\n" + auth + "\r\n",
       "HTTP/1.1 431"},
      {"a head past 64 KiB", f, "GET /api/info HTTP/1.1\r\n" + long_head + auth, "HTTP/1.1 431"},
      {"a head that never ends", quick, "GET /api/info HTTP/1.1\r\nX-a: b\r\n", "HTTP/1.1 408"},
      {"an idle connection", quick, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.server.server->port());
    client.send(c.request);  // the server may stop reading part-way
    const std::string got = client.read_to_end();
    EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 200);
    if (!c.status.empty()) {
      EXPECT_NE(got.find("Connection: close"), std::string::npos);
    }
  }
  EXPECT_EQ(f.info_calls, 0);
  EXPECT_EQ(quick.info_calls, 0);

  // At the bounds: 99 lines besides the token, kept alive for a second call.
  std::string at_bounds = "GET /api/info HTTP/1.1\r\n";
  for (int i = 0; i < 99; ++i) at_bounds += "X-" + std::to_string(i) + ": v\r\n";
  at_bounds += auth + "\r\n";
  Client client(f.server->port());
  ASSERT_TRUE(client.send(at_bounds));
  EXPECT_NE(client.read_until("{}").find("200 OK"), std::string::npos);
  ASSERT_TRUE(client.send(info_request()));
  EXPECT_NE(client.read_until("{}").find("200 OK"), std::string::npos);
  EXPECT_EQ(f.info_calls, 2);
}

// The gate answers from the head: a refused request's body is never read
// (nor taken as the next request), and a body over the limit isn't awaited.
TEST(LoopbackServer, RefusalsComeBeforeTheBodyAndClose) {
  Fixture f;
  const std::string smuggled = info_request();
  struct Case {
    std::string name;
    std::string head;
    std::string status;
  } cases[] = {
      {"no token", "POST /api/call HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n",
       "HTTP/1.1 401"},
      {"a web page's origin",
       "POST /api/call HTTP/1.1\r\nOrigin: http://evil.example\r\nAuthorization: Bearer tok-123\r\nContent-Length: " +
           std::to_string(smuggled.size()) + "\r\n\r\n",
       "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(f.server->port());
    ASSERT_TRUE(client.send(c.head + smuggled));
    const std::string got = client.read_to_end();
    EXPECT_TRUE(got.starts_with(c.status)) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
  }
  // Declared over the limit: refused at once, though the body never comes.
  Client big(f.server->port());
  ASSERT_TRUE(
      big.send("POST /api/call HTTP/1.1\r\nAuthorization: Bearer tok-123\r\nContent-Length: 536870912\r\n\r\n"));
  const std::string got = big.read_to_end();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
  EXPECT_EQ(f.info_calls, 0);
  EXPECT_EQ(f.call_calls, 0);

  // An authorized call is served, and its connection kept.
  Client ok(f.server->port());
  ASSERT_TRUE(ok.send("POST /api/call HTTP/1.1\r\nAuthorization: Bearer tok-123\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_NE(ok.read_until("\"done\"").find("200 OK"), std::string::npos);
  ASSERT_TRUE(ok.send(info_request()));
  EXPECT_NE(ok.read_until("{}").find("200 OK"), std::string::npos);
}

// A refused connection leaves the cap as its refusal goes out: clients that
// hold theirs open, a refused body still to come (drained on the side) or
// none, keep no seat from an authorized call.
TEST(LoopbackServer, RefusedConnectionsHoldNoSeat) {
  Fixture f({.connections = 2});
  const std::string heads[] = {
      "POST /api/call HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'),
      "GET /api/info HTTP/1.1\r\n\r\n",
  };
  std::vector<std::unique_ptr<Client>> refused;
  for (const auto& head : heads) {
    for (int i = 0; i < 2; ++i) {
      refused.push_back(std::make_unique<Client>(f.server->port()));
      ASSERT_TRUE(refused.back()->send(head));
      const std::string got = refused.back()->read_until("\r\n\r\n");
      EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
    }
  }
  EXPECT_EQ(f.server->open_connections(), 0u);
  Client real(f.server->port());
  ASSERT_TRUE(real.send(info_request()));
  const std::string answer = real.read_until("{}");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_EQ(f.info_calls, 1);
}

// The server's own call route answers the usual call as the library's route
// would, keeps the connection, reads pipelined calls and bodies in pieces,
// and leaves every other form of request on the path to the library.
TEST(LoopbackServer, TheOwnCallRouteAnswersAsTheLibrarysRoute) {
  Fixture f;
  std::atomic<int> own_calls{0};
  const CallHandler echo = [&](std::string_view method, const std::optional<core::json::Value>& params) {
    ++own_calls;
    nlohmann::ordered_json out{{"method", std::string(method)}, {"params", params ? params->describe() : "none"}};
    return core::Result<nlohmann::ordered_json>(std::move(out));
  };
  // A fresh server: the route is set before the start.
  f.server->stop();
  f.server = *LoopbackServer::bind({.max_body = 1024});
  f.server->set_head_check([](const RequestHead& head) -> std::optional<Answer> {
    if (const auto status = check_local_origin(head.header, kToken); status != 0) return status_answer(status);
    return std::nullopt;
  });
  f.server->set_call_route("/api/call", 64, echo);
  f.server->http().Post("/api/call", [&](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) {
    ++f.call_calls;
    serve_call_route(req, res, read, 64, echo);
  });
  f.server->start();
  auto call = [](std::string_view body, std::string_view extra = "", std::string_view version = "HTTP/1.1") {
    return "POST /api/call " + std::string(version) + "\r\nAuthorization: Bearer tok-123\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  const std::string body = R"({"method":"m","params":{"a":1}})";
  const std::string answer = R"({"ok":true,"result":{"method":"m","params":"map"}})";

  // Two calls in one write, then one in pieces, on one kept connection.
  Client client(f.server->port());
  ASSERT_TRUE(client.send(call(body) + call(body)));
  std::string got = client.read_until(answer + "HTTP/1.1 200 OK");
  if (got.find(answer, got.find(answer) + 1) == std::string::npos) got += client.read_until(answer);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Length: " + std::to_string(answer.size()) + "\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
  const std::string whole = call(body);
  ASSERT_TRUE(client.send(whole.substr(0, whole.size() - 10)));
  ASSERT_TRUE(client.send(whole.substr(whole.size() - 10)));
  EXPECT_NE(client.read_until(answer).find(answer), std::string::npos);
  // Not JSON: 400, and the connection stays.
  ASSERT_TRUE(client.send(call("{x")));
  EXPECT_TRUE(client.read_until("\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  ASSERT_TRUE(client.send(call(body, "Connection: close\r\n")));
  got = client.read_to_end();
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(answer)) << got;
  EXPECT_EQ(own_calls, 4);
  EXPECT_EQ(f.call_calls, 0);

  // Over the route's limit: 413, closed, the handler never called.
  Client big(f.server->port());
  ASSERT_TRUE(big.send(call(std::string(65, ' '))));
  got = big.read_to_end();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(own_calls, 4);

  // Other forms go to the library's route, with the same answer.
  Client old(f.server->port());
  ASSERT_TRUE(old.send(call(body, "", "HTTP/1.0")));
  EXPECT_TRUE(old.read_to_end().ends_with(answer));
  Client chunked(f.server->port());
  ASSERT_TRUE(chunked.send("POST /api/call HTTP/1.1\r\nAuthorization: Bearer tok-123\r\nTransfer-Encoding: chunked\r\n"
                           "Connection: close\r\n\r\n" + fmt::format("{:x}\r\n", body.size()) + body + "\r\n0\r\n\r\n"));
  EXPECT_TRUE(chunked.read_to_end().ends_with(answer));
  EXPECT_EQ(f.call_calls, 2);
}

// New connections that have sent nothing wait without threads, the first
// accepted closed when more come than wait. Past the cap the connection idle
// longest since it served a request makes room; with none idle, for a
// newcomer whose whole head came, the one that has been reading its head
// longest; only when every connection serves a request is a new one refused
// at once.
TEST(LoopbackServer, TheConnectionCapClosesTheOldestIdleThenTheSlowestHeadOrRefuses) {
  Fixture f({.connections = 3, .waiting = 3});
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(f.server->port()));
    ASSERT_TRUE(eventually([&] { return f.server->open_connections() == i + 1; }));
  }
  // New connections that haven't sent a byte: the first accepted makes room.
  EXPECT_EQ(f.server->idle_connections(), 0u);
  Client fourth(f.server->port());
  EXPECT_TRUE(idle[0]->closed_by_server());
  ASSERT_TRUE(fourth.send(info_request()));
  EXPECT_NE(fourth.read_until("{}").find("200 OK"), std::string::npos);
  // The other two stay and are served.
  for (std::size_t i : {1, 2}) {
    ASSERT_TRUE(idle[i]->send(info_request()));
    EXPECT_NE(idle[i]->read_until("{}").find("200 OK"), std::string::npos);
  }

  // Three connections in the middle of a head, one after the other: none is
  // idle, and the first to start its head (idle[2]) is closed for a newcomer
  // once the newcomer's head has come.
  ASSERT_TRUE(eventually([&] { return f.server->idle_connections() == 3; }));
  std::size_t waiting = 3;
  for (auto* c : {idle[2].get(), idle[1].get(), &fourth}) {
    ASSERT_TRUE(c->send("GET /api/info HTTP/1.1\r\nHost: x\r\n"));
    --waiting;
    ASSERT_TRUE(eventually([&] { return f.server->idle_connections() == waiting; }));
  }
  Client newcomer(f.server->port());
  ASSERT_TRUE(newcomer.send(info_request()));
  EXPECT_TRUE(idle[2]->closed_by_server());
  EXPECT_NE(newcomer.read_until("{}").find("200 OK"), std::string::npos);
  // The two later heads are still read and answered.
  ASSERT_TRUE(idle[1]->send("Authorization: Bearer tok-123\r\n\r\n"));
  EXPECT_NE(idle[1]->read_until("{}").find("200 OK"), std::string::npos);
  EXPECT_EQ(f.info_calls, 5);
}

// A new connection that hasn't sent its head yet isn't idle: a newcomer
// closes a later connection that has served a request and waits idle, and
// the new one is still read and answered.
TEST(LoopbackServer, ANewConnectionIsNeverClosedAsIdle) {
  Fixture f({.connections = 2});
  Client fresh(f.server->port());
  ASSERT_TRUE(eventually([&] { return f.server->open_connections() == 1; }));
  Client served(f.server->port());
  ASSERT_TRUE(served.send(info_request()));
  EXPECT_NE(served.read_until("{}").find("200 OK"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return f.server->idle_connections() == 1; }));
  Client newcomer(f.server->port());
  ASSERT_TRUE(eventually([&] { return f.server->open_connections() == 3; }));
  ASSERT_TRUE(fresh.send(info_request()));
  EXPECT_NE(fresh.read_until("{}").find("200 OK"), std::string::npos);
  ASSERT_TRUE(newcomer.send(info_request()));
  EXPECT_TRUE(served.closed_by_server());
  EXPECT_NE(newcomer.read_until("{}").find("200 OK"), std::string::npos);
  EXPECT_EQ(f.info_calls, 3);
}

// Every connection serving a request (a route that holds its answer): a new
// one is refused with 503, and the held ones are answered; the refusal at
// the door carries the owner's answer headers as the answers do.
TEST(LoopbackServer, TheCapRefusesANewcomerOnlyWhenEveryConnectionServes) {
  auto server = *LoopbackServer::bind({.connections = 2});
  server->set_answer_headers({{"Owner-Mark", "7"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  server->http().Get("/hold", [&, released](const httplib::Request&, httplib::Response& res) {
    ++holding;
    released.wait();
    res.set_content("held", "text/plain");
  });
  server->start();
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(server->port()));
    ASSERT_TRUE(held.back()->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return holding == 2; }));
  Client refused(server->port());
  const std::string got = refused.read_to_end();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503")) << got;
  EXPECT_NE(got.find("\r\nOwner-Mark: 7\r\n"), std::string::npos) << got;
  release.set_value();
  for (auto& c : held) {
    const std::string answer = c->read_until("held");
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nOwner-Mark: 7\r\n"), std::string::npos) << answer;
  }
  server->stop();
}

// 64 clients that keep their heads coming slowly (all the connections the
// server takes) can't keep an authorized call out: each real call closes
// the slow head that has waited longest and is answered.
TEST(LoopbackServer, RealCallsAreAnsweredBesideAFullHouseOfSlowHeads) {
  Fixture f;
  const std::size_t cap = LoopbackServer::Limits{}.connections;
  ASSERT_EQ(cap, 64u);
  std::vector<std::unique_ptr<Client>> slow;
  // One more slow head, once the server reads it and holds `open` connections.
  auto add_slow = [&](std::size_t open) {
    slow.push_back(std::make_unique<Client>(f.server->port()));
    ASSERT_TRUE(slow.back()->send("GET /api/info HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(eventually([&] { return f.server->open_connections() == open && f.server->idle_connections() == 0; }));
  };
  for (std::size_t i = 0; i < cap; ++i) add_slow(i + 1);
  ASSERT_EQ(f.server->open_connections(), cap);
  for (std::size_t call = 0; call < 3; ++call) {
    {
      Client real(f.server->port());
      ASSERT_TRUE(real.send(info_request()));
      const std::string answer = real.read_until("{}");
      EXPECT_NE(answer.find("200 OK"), std::string::npos) << "call " << call << ": " << answer;
      EXPECT_TRUE(slow[call]->closed_by_server()) << "call " << call << ": the slow head waiting longest makes room";
    }
    // The real client has gone too; a new slow head fills the house again.
    ASSERT_TRUE(eventually([&] { return f.server->open_connections() == cap - 1; }));
    add_slow(cap);
  }
  EXPECT_EQ(f.info_calls, 3);
  EXPECT_LE(f.server->open_connections(), cap);
}

// Slow heads past the cap that come back at once when closed, heads refused
// for want of a token whose clients hold the socket without reading, one
// thread opening connections as fast as it can, or one holding 2,000 that
// send nothing beside a real client slow to send its head, keep no
// authorized call out, and the server's CPU time over the flood stays small:
// each real call, made once the flood runs, is answered.
TEST(LoopbackServer, RealCallsAreAnsweredBesideFloodsOfConnections) {
  // The flood's connections, the server's, and room for the rest.
  constexpr std::size_t kFiles = 4096;
  if (!varu::testing::raise_file_limit(kFiles)) GTEST_SKIP() << "needs " << kFiles << " descriptors";
  using Kind = varu::testing::Flood::Kind;
  const std::size_t cap = LoopbackServer::Limits{}.connections;
  struct Case {
    std::string name;
    Kind kind;
    std::size_t clients;
    // Whether a real call sends its head only after the flood has turned
    // the waiting room over.
    bool late_head = false;
  } cases[] = {
      {"64 slow heads", Kind::SlowHeads, 64},
      {"128 slow heads", Kind::SlowHeads, 128},
      {"512 slow heads", Kind::SlowHeads, 512},
      {"one thread opening connections, holding 192", Kind::Opener, 192},
      {"64 held refused heads", Kind::RefusedHeads, 64},
      {"128 held refused heads", Kind::RefusedHeads, 128},
      {"512 held refused heads", Kind::RefusedHeads, 512},
      {"2,000 silent connections, the call's head after the waiting room turned over", Kind::Silent, 2000, true},
  };
  constexpr std::size_t kCalls = 8;
  constexpr std::size_t kMaxOpens = 200'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto cpu_before = varu::testing::cpu_time(CLOCK_PROCESS_CPUTIME_ID);
    varu::testing::Flood flood(f.server->port(), c.kind, c.clients, kMaxOpens);
    // Established: every client has connected, past the cap each slow head
    // has come back once on average, and every refused head has its refusal.
    const std::size_t established = c.kind == Kind::SlowHeads && c.clients > cap ? 2 * c.clients : c.clients;
    ASSERT_TRUE(eventually([&] {
      if (flood.opens() < established) return false;
      if (c.kind == Kind::SlowHeads) return f.server->open_connections() >= std::min(c.clients, cap);
      if (c.kind == Kind::RefusedHeads) return flood.answered() >= c.clients;
      return true;
    }));
    std::size_t answered = 0;
    for (std::size_t call = 0, before = 0; call < kCalls; ++call) {
      // Each further call once the flood has opened more since the last one
      // (at the cap, once the slow head it closed has come back).
      if (call > 0) {
        ASSERT_TRUE(eventually([&] { return flood.opens() > before; })) << "call " << call;
      }
      before = flood.opens();
      std::optional<Client> real;
      if (!c.late_head) {
        real.emplace(varu::testing::dial_loopback(f.server->port(), timeouts::event()));
        ASSERT_TRUE(real->fd) << "call " << call << ": no connection";
      }
      // A client slow to send its head: it sends it once the flood has
      // opened a whole waiting room's worth of connections after it, which
      // would have pushed it out of a waiting room that turns over. The
      // server's listener holds a silent connection back for about a second:
      // a head that came later than that would be a silent connection's, so
      // an attempt whose wait grew that long (the flood's connections come in
      // waves a second apart) is made again, within a bound.
      constexpr auto kWithinHold = 700ms;
      constexpr int kAttempts = 6;
      for (int attempt = 0; c.late_head && !real; ++attempt) {
        ASSERT_LT(attempt, kAttempts) << "call " << call
                                      << ": the flood never turned the waiting room over soon enough";
        const auto dialled = std::chrono::steady_clock::now();
        Client late(varu::testing::dial_loopback(f.server->port(), timeouts::event()));
        ASSERT_TRUE(late.fd) << "call " << call << ": no connection";
        const std::size_t at_connect = flood.opens();
        ASSERT_TRUE(eventually([&] { return flood.opens() >= at_connect + LoopbackServer::Limits{}.waiting; }))
            << "call " << call;
        if (std::chrono::steady_clock::now() - dialled < kWithinHold) real.emplace(std::move(late));
      }
      ASSERT_TRUE(real->send(info_request()));
      const std::string answer = real->read_until("{}");
      if (answer.find("200 OK") != std::string::npos && answer.ends_with("{}")) ++answered;
      else ADD_FAILURE() << "call " << call << " wasn't answered: " << answer;
    }
    const std::size_t opens = flood.opens();
    const auto flood_cpu = flood.stop();
    const auto server_cpu = varu::testing::cpu_time(CLOCK_PROCESS_CPUTIME_ID) - cpu_before - flood_cpu;
    EXPECT_EQ(answered, kCalls);
    EXPECT_EQ(f.info_calls, static_cast<int>(kCalls));
    EXPECT_LE(f.server->open_connections(), cap + LoopbackServer::Limits{}.waiting);
    // A few system calls for each connection the flood opens, besides the
    // calls and the slow heads the server keeps: a thread for each, or
    // evictions that chain, cost several times this.
    const auto bound = std::chrono::duration<double, std::micro>(50ms + 150us * opens) * timeouts::scale();
    EXPECT_LE(server_cpu, bound) << opens << " opens";
    const double per_open_us = std::chrono::duration<double, std::micro>(server_cpu).count() / static_cast<double>(opens);
    std::printf("%s: %zu of %zu calls answered, %zu opens, server CPU %.1f ms (%.1f us an open), the flood's %.1f ms\n",
                c.name.c_str(), answered, kCalls, opens, std::chrono::duration<double, std::milli>(server_cpu).count(),
                per_open_us, std::chrono::duration<double, std::milli>(flood_cpu).count());
  }
}

// A caller that shuts its sending side after its call is still there: the
// call isn't cancelled, the answer's start comes at once (how the watch
// learns a closed socket from a half-closed one) and the rest follows it,
// the same bytes as any answer. A caller that closes its socket cancels the
// call.
TEST(LoopbackServer, OnlyACallerThatHangsUpCancelsItsCall) {
  auto server = *LoopbackServer::bind();
  varu::testing::Event asked;
  // The n-th call answers at the n-th wake: its caller's cancel or the test.
  varu::testing::Event wake;
  std::atomic<std::size_t> calls{0};
  std::atomic<int> cancelled{0};
  server->set_call_route("/api/call", 1024,
                         WatchedCallHandler([&](std::string_view, const std::optional<core::json::Value>&,
                                                CallerWatch& caller) -> core::Result<nlohmann::ordered_json> {
                           const std::size_t n = ++calls;
                           const auto token = caller.token();
                           const auto on_cancel = token.on_cancel([&] { wake.signal(); });
                           asked.signal();
                           EXPECT_TRUE(wake.wait_count(n));
                           if (token.is_cancelled()) {
                             ++cancelled;
                             return core::fail(core::CoreError::cancelled());
                           }
                           return nlohmann::ordered_json("done");
                         }));
  server->start();
  const std::string call = "POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";

  {
    Client gone(server->port());
    ASSERT_TRUE(gone.send(call));
    ASSERT_TRUE(asked.wait_count(1));
  }
  EXPECT_TRUE(eventually([&] { return cancelled == 1; })) << "a caller that closed its socket cancels its call";

  Client half(server->port());
  ASSERT_TRUE(half.send(call));
  ASSERT_EQ(::shutdown(half.fd.get(), SHUT_WR), 0);
  ASSERT_TRUE(asked.wait_count(2));
  EXPECT_EQ(half.read_until("HTTP/1.1 "), "HTTP/1.1 ") << "the answer's start goes out once the caller's end came";
  wake.signal();
  const std::string rest = half.read_to_end();
  EXPECT_EQ(cancelled, 1);

  wake.signal();  // the next call answers at once
  Client whole(server->port());
  ASSERT_TRUE(whole.send(call));
  const std::string answer = whole.read_until(R"("result":"done"})");
  EXPECT_NE(answer.find(R"({"ok":true,"result":"done"})"), std::string::npos) << answer;
  EXPECT_EQ("HTTP/1.1 " + rest, answer);
  server->stop();
}

// A streamed answer (an event stream) goes on past its first piece while the
// server serves, and ends when it stops.
TEST(LoopbackServer, StreamedAnswersLastUntilTheServerStops) {
  auto server = *LoopbackServer::bind();
  std::atomic<int> pieces{0};
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  server->http().Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      // Three pieces, then the stream holds until the test has read them, so
      // it doesn't fill the socket meanwhile.
      if (pieces >= 3) released.wait();
      const std::string piece = "data: " + std::to_string(pieces++) + "\n\n";
      return sink.write(piece.data(), piece.size());
    });
  });
  server->start();
  Client c(server->port());
  ASSERT_TRUE(c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string got = c.read_until("data: 2\n");
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("data: 2\n"), std::string::npos) << got;
  release.set_value();
  server->stop();
  c.read_to_end();  // fails the test when the server doesn't close
}

}  // namespace
}  // namespace varu::online::local_http
