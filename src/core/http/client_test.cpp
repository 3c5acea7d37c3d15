/*
 * Drives the HTTP client and its sessions against servers run inside the test process, and checks
 * both what the caller gets back and what the server recorded. Requests start as a plain GET and
 * are changed field by field; most tests use a scripted server, while those about reused
 * connections count sockets accepted by a small keep-alive server defined here. Several tests
 * depend on state that lives longer than a request: handles kept per thread, connections kept per
 * client, and the process environment. They therefore run on a thread of their own, warm the
 * thread up first, or undo the change before checking.
 */
#include "core/http/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "base/check.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "core/http/json.h"
#include "core/http/session.h"
#include "core/ignore.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::core {
namespace {

using testing::HttpServer;
using testing::Reply;

HttpClient client() {
  // An `EXPECT` is used because an `ASSERT` returns without a value, which a function with a
  // result can't do.
  auto c = http_client_or_error();
  EXPECT_TRUE(c.has_value());
  return *c;
}

HttpRequest get(std::string url) {
  // Method GET, no headers, no body and no time-out come from the defaults of `HttpRequest`; tests
  // change the fields they are about.
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// A loopback port with nothing listening on it.
std::string closed_url() {
  // The server runs just long enough to own a port. The URL is taken before `stop`, and a
  // connection made to it afterwards is refused.
  HttpServer s;
  std::string url = s.url("/gone");
  s.stop();
  return url;
}

TEST(SharedClient, SendsUserAgentAndPassesSuccess) {
  HttpServer server;
  server.route("/ok", Reply{.body = "hello"});
  auto r = send_checked(client(), get(server.url("/ok")));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // The server's own record shows what was really sent; the answer alone would look the same
  // without the header.
  auto seen = server.requests("/ok");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), user_agent());
  EXPECT_TRUE(user_agent().starts_with("varu-launcher/0.3.0 (+https://"));
  // Building a second client in the same process works too.
  EXPECT_TRUE(http_client_or_error().has_value());
}

TEST(SharedClient, StatusErrorsNameTheFinalUrl) {
  // `/missing` has no route, so it answers 404. For `/moved` the client follows the 302, and the
  // error must carry the URL of `/missing`, not the one asked for. The 304 has no `Location` to
  // follow, so it is itself the final answer, and it fails as it lies outside 200 to 299.
  HttpServer server;
  server.route("/moved", Reply{.status = 302, .headers = {{"Location", "/missing"}}});
  server.route("/not-modified", Reply{.status = 304});
  struct Case {
    std::string path, final_path;
    std::uint16_t status;
  } cases[] = {
      {"/missing", "/missing", 404},
      {"/moved", "/missing", 404},
      {"/not-modified", "/not-modified", 304},
  };
  for (const auto& c : cases) {
    auto r = send_checked(client(), get(server.url(c.path)));
    ASSERT_FALSE(r.has_value()) << c.path;
    const auto* net = r.error().get<NetworkError>();
    ASSERT_NE(net, nullptr) << r.error().to_string();
    EXPECT_EQ(net->url, server.url(c.final_path));
    EXPECT_EQ(net->status, c.status);
    // A status error has no source: `check_http_status` passes just the URL and the status. A
    // source is what marks a request that got no answer, as the next test checks.
    EXPECT_FALSE(net->source.has_value());
  }
}

TEST(SharedClient, SendFailuresCarryNoStatus) {
  struct Case {
    std::string url;
    HttpFailureKind kind;
    bool connect_failed;
  } cases[] = {
      {closed_url(), HttpFailureKind::Transport, true},
      {"not a url", HttpFailureKind::Build, false},
      {"ftp://127.0.0.1/x", HttpFailureKind::Build, false},
  };
  for (const auto& c : cases) {
    // Each URL is tried twice because `to_error` drops the kind and `connect_failed`: the raw
    // failure shows how the client classified it, the checked one what callers of `send_checked`
    // see.
    auto raw = client().fetch(get(c.url));
    ASSERT_FALSE(raw.has_value()) << c.url;
    EXPECT_EQ(raw.error().kind, c.kind) << c.url << ": " << raw.error().text;
    EXPECT_EQ(raw.error().connect_failed, c.connect_failed) << c.url;
    auto r = send_checked(client(), get(c.url));
    ASSERT_FALSE(r.has_value());
    const auto* net = r.error().get<NetworkError>();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->url, c.url);
    EXPECT_FALSE(net->status.has_value());
    EXPECT_TRUE(net->source.has_value());
  }
  // The port is closed on purpose. Had the request been sent, the failure would be `Transport`;
  // `Build` shows that the line break in the header was refused before any connection was tried.
  HttpRequest bad = get(closed_url());
  bad.headers.push_back({"X-Bad", "a\r\nInjected: 1"});
  auto r = client().fetch(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Build);
}

