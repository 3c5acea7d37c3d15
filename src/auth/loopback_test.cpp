/*
 * Checks the local HTTP listener that catches the sign-in redirect, from pure functions up to real
 * sockets. The first tests feed request heads to parse_redirect and compare the status, page and
 * outcome, then check the exact response text and the page wording. The later tests call listen(),
 * start a second thread that plays the browser over loopback connections, and run
 * wait_for_redirect on the test's own thread. Those tests copy the port before the listeners are
 * moved into the wait, and join the helper thread before reading what it captured.
 */
#include "auth/loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "core/command_error.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::auth::loopback {
namespace {

constexpr std::string_view kState = "expected-state-123";

// Builds a complete request head, including the blank line that ends it, so a test only has to
// name the target.
std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// The cases pin down precedence as well as single answers. The method is matched by exact case, so
// "get" earns 405 like POST does. The path does not matter once code and state are present. An
// error parameter beats a code sent beside it, and a wrong state followed by the right one is
// accepted. The 400 and 405 rows carry no outcome, which is what lets a wait go on after them.
TEST(ParseRedirect, Table) {
  struct Case {
    std::string head;
    int status;
    std::optional<Page> page;
    int outcome;  // -1 none, 0 granted, 1 declined, 2 failed
  };
  const std::vector<Case> cases = {
      {get("/favicon.ico"), 404, std::nullopt, -1},
      {"POST /?code=c&state=expected-state-123 HTTP/1.1\r\n\r\n", 405, std::nullopt, -1},
      {"get /?code=c&state=expected-state-123 HTTP/1.1\r\n\r\n", 405, std::nullopt, -1},
      {get("/?code=c&state=expected-state-123"), 200, Page::Finishing, 0},
      {get("/other/path?code=c&state=expected-state-123"), 200, Page::Finishing, 0},
      {get("/?code=c&state=wrong"), 400, Page::Expired, -1},
      {get("/?code=c"), 400, Page::Expired, -1},
      {get("/?code=c&state=expected-state-124"), 400, Page::Expired, -1},
      {get("/?state=expected-state-123"), 400, Page::Expired, -1},
      {get("/?code=&state=expected-state-123"), 400, Page::Expired, -1},
      {get("/?error=access_denied&state=expected-state-123"), 200, Page::Cancelled, 1},
      {get("/?error=invalid_client&code=c&state=expected-state-123"), 200, Page::Incomplete, 2},
      {get("/?code=c&state=wrong&state=expected-state-123"), 200, Page::Finishing, 0},
      {get("/?code=c&&state=expected-state-123&"), 200, Page::Finishing, 0},
  };
  for (const auto& c : cases) {
    auto p = parse_redirect(c.head, kState);
    EXPECT_EQ(p.status, c.status) << c.head;
    EXPECT_EQ(p.page, c.page) << c.head;
    // The number is the position of the alternative held in the outcome variant, so reordering the
    // variant's types would break this table. An empty optional is mapped to -1 first because it
    // has no index to read.
    EXPECT_EQ(p.outcome ? static_cast<int>(p.outcome->index()) : -1, c.outcome) << c.head;
  }
}

TEST(ParseRedirect, CodeDecodingAndErrors) {
  // In the query a plus stands for a space and %2B for a real plus, so "a+b%2Bc" must come out as
  // "a b+c". Decoding in the wrong order would turn both into spaces.
  auto p = parse_redirect(get("/?code=a+b%2Bc&state=expected-state-123"), kState);
  ASSERT_TRUE(p.outcome);
  EXPECT_EQ(std::get<Granted>(*p.outcome).code.view(), "a b+c");

  // The description is 400 characters long and the expected detail keeps 300 of them after the
  // "invalid_client: " prefix, so the limit applies to the description and not to the whole text.
  auto failed = parse_redirect(get("/?error=invalid_client&error_description=" + std::string(400, 'd') +
                                   "&state=expected-state-123"),
                               kState);
  const auto& e = std::get<Failed>(*failed.outcome).error;
  EXPECT_EQ(core::error_code(e), "auth_app_misconfigured");
  EXPECT_EQ(core::error_detail(e), "invalid_client: " + std::string(300, 'd'));
  struct Case {
    const char* error;
    const char* code;
  };
  // Without a description the detail is the bare error name, with no colon after it. The name
  // "other" stands for any error the mapping does not list, which falls back to auth_login_failed.
  for (const Case c : {Case{"server_error", "auth_microsoft_unavailable"}, Case{"temporarily_unavailable", "auth_microsoft_unavailable"},
                       Case{"unsupported_response_type", "auth_app_misconfigured"}, Case{"other", "auth_login_failed"}}) {
    EXPECT_EQ(core::error_code(redirect_error(c.error, std::nullopt)), c.code);
    EXPECT_EQ(core::error_detail(redirect_error(c.error, std::nullopt)), c.error);
  }
}

TEST(Response, HeadersAndPage) {
  // The whole response is compared, so header order matters too. An empty body must still send
  // Content-Length: 0 and the blank line.
  const auto r = response(404, "");
  EXPECT_EQ(r,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n");
  // The page of a code is served before the launcher has turned it into an
  // account: it says the sign-in goes on there, and claims no success.
  const auto page = page_html(Page::Finishing);
  EXPECT_NE(page.find("<title>Finishing the sign-in · Varu Launcher</title>"), std::string::npos);
  EXPECT_NE(page.find("shows there whether it worked"), std::string::npos);
  // The page must not contain either spelling of the claim, nor the success icon's class, since
  // find is case-sensitive and each form needs its own search.
  for (const char* claim : {"signed in", "Signed in", "class=\"icon ok\""})
    EXPECT_EQ(page.find(claim), std::string::npos) << claim;
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// A raw client of the redirect address.
struct Client {
  // Declared before fd because members are initialised in declaration order and fd is read from
  // it. It owns the socket and closes it when the Client goes out of scope; fd is only a borrowed
  // copy of the number.
  base::UniqueFd owned;
  int fd = -1;
  explicit Client(std::uint16_t port) : owned(varu::testing::connect_loopback(port)), fd(owned.get()) {
    EXPECT_TRUE(owned) << std::strerror(errno);
  }
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error return,
  // where SIGPIPE would otherwise end the whole test process. The method returns void because
  // ASSERT_EQ needs that.
  void send(std::string_view s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  std::string read_all() { return varu::testing::read_to_end(fd); }
};

// Five connections are made one after another, and only the last carries a valid code. The wait
// has to survive the first four: two that get no answer at all, one 404 and one 400.
TEST(WaitForRedirect, BadRequestsKeepWaitingUntilTheCodeArrives) {
  auto listeners = listen();
  ASSERT_TRUE(listeners) << listeners.error().to_string();
  // Copied now because the listeners are moved into wait_for_redirect below, while the browser
  // thread still needs the port.
  const auto port = listeners->port;
  std::string big_answer, favicon, wrong_state, split, bad_utf8;
  std::thread browser([&] {
    {
      Client c(port);
      // A header of 20,000 bytes makes the head too large. The expected reaction is a closed
      // connection without a response, so big_answer stays empty.
      c.send("GET /?code=c&state=x HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
      big_answer = c.read_all();
    }
    {
      Client c(port);
      // The state is right and a code is present, but the raw byte 0xFF can never occur in UTF-8.
      // The request must be dropped without an answer and not yield a code.
      c.send("GET /?state=expected-state-123&code=\xff HTTP/1.1\r\n\r\n");
      bad_utf8 = c.read_all();
    }
    {
      Client c(port);
      c.send(get("/favicon.ico"));
      favicon = c.read_all();
    }
    {
      Client c(port);
      c.send(get("/?code=c&state=old-tab"));
      wrong_state = c.read_all();
    }
    Client c(port);
    // The request is cut in the middle of the state value, and the pause makes it likely that the
    // server reads "expected-" before "state-123" arrives. The server must keep collecting until
    // the head is complete, not parse the first piece.
    c.send("GET /?code=the-code&state=expected-");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send("state-123 HTTP/1.1\r\n\r\n");
    split = c.read_all();
  });
  core::async::CancelToken cancel;
  auto code = wait_for_redirect(std::move(*listeners), std::string(kState), std::chrono::seconds(20), cancel);
  // Joined before any ASSERT, because an early return with a joinable std::thread would terminate
  // the process, and because the strings below are written by that thread.
  browser.join();
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(code->view(), "the-code");
  EXPECT_TRUE(big_answer.empty());
  EXPECT_TRUE(bad_utf8.empty());
  // rfind with position 0 can only match at the start, so this is a prefix test on the status
  // line.
  EXPECT_EQ(favicon.rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(wrong_state.rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_NE(wrong_state.find("This sign-in page has expired"), std::string::npos);
  EXPECT_EQ(split.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(split.find("<h1>Finishing the sign-in</h1>"), std::string::npos);
  EXPECT_EQ(split.find("signed in"), std::string::npos);
  // The listeners are closed once the wait is over.
  EXPECT_FALSE(varu::testing::connect_loopback(port));
}

// The process's thread count, from /proc/self/status.
int thread_count() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(WaitForRedirect, IdleConnectionsFromAnotherProcessCantTieUpThreads) {
  auto listeners = listen();
  ASSERT_TRUE(listeners) << listeners.error().to_string();
  const auto port = listeners->port;
  // Taken before the helper thread starts, so the later difference includes that thread as well as
  // those the wait creates.
  const int threads_before = thread_count();
  int threads_under_load = 0;
  std::size_t held = 0;
  std::chrono::steady_clock::duration redirect_took{};
  std::string first_idle, answer;
  std::thread attacker_then_browser([&] {
    // 1,000 connections that never send a byte, made by 10 threads at once
    // (a connection takes a while to set up here). The kernel refuses some
    // while the listen queue is full; those are tried again.
    std::vector<base::UniqueFd> idle;
    // Guards idle while the ten makers append to it. Connecting happens outside the lock, so a
    // slow connection does not hold up the others; after the joins the vector is used by one
    // thread only.
    std::mutex idle_mutex;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> makers;
    for (int t = 0; t < 10; ++t)
      makers.emplace_back([&] {
        // Only successful connections raise the count, so a refused one is retried until this
        // maker has its 100 or the shared 60-second deadline passes.
        for (int made = 0; made < 100 && std::chrono::steady_clock::now() < give_up;) {
          base::UniqueFd fd = varu::testing::connect_loopback(port);
          if (!fd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
          }
          std::lock_guard lock(idle_mutex);
          idle.push_back(std::move(fd));
          ++made;
        }
      });
    for (auto& m : makers) m.join();
    // The oldest idle connections are closed by the server.
    pollfd p{idle.front().get(), POLLIN, 0};
    char byte;
    // poll waits up to 5 seconds for the socket to become readable. A recv result of 0 is an
    // orderly close and a negative one an error such as a reset; both count as closed, since the
    // server has no reason to send data here.
    if (::poll(&p, 1, 5000) == 1 && ::recv(idle.front().get(), &byte, 1, 0) <= 0) first_idle = "closed";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    threads_under_load = thread_count();
    // Counts the connections made and still owned by this side, including those the server has
    // closed in the meantime.
    held = idle.size();
    // The browser's redirect still gets through while they are held.
    const auto asked = std::chrono::steady_clock::now();
    Client browser(port);
    browser.send(get("/?code=the-code&state=expected-state-123"));
    answer = browser.read_all();
    redirect_took = std::chrono::steady_clock::now() - asked;
    // Releases the sockets only after the answer was read, so the redirect is timed while they are
    // all still held.
    idle.clear();
  });
  core::async::CancelToken cancel;
  // The limit is longer than the makers' 60 seconds, which leaves time for the redirect after the
  // slowest allowed setup.
  auto code = wait_for_redirect(std::move(*listeners), std::string(kState), std::chrono::seconds(90), cancel);
  attacker_then_browser.join();
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(code->view(), "the-code");
  EXPECT_GE(held, 500u) << "a busy machine may refuse the rest within the minute";
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(first_idle, "closed");
  EXPECT_LT(redirect_took, varu::testing::timeouts::event()) << "the redirect waited for the held connections";
  // With at least 500 connections made, a thread for each would far exceed this bound.
  EXPECT_LT(threads_under_load - threads_before, 100) << "threads before: " << threads_before;
}

TEST(WaitForRedirect, TimeLimitAndCancellation) {
  auto l1 = listen();
  ASSERT_TRUE(l1);
  core::async::CancelToken never;
  // Nobody connects, so the wait can end only by its limit. The detail counts whole seconds, which
  // is why 50 ms reads as "0 s".
  auto timed_out = wait_for_redirect(std::move(*l1), "s", std::chrono::milliseconds(50), never);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(core::error_code(timed_out.error()), "auth_timeout");
  EXPECT_EQ(core::error_detail(timed_out.error()), "no redirect within 0 s");

  auto l2 = listen();
  ASSERT_TRUE(l2);
  core::async::CancelToken cancel;
  // Cancelled once the wait has answered a request: it is under way.
  std::thread canceller([&, port = l2->port] {
    Client c(port);
    c.send(get("/favicon.ico"));
    EXPECT_EQ(c.read_all().rfind("HTTP/1.1 404", 0), 0u);
    cancel.cancel();
  });
  // A wait that missed the cancel would end at its limit, as a time-out.
  auto cancelled = wait_for_redirect(std::move(*l2), "s", std::chrono::seconds(30), cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().to_string();
}

}  // namespace
}  // namespace varu::auth::loopback