TEST(SharedClient, RedirectLoopIsARedirectFailure) {
  HttpServer server;
  // The route redirects to itself, so only the client's limit ends the chain: the answer to the
  // tenth redirect is one more 302, which is not followed.
  server.route("/loop", Reply{.status = 302, .headers = {{"Location", "/loop"}}});
  auto r = client().fetch(get(server.url("/loop")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Redirect);
  EXPECT_EQ(server.count("/loop"), 11u);  // the first request and 10 redirects
}

TEST(SharedClient, CancellationAbortsASlowBodyPromptly) {
  HttpServer server;
  // One byte every 200 ms: the body starts quickly but is far from its end when the cancel comes.
  server.route("/slow", Reply{.body = std::string(100, 'x'), .chunk_size = 1, .chunk_delay = std::chrono::milliseconds(200)});
  async::CancelToken token;
  // Cancelled from another thread once the body has started.
  async::CancelToken body_started;
  // Written by the canceller thread and read here only after its `join`, which is what makes the
  // plain variable enough.
  std::chrono::steady_clock::time_point cancelled_at;
  std::jthread canceller([&] {
    // The token is used as a signal: cancelling it ends the sleep early, which shows as a result
    // without a value. If the body never starts, the sleep runs out after 30 s, the expectation
    // fails, and the transfer is still cancelled, so the test can't hang on it.
    EXPECT_FALSE(async::sleep_for(std::chrono::seconds(30), body_started).has_value());
    cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
  });
  std::size_t got = 0;
  auto r = client().stream(
      get(server.url("/slow")), nullptr,
      [&](std::string_view c) {
        got += c.size();
        // Runs for each piece; the first one wakes the canceller and the later ones find the token
        // already cancelled.
        body_started.cancel();
        return true;
      },
      &token);
  // Taken before the `join`, so that the time the other thread needs to end isn't counted as the
  // client's.
  auto ended_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Cancelled);
  EXPECT_TRUE(r.error().to_error().is_cancelled());
  EXPECT_LT(got, 100u);
  // The whole body would take 20 s.
  EXPECT_LT(ended_at - cancelled_at, std::chrono::milliseconds(600));
}

TEST(SharedClient, AnOverallTimeOutEndsTheExchangeAndSaysWhetherTheHeadCame) {
  HttpServer server;
  // `/late` holds back its whole answer, so the limit of 400 ms passes before any head. `/slow`
  // sends its head at once and then a byte every 10 s, so the same limit passes inside the body.
  // Both are `Transport`; `head_received` is what tells them apart.
  server.route("/late", Reply{.body = "x", .delay = std::chrono::minutes(10)});
  server.route("/slow", Reply{.body = std::string(100, 'x'), .chunk_size = 1, .chunk_delay = std::chrono::seconds(10)});
  server.route("/quick", Reply{.body = "ok"});
  struct Case {
    const char* path;
    bool head;
  };
  for (const Case& c : {Case{"/late", false}, Case{"/slow", true}}) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(server.url(c.path));
    request.timeout = std::chrono::milliseconds(400);
    const auto start = std::chrono::steady_clock::now();
    auto r = client().fetch(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
        << "the request outlived its limit";
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpFailureKind::Transport);
    EXPECT_EQ(r.error().head_received, c.head);
    EXPECT_FALSE(r.error().connect_failed);
  }
  // A limit that isn't reached must leave the answer untouched.
  HttpRequest quick = get(server.url("/quick"));
  quick.timeout = std::chrono::seconds(5);
  auto ok = client().fetch(quick);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "ok");
}

TEST(SharedClient, DroppedBodyIsATransportFailureAfterTheBodyStarted) {
  HttpServer server;
  // The connection drops after 1000 of 200000 bytes. The short body must come back as a failure
  // and not as a complete answer, and not as a failed connect, since the connection had been made.
  server.route("/cut", Reply{.body = std::string(200000, 'x'), .drop_after = 1000});
  auto r = client().fetch(get(server.url("/cut")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Transport);
  EXPECT_FALSE(r.error().connect_failed);
}

TEST(SharedClient, HeadReportsExactLengthAndMayStopBeforeTheBody) {
  HttpServer server;
  server.route("/sized", Reply{.body = std::string(5000, 'a')});
  server.route("/chunked", Reply{.body = std::string(5000, 'a'), .chunked = true});
  std::optional<HttpHead> seen;
  bool body_seen = false;
  // Refusing at the head is reported as `Stopped`, and no piece may reach the second callback even
  // though the server has 5000 bytes to send.
  auto r = client().stream(
      get(server.url("/sized")),
      [&](const HttpHead& h) {
        seen = h;
        return false;
      },
      [&](std::string_view) {
        body_seen = true;
        return true;
      });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Stopped);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->exact_length, 5000u);
  EXPECT_FALSE(body_seen);

  // A chunked answer doesn't announce its length, so `exact_length` stays empty while the body
  // still arrives whole.
  auto chunked = client().fetch(get(server.url("/chunked")));
  ASSERT_TRUE(chunked.has_value());
  EXPECT_FALSE(chunked->exact_length.has_value());
  EXPECT_EQ(chunked->body.size(), 5000u);
}

// A thread keeps its transfer handle from one request to the next: whatever
// a request set, and however it ended, the next one on that thread is sent
// and read as if it were the first. Runs on a thread of its own, which ends
// with its handle.
TEST(SharedClient, EachRequestOnAThreadStartsCleanAfterAnyEndOfTheOneBefore) {
  HttpServer server;
  server.route("/echo", Reply{.body = "answer"});
  server.route("/big", Reply{.body = std::string(300000, 'b')});
  server.route("/cut", Reply{.body = std::string(200000, 'x'), .drop_after = 1000});
  const HttpClient c = client();
  const std::string echo = server.url("/echo");
  // Sends a plain GET and checks both ends: the answer is complete, and the one request recorded
  // has no method, body or header of the step before. The record is cleared first so that just
  // this request is in it. A failed `ASSERT` leaves only this lambda, so the later steps still
  // run.
  auto fresh_get = [&](std::string_view after) {
    server.clear_requests();
    auto r = c.fetch(get(echo));
    ASSERT_TRUE(r.has_value()) << "after " << after << ": " << r.error().text;
    EXPECT_EQ(r->status, 200) << after;
    EXPECT_EQ(r->body, "answer") << after;
    auto seen = server.requests("/echo");
    ASSERT_EQ(seen.size(), 1u) << after;
    EXPECT_EQ(seen[0].method, "GET") << after;
    EXPECT_EQ(seen[0].body, "") << after;
    EXPECT_FALSE(seen[0].header("X-Left").has_value()) << after;
  };
  const auto body_is_ok = [](std::string_view) { return true; };
  // The kept handles are `thread_local`. A new thread starts with none, so what they hold comes
  // from the steps below alone, and they are freed when it ends.
  std::thread([&] {
    // Sets the method, body, header and time-out together. The GET after it doesn't match the kept
    // state, so `perform` has to reset the handle; without that these options would still apply.
    HttpRequest post = get(echo);
    post.method = "PUT";
    post.body = std::string(10000, 'p');
    post.headers = {{"X-Left", "1"}};
    post.timeout = varu::testing::timeouts::event();
    ASSERT_TRUE(c.fetch(post).has_value());
    fresh_get("a PUT with a body, a header and a time-out");

    // A HEAD answer has no body. If that setting stayed on the handle, the next GET would come
    // back empty instead of with "answer".
    HttpRequest head = get(echo);
    head.method = "HEAD";
    head.headers = {{"X-Left", "1"}};
    ASSERT_TRUE(c.fetch(head).has_value());
    fresh_get("a HEAD");

    // Most of the 300000 bytes are still unread when the receiver stops; none of them may turn up
    // in the next answer.
    auto stopped = c.stream(get(server.url("/big")), nullptr, [](std::string_view) { return false; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, HttpFailureKind::Stopped);
    fresh_get("a transfer its receiver stopped");

    // The exception has to come out of `stream` with its type kept. Unwinding then runs the
    // `ThreadHandle` destructors there, which mark the thread's handles as free for the next
    // request.
    EXPECT_THROW((void)c.stream(get(server.url("/big")), nullptr,
                                [](std::string_view) -> bool { throw std::runtime_error("receiver failed"); }),
                 std::runtime_error);
    fresh_get("a receiver that threw");

    auto cut = c.stream(get(server.url("/cut")), nullptr, body_is_ok);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind, HttpFailureKind::Transport);
    fresh_get("a body cut short");

    auto refused = c.fetch(get(closed_url()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().connect_failed);
    fresh_get("a refused connection");

    // When `prepare_transfer` fails, `perform` returns before `keep`, so the kept client stays 0
    // and the next request resets the handle. `X-Left` comes before the bad header to show that a
    // half-built list isn't carried over either.
    HttpRequest bad = get(echo);
    bad.headers = {{"X-Left", "1"}, {"X-Bad", "a\r\nInjected: 1"}};
    auto built = c.fetch(bad);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, HttpFailureKind::Build);
    fresh_get("a request that couldn't be built");

    // A request made from inside another one's callback, on the same thread.
    std::optional<std::string> inner;
    // While the outer transfer runs, the thread's handles are marked in use, so the inner `fetch`
    // makes its own and frees them at its end. The outer one must then go on to its own end
    // undisturbed.
    auto outer = c.stream(
        get(server.url("/big")),
        [&](const HttpHead&) {
          auto r = c.fetch(get(echo));
          if (r) inner = r->body;
          return true;
        },
        body_is_ok);
    ASSERT_TRUE(outer.has_value()) << outer.error().text;
    EXPECT_EQ(inner, "answer");
    fresh_get("a request inside another");

    // Another client's request, and that client gone before the next.
    {
      HttpClient other = client();
      auto from_other = other.fetch(get(echo));
      ASSERT_TRUE(from_other.has_value());
      EXPECT_EQ(from_other->body, "answer");
    }
    // This is the very request `other` just sent, so method, URL, headers and time-out all match
    // the kept state; the client id alone makes `perform` set the handle up again with the cache
    // of `c`.
    fresh_get("a request of a client since ended");
  }).join();
}

// A thread's calls of one client with the same method, URL and headers (a
// local client's) each send their own body, after any end of the one
// before; the same request of another client goes as that client's.
TEST(SharedClient, RepeatedRequestsSendTheirOwnBodiesAsTheirClientsDo) {
  HttpServer server;
  server.route("/call", Reply{.body = "answer"});
  server.route("/big", Reply{.body = std::string(300000, 'b')});
  const HttpClient shared = client();
  const HttpClient local = loopback_http_client();
  // In the order of the calls below, which run one after another, so the index also picks the
  // request in the server's record. The empty body follows a filled one and the two-byte body
  // follows 5000 bytes, so a length or content left from the call before would show.
  const std::vector<std::string> bodies = {"{\"a\":1}", "", std::string(5000, 'x'), "{}", "last", "shared", "local"};
  std::thread([&] {
    // Method, URL and headers are the same in each call, so calls by one client can match the kept
    // state and go through `rebind_transfer`, where just the body and the callbacks change.
    auto call = [&](const HttpClient& by, std::string body) {
      HttpRequest r = get(server.url("/call"));
      r.method = "POST";
      r.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
      r.body = std::move(body);
      return by.fetch(r);
    };
    for (std::size_t i = 0; i < 4; ++i) {
      auto r = call(local, bodies[i]);
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->body, "answer");
    }
    // Stopped by its receiver, then the same call again.
    HttpRequest stop = get(server.url("/big"));
    // Stopping a transfer doesn't clear the kept state, so the identical request after it matches
    // and reuses the set-up of the one that was stopped.
    auto stopped = local.stream(stop, nullptr, [](std::string_view) { return false; });
    ASSERT_FALSE(stopped.has_value());
    auto again = local.stream(stop, nullptr, [](std::string_view) { return true; });
    ASSERT_TRUE(again.has_value()) << again.error().text;
    ASSERT_TRUE(call(local, bodies[4]).has_value());
    // The same request from the other client and then from the first again: the client id differs
    // each time, so each is set up anew, with its own client's configuration.
    ASSERT_TRUE(call(shared, bodies[5]).has_value());
    ASSERT_TRUE(call(local, bodies[6]).has_value());
  }).join();
  const auto seen = server.requests("/call");
  ASSERT_EQ(seen.size(), bodies.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].body, bodies[i]);
    EXPECT_EQ(seen[i].header("Authorization"), "Bearer t");
    // Only the shared client names itself.
    EXPECT_EQ(seen[i].header("User-Agent").has_value(), i == 5);
  }
}

TEST(SharedClient, ATransferStopsTheProcessOnAWorkerPoolThread) {
#if !VARU_DCHECK_IS_ON
  GTEST_SKIP() << "checks are off in optimised builds";
#else
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork of a process with threads, so it has its own server and URL.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HttpServer server;
  server.route("/ok", Reply{.body = "hello"});
  const std::string url = server.url("/ok");
  const auto transfer = [url] { return client().fetch(get(url)).has_value(); };
  // The runtime is made inside the statement so that its worker thread exists in the child. The
  // message expected is the one from `assert_blocking_allowed`, called at the start of `perform`.
  EXPECT_DEATH(
      {
        async::Runtime rt(async::Runtime::Options{.workers = 1});
        core::ignore(rt.spawn(transfer).join(async::Until::forever()), "the process stops first");
      },
      "blocking work on a worker-pool thread");
  // The same transfer is allowed through `spawn_blocking`. `value_or(false)` makes a failed join
  // count as a failed transfer.
  async::Runtime rt(async::Runtime::Options{.workers = 1});
  EXPECT_TRUE(rt.spawn_blocking(transfer).join(async::Until::forever()).value_or(false));
#endif
}

TEST(JsonAnswers, ReadAndDecodeErrorsNameTheUrl) {
  HttpServer server;
  server.route("/doc", Reply{.body = R"({"a": [1, 2]})"});
  server.route("/empty", Reply{.body = ""});
  auto v = http_get_body(client(), server.url("/doc"));
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  const auto a = v->root().find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(json::read_as<std::vector<int>>(*a), (std::vector<int>{1, 2}));

  // The empty answer has status 200, so the failure comes from decoding: a `JsonError` with the
  // URL as its context, not a `NetworkError`.
  auto e = http_get_body(client(), server.url("/empty"));
  ASSERT_FALSE(e.has_value());
  const auto* j = e.error().get<JsonError>();
  ASSERT_NE(j, nullptr) << e.error().to_string();
  EXPECT_EQ(j->context, server.url("/empty"));

  auto missing = http_get_body(client(), server.url("/nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().get<NetworkError>()->status, 404);
}

// A keep-alive HTTP/1.1 server on loopback that counts the connections it
// accepts: each request is answered with a short body and the connection
// stays open for the next.
class KeepAliveServer {
 public:
  // One thread accepts and each connection gets a thread that serves it. They start in the
  // constructor's body, when all members exist.
  KeepAliveServer() {
    std::tie(listener_, port_) = varu::testing::listen_loopback();
    acceptor_ = std::thread([this] {
      for (;;) {
        // Blocks until a connection comes or the destructor shuts the listener down; the latter
        // gives an empty descriptor and ends the loop.
        base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) return;
        ++accepted_;
        std::lock_guard lock(mutex_);
        // Checked under the lock the destructor holds while it shuts connections down. A
        // connection is thus either in `fds_` in time to be shut down, or dropped here; otherwise
        // its thread could wait in `recv` and the destructor with it.
        if (stopping_) return;
        // Read before the move empties `conn`. The serving thread uses the bare number, which
        // stays valid because `fds_` owns the socket until the threads are joined.
        const int fd = conn.get();
        fds_.push_back(std::move(conn));
        serving_.emplace_back([fd] { serve(fd); });
      }
    });
  }
  ~KeepAliveServer() {
    {
      // Shut down, not closed: `recv` returns in the serving threads, while the descriptor numbers
      // stay taken and can't be given to another file under them.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const auto& fd : fds_) ::shutdown(fd.get(), SHUT_RDWR);
    }
    ::shutdown(listener_.get(), SHUT_RDWR);
    // The acceptor goes first, since it adds to `serving_`; after this join the list no longer
    // changes and can be walked without the lock.
    acceptor_.join();
    for (auto& t : serving_) t.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Counts connections, not requests: 180 requests over 12 kept connections give 12.
  int accepted() const { return accepted_.load(); }

 private:
  static void serve(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      // A request is taken to end at its blank line, which holds for the GETs without a body sent
      // here.
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        // Removes one request with its four-byte end mark and keeps what follows; the loop then
        // looks at the rest before it reads again.
        in.erase(0, end + 4);
        // The length tells the client where the answer ends, so that the connection needn't be
        // closed to mark it.
        const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
        // `MSG_NOSIGNAL` turns a client that has gone into an error return instead of a `SIGPIPE`
        // that would end the test process.
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
        continue;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero when the client closes or the destructor shuts the socket down, negative on an error.
      // The socket itself is closed later, by `fds_`.
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  // Guards `stopping_` and `fds_` between the acceptor and the destructor.
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<base::UniqueFd> fds_;
  std::vector<std::thread> serving_;
  std::thread acceptor_;
};

// Parallel transfers of one client share its connections: after a file, a
// connection waits for the next one instead of being closed, so a batch of
// many small files opens about one connection per parallel transfer.
TEST(SharedClient, ParallelTransfersKeepTheirConnectionsForTheNextRequest) {
  KeepAliveServer server;
  HttpClient c = client();
  constexpr int kThreads = 12;
  constexpr int kEach = 15;
  std::atomic<int> answered{0};
  {
    // The threads are joined when this block ends, so the count read after it is final.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          auto r = c.fetch(get(server.url("/f")));
          if (r && r->status == 200 && r->body == "ok") ++answered;
        }
      });
    }
  }
  EXPECT_EQ(answered.load(), kThreads * kEach);
  // Without reuse the 12 × 15 requests would open up to 180 connections; here 14 is the most
  // allowed.
  EXPECT_LE(server.accepted(), kThreads + 2);
}

// A session runs the transfers started on it together, on the thread that
// drives it; each ends with its own answer, and their connections stay for
// the next round.
TEST(Session, StartedTransfersRunTogetherAndKeepTheirConnections) {
  using Answer = std::expected<HttpHead, HttpFailure>;
  HttpClient c = client();
  HttpSession session(c);
  // Every answer waits until all three requests came: only transfers running
  // together are answered with 200.
  std::atomic<int> arrived{0};
  HttpServer server;  // after the count: its handlers stop before it goes
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the handler runs after the loop's variable is gone. The
    // wait ends after 5 s so that a session running its transfers in turn fails rather than hangs:
    // the first two would get 503, and only the third would see a count of 3.
    server.route("/t" + std::to_string(i), [&, i](const testing::RecordedRequest&) {
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Reply{.status = arrived.load() >= 3 ? 200 : 503, .body = "body " + std::to_string(i)};
    });
  }
  std::vector<std::string> bodies(3);
  // Empty until the transfer's last callback runs, which tells a transfer that never ended from
  // one that failed.
  std::vector<std::optional<Answer>> answers(3);
  for (int i = 0; i < 3; ++i) {
    session.start(get(server.url("/t" + std::to_string(i))), nullptr,
                  [&, i](std::string_view chunk) {
                    bodies[i].append(chunk);
                    return true;
                  },
                  [&, i](Answer a) { answers[i] = std::move(a); });
  }
  // Starting doesn't wait for an answer: all three are pending until `run` drives them.
  EXPECT_EQ(session.running(), 3u);
  std::size_t ended = 0;
  while (session.running() > 0) ended += session.run(nullptr);
  // `run` returns how many transfers ended during that call, and may return before all have, hence
  // the loop and the sum.
  EXPECT_EQ(ended, 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(answers[i] && answers[i]->has_value()) << i;
    EXPECT_EQ((*answers[i])->status, 200) << i;
    EXPECT_EQ(bodies[i], "body " + std::to_string(i));
  }

  // Rounds of four: four connections serve them all.
  KeepAliveServer keep;
  int ok = 0;
  // Each round ends completely before the next starts, so its four connections are idle and ready:
  // 5 × 4 = 20 requests over at most 4 connections.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 4; ++i)
      session.start(get(keep.url("/k")), nullptr, nullptr, [&](Answer a) { ok += a && a->status == 200; });
    while (session.running() > 0) session.run(nullptr);
  }
  EXPECT_EQ(ok, 20);
  EXPECT_LE(keep.accepted(), 4);

  // A request that can't be made ends before `start` returns.
  HttpRequest bad = get(server.url("/t0"));
  bad.headers.push_back({"X-Bad", "a\r\nb"});
  std::optional<Answer> refused;
  // The last callback is called from within `start`, with no `run` needed, and the transfer never
  // counts as running.
  session.start(bad, nullptr, nullptr, [&](Answer a) { refused = std::move(a); });
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error().kind, HttpFailureKind::Build);
  EXPECT_EQ(session.running(), 0u);
}

TEST(Session, CancellationEndsEveryRunningTransfer) {
  using Answer = std::expected<HttpHead, HttpFailure>;
  HttpClient c = client();
  HttpSession session(c);
  HttpServer server;
  // The answer is held back for ten minutes, so within the test's time only the cancel can end
  // these transfers.
  server.route("/slow", Reply{.body = "late", .delay = std::chrono::minutes(10)});
  std::vector<Answer> answers;
  for (int i = 0; i < 2; ++i)
    session.start(get(server.url("/slow")), nullptr, nullptr, [&](Answer a) { answers.push_back(std::move(a)); });
  async::CancelToken token;
  const auto start = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  // One call must end both transfers, each with a callback of its own, instead of returning after
  // the first.
  EXPECT_EQ(session.run(&token), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the cancel didn't end the run";
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) {
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind, HttpFailureKind::Cancelled);
  }
  EXPECT_EQ(session.running(), 0u);
}

// The sockets this process has open.
std::size_t open_sockets() {
  std::size_t n = 0;
  // Relies on Linux, where each entry is a link and a socket's reads like `socket:[12345]`. An
  // entry that has gone by the time it is read gives an empty path and isn't counted.
  for (const auto& fd : core::folder_paths("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd, ec).native().starts_with("socket:")) ++n;
  }
  return n;
}

// The connections a session or a client opens are closed by the time it
// ends, whether the server ended them after an answer or they were kept for
// the next request: the client closes the sockets it was given.
TEST(Session, LeavesNoConnectionOpen) {
  using Answer = std::expected<HttpHead, HttpFailure>;
  HttpClient warm = client();
  // The thread's own transfer handles, kept after the first transfer, hold
  // sockets of their own.
  ASSERT_TRUE(warm.fetch(get(closed_url())).error().connect_failed);
  // Counted after the warm-up, or the sockets of the kept handles would look like a leak at the
  // end. The warm-up request goes to a closed port so that it leaves no connection in the cache.
  const std::size_t before = open_sockets();
  {
    HttpServer closing;  // ends each connection after its answer
    closing.route("/c", Reply{.body = "c"});
    KeepAliveServer keeping;
    int ok = 0;
    {
      // Client and session end before the servers do, so their connections are closed from this
      // side and not merely because the server went away.
      HttpClient c = client();
      HttpSession session(c);
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) {
          session.start(get(closing.url("/c")), nullptr, nullptr, [&](Answer a) { ok += a && a->status == 200; });
          session.start(get(keeping.url("/k")), nullptr, nullptr, [&](Answer a) { ok += a && a->status == 200; });
        }
        while (session.running() > 0) session.run(nullptr);
        // Plain requests of the same client between the session's rounds, so that connections kept
        // by either are covered.
        for (const std::string& url : {closing.url("/c"), keeping.url("/k")}) {
          auto r = c.fetch(get(url));
          ok += r && r->status == 200;
        }
      }
    }
    // Three rounds of four session transfers and two plain requests: 3 × (4 + 2) = 18.
    EXPECT_EQ(ok, 18);
  }
  // The servers are gone too by now, with their listeners and accepted sockets, so the count can
  // be compared exactly.
  EXPECT_EQ(open_sockets(), before);
}

TEST(LocalClients, UseNoProxyAndSendNoUserAgent) {
  HttpServer server;
  server.route("/local", Reply{.body = "x"});
  ::setenv("http_proxy", closed_url().c_str(), 1);
  // The proxy variable names a closed port, so a client that obeyed it couldn't connect; an answer
  // shows that it was ignored.
  auto a = send_checked(shared_http_client(), get(server.url("/local")));
  auto b = send_checked(loopback_http_client(), get(server.url("/local")));
  ::unsetenv("http_proxy");
  // Checked only after the variable is removed: a failed `ASSERT` returns at once and would leave
  // the proxy set for later tests in the process.
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  for (const auto& r : server.requests("/local")) EXPECT_FALSE(r.header("User-Agent").has_value());
}

}  // namespace
}  // namespace varu::core
