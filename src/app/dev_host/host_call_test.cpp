/*
 * Checks call_host and call_host_text against a local HTTP server: what is sent, how an answer
 * becomes a result or a failure, and when a handle stops sending. The tests build a HostHandle on
 * the server's address, set the reply for /api/call, make the call and compare the error's code,
 * message and detail. Those about a dead host put a real child's pid in the handle and end that
 * child at a chosen moment. The request counts kept by the server show whether a failed call,
 * token included, went out. Helper classes hold a reply back or cut a connection, which fixes the
 * order of events without sleeps.
 */
#include "app/dev_host/host_call.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/unique_fd.h"
#include "core/command_error.h"
#include "core/http/factories.h"
#include "tests/support/fake_host.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using nlohmann::ordered_json;
using testing::HttpServer;
using testing::Reply;

// A handle of the host of pid 1 at `server`, which answers as that host.
HostHandle handle_for(HttpServer& server) {
  varu::testing::answer_as_host(server, [] { return 1u; });
  // Pid 1 exists as long as the system runs, so the check for an ended process doesn't fire here.
  // Tests that need a process they can end overwrite info.pid before the first call.
  dev::HostInfo info{.url = server.url(), .token = std::string(64, 'c'), .pid = 1, .protocol = 1};
  return HostHandle{info, core::loopback_http_client()};
}

// The parts of a core::AreaError that the tests compare. An empty code means there was no such
// error to take them from.
struct Failure {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  core::Params params = {};
};

// Uses EXPECT, not ASSERT, because a function that returns a value can't use the fatal checks. On
// a success or another kind of error it records the failure and returns an empty Failure, so the
// caller goes on without reading a missing error.
Failure failure_of(const core::Result<ordered_json>& r) {
  EXPECT_FALSE(r.has_value());
  if (r) return {};
  const auto* area = r.error().get<core::AreaError>();
  EXPECT_NE(area, nullptr) << r.error().to_string();
  if (!area) return {};
  return {area->said.code, area->said.english, area->detail, area->said.params};
}

// Key order is part of the check: ordered_json keeps the order of insertion, so "zeta" goes out
// before "alpha" and the result keeps "b" before "a". A sorting JSON type would fail both
// comparisons.
TEST(CallHost, SendsTheMethodAndParamsWithTheToken) {
  HttpServer server;
  server.route("/api/call", Reply{.body = R"({"ok":true,"result":{"b":1,"a":[2]}})", .content_type = "application/json"});
  const ordered_json params = {{"zeta", 1}, {"alpha", {{"x", nullptr}}}};
  auto r = call_host(handle_for(server), "dev_settings_get", params);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->dump(), R"({"b":1,"a":[2]})");
  const auto requests = server.requests("/api/call");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(64, 'c'));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"method":"dev_settings_get","params":{"zeta":1,"alpha":{"x":null}}})");
}

// Each case is either a success, with `result` set, or a failure, with `result` empty and
// `failure` filled in. An answer counts as a success only with "ok" exactly true at the top of an
// object: "yes", an array around the object and a bare null all give dev_host_error. An error's
// own code and message are used where they are strings; the code 7 falls back to dev_host_error
// while "Seven." is kept.
TEST(CallHost, ReadsEveryShapeOfAnswer) {
  struct Case {
    const char* body;
    std::optional<std::string> result;  // the result's JSON, or a failure below
    Failure failure;
  } cases[] = {
      {R"({"ok":true})", "null", {}},
      {R"({"ok":true,"result":"x"})", R"("x")", {}},
      {R"({"result":1,"ok":"yes"})", std::nullopt, {"dev_host_error", "The dev host failed.", std::nullopt}},
      {R"([{"ok":true}])", std::nullopt, {"dev_host_error", "The dev host failed.", std::nullopt}},
      {"null", std::nullopt, {"dev_host_error", "The dev host failed.", std::nullopt}},
      {R"({"ok":false})", std::nullopt, {"dev_host_error", "The dev host failed.", std::nullopt}},
      {R"({"error":{"code":"dev_unknown_server","params":{"id":"a"},"message":"No such server.","detail":"a"},"ok":false})",
       std::nullopt,
       {"dev_unknown_server", "No such server.", "a", {{"id", std::string("a")}}}},
      // The params the page words the error with: texts and whole numbers,
      // a repeated key's last value; other values are left out.
      {R"({"error":{"code":"java_missing","message":"No Java 21.","params":{"major":17,"server":"Paper","list":[1],"f":1.5,"no":null,"major":21}},"ok":false})",
       std::nullopt,
       {"java_missing", "No Java 21.", std::nullopt, {{"server", std::string("Paper")}, {"major", std::int64_t{21}}}}},
      {R"({"error":{"code":7,"message":"Seven.","detail":3},"ok":false})", std::nullopt,
       {"dev_host_error", "Seven.", std::nullopt}},
      {R"({"error":"broken","ok":false})", std::nullopt, {"dev_host_error", "The dev host failed.", std::nullopt}},
  };
  HttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One server serves all the cases, so the route is set again on every turn before the call.
    server.route("/api/call", Reply{.body = c.body, .content_type = "application/json"});
    auto r = call_host(handle_for(server), "m", ordered_json::object());
    if (c.result) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->dump(), *c.result);
      continue;
    }
    const Failure f = failure_of(r);
    EXPECT_EQ(f.code, c.failure.code);
    EXPECT_EQ(f.message, c.failure.message);
    EXPECT_EQ(f.detail, c.failure.detail);
    EXPECT_EQ(f.params, c.failure.params);
  }
}

// The expected text comes from the value's own dump, not from the source text, since the two can
// differ: 1e2 is read as a float and written as 100.0, and the spaces between tokens go away.
TEST(CallHost, TheResultTextIsWhatTheResultValueWrites) {
  // The text is written straight from the answer; it must be the very bytes
  // the generic value's dump gives, for every kind of value.
  std::vector<std::string> results = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "-9223372036854775808",
      "9223372036854775807",
      "18446744073709551615",
      "123456789012345678901234567890",  // past 64 bits: a float
      "1.0",
      "-0.0",
      "0.1",
      "1e2",
      "1.5E300",
      "2.5e-310",
      R"("")",
      R"("plain é 😀")",
      R"("\u00e9\ud83d\ude00 \/ \" \\ \b\f\n\r\t \u0001\u001f \u007f")",
      "[]",
      "{}",
      R"([1,[2,[3,{}]],"x",null])",
      R"( { "b" : 1 , "a" : [ 2 , { "c\n" : "d" } ] , "é" : {} } )",
      // A key given twice, at the top or inside: the later value, in the
      // earlier's place.
      R"({"a":1,"b":2,"a":3})",
      R"([{"x":{"k":1,"k":[2]}},{"y":0}])",
  };
  // Objects of many keys: all different, a late key given again, an early one.
  std::string many = "{";
  // Builds {"k0":0,"k1":1 and so on up to "k19":19, with no closing brace, so that each line below
  // can add one more member before closing it. The comma is left out for i = 0 only.
  for (int i = 0; i < 20; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  results.push_back(many + "}");
  results.push_back(many + R"(,"k17":"again"})");
  // The repeated "k3" has to appear between "k2" and "k4" with the value "again", not at the end
  // where it was read.
  results.push_back(many + R"(,"k3":"again"})");
  results.push_back("[" + many + R"(,"k0":{}}])");
  HttpServer server;
  for (const std::string& result : results) {
    SCOPED_TRACE(result);
    // The result is pasted into the body as raw text. Building it through a JSON value would
    // already drop the repeated keys, spaces and escapes that the cases are about.
    server.route("/api/call", Reply{.body = std::string(R"({"ok":true,"result":)") + result + "}",
                                    .content_type = "application/json"});
    auto value = call_host(handle_for(server), "m", ordered_json::object());
    auto text = call_host_text(handle_for(server), "m", ordered_json::object());
    ASSERT_TRUE(value) << value.error().to_string();
    ASSERT_TRUE(text) << text.error().to_string();
    // Both calls got the same body, so a difference here comes from how the text is written and
    // not from the answer.
    EXPECT_EQ(*text, value->dump());
  }
  // No result: null; a failure: the same failure.
  server.route("/api/call", Reply{.body = R"({"ok":true})", .content_type = "application/json"});
  // value_or("") turns a failure into an empty string, which can't equal "null", so this checks
  // success and text at once.
  EXPECT_EQ(call_host_text(handle_for(server), "m", ordered_json::object()).value_or(""), "null");
  server.route("/api/call", Reply{.body = R"({"ok":false,"error":{"code":"dev_x","message":"X."}})",
                                  .content_type = "application/json"});
  auto refused = call_host_text(handle_for(server), "m", ordered_json::object());
  ASSERT_FALSE(refused);
  const auto* area = refused.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_x");
}

// The byte 0xff can't occur in UTF-8. The first pair puts it in a param's value, the second in the
// method name.
TEST(CallHost, AMethodOrParamThatIsntUtf8IsRefusedBeforeAnythingIsSent) {
  HttpServer server;
  server.route("/api/call", Reply{.body = R"({"ok":true})", .content_type = "application/json"});
  for (const auto& [method, params] : {std::pair<std::string, ordered_json>{"m", {{"name", "a\xff"}}},
                                       std::pair<std::string, ordered_json>{"m\xff", ordered_json::object()}}) {
    auto r = call_host(handle_for(server), method, params);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("dev host call"), std::string::npos) << r.error().to_string();
  }
  // Looked at after both refusals and before the good call below, so one request from either would
  // show.
  EXPECT_TRUE(server.requests("/api/call").empty());
  // A method is written as a JSON text, escapes and all.
  ASSERT_TRUE(call_host(handle_for(server), "m\"\u00e9\n", ordered_json::object()));
  // Exactly one request, the good one. Its quote and newline are escaped in the body, while the é
  // goes out as its plain UTF-8 bytes.
  const auto requests = server.requests("/api/call");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"method\":\"m\\\"\u00e9\\n\",\"params\":{}}");
}

// Each reply carries a body that would be a success, so the test shows that the status decides
// before the body is read as an answer. 599 has no registered reason phrase, hence the placeholder
// in its detail.
TEST(CallHost, ARefusedCallNamesTheStatus) {
  struct Case {
    int status;
    const char* detail;
  } cases[] = {{401, "401 Unauthorized"}, {413, "413 Payload Too Large"}, {599, "599 <unknown status code>"}};
  HttpServer server;
  for (const auto& c : cases) {
    server.route("/api/call", Reply{.status = c.status, .body = R"({"ok":true})"});
    const Failure f = failure_of(call_host(handle_for(server), "m", nullptr));
    EXPECT_EQ(f.code, "dev_host_refused");
    EXPECT_EQ(f.message, "The dev host refused the call.");
    EXPECT_EQ(f.detail, c.detail);
  }
}

// Another program on the host's address: an answer that doesn't name the
// host's pid is no answer of the host, and the handle (with its copies)
// sends nothing more, the token included.
TEST(CallHost, AnAnswerThatIsNotTheHostsDisprovesTheHandle) {
  // The pid is compared strictly: "01" is refused although it is the number 1. The 404 and 401
  // cases expect dev_host_unreachable, not dev_host_refused, so the question of who answered comes
  // before the status.
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> pid;  // the Varu-Host-Pid answered
  } cases[] = {
      {"404, no pid", Reply{.status = 404}, std::nullopt},
      {"a call's answer, no pid", Reply{.body = R"({"ok":true,"result":"x"})", .content_type = "application/json"},
       std::nullopt},
      {"another host's pid", Reply{.body = R"({"ok":true})", .content_type = "application/json"}, "2"},
      {"the pid padded", Reply{.body = R"({"ok":true})", .content_type = "application/json"}, "01"},
      {"a refusal of another pid", Reply{.status = 401}, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case keeps the request count below to that case's own call and leaves
    // no headers over from the case before.
    HttpServer server;
    const HostHandle host = handle_for(server);
    // Has to come after handle_for, which sets the server up to answer as pid 1; this puts the
    // case's header, or none, in place of that.
    server.set_answer_headers([pid = c.pid] {
      return pid ? varu::testing::HeaderList{{"Varu-Host-Pid", *pid}} : varu::testing::HeaderList{};
    });
    server.route("/api/call", c.reply);
    Failure f = failure_of(call_host(host, "m", nullptr));
    EXPECT_EQ(f.code, "dev_host_unreachable");
    EXPECT_EQ(f.message, "The dev host doesn't answer.");
    EXPECT_EQ(f.detail, server.url() + ": the answer isn't the dev host's (pid 1)");
    EXPECT_TRUE(host.disproved());
    // Copied after the first call failed: the copy carries the disproof too, because copies of a
    // handle share that state.
    const HostHandle copy = host;
    const auto again = call_host_text(copy, "m", nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(core::error_code(again.error()), "dev_host_unreachable");
    // Counts requests on every path, not just /api/call, so a probe sent elsewhere by the second
    // call would show as well.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A host whose process has ended gets no request: whatever listens on its
// port now isn't it.
TEST(CallHost, NothingGoesToAHostWhoseProcessEnded) {
  HttpServer server;
  HostHandle host = handle_for(server);
  // The child leaves through _exit, so it runs none of the test program's exit handlers and
  // doesn't flush buffers copied from the parent. waitpid then reaps it, which leaves no process,
  // not even a zombie, behind the pid.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // Set before the first call, as the handle starts to watch its process then.
  host.info.pid = static_cast<std::uint32_t>(child);
  server.route("/api/call", Reply{.body = R"({"ok":true})", .content_type = "application/json"});
  const Failure f = failure_of(call_host(host, "m", nullptr));
  EXPECT_EQ(f.code, "dev_host_unreachable");
  EXPECT_EQ(f.detail, fmt::format("{}: the dev host's process {} has ended", server.url(), child));
  EXPECT_TRUE(host.disproved());
  EXPECT_EQ(server.requests().size(), 0u);
}

// A child that runs until its pipe closes, then ends: left a zombie until
// reaped.
class Child {
 public:
  // Parent and child each keep one end of the pipe. The child must close its copy of the write
  // end: with that open, its read would wait for ever, since end of file comes only when every
  // write end is closed.
  Child() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      // Nothing is written to the pipe, so this read blocks until the parent closes its end, then
      // returns 0 and the loop ends.
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    pipe_.reset(fds[1]);
  }
  // The pipe is closed before the wait, or waitpid would block on a child that is itself waiting
  // for the pipe. A child already reaped is skipped, because its pid may belong to another process
  // by now.
  ~Child() {
    pipe_.reset();
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Ends the child and waits until it has, leaving it a zombie.
  void end() {
    pipe_.reset();
    siginfo_t info{};
    // WNOWAIT reports the exit but leaves the child waitable, which keeps it a zombie; without the
    // flag this call would reap it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
  }
  // end() may have run already: closing the pipe twice does no harm, and the zombie can still be
  // waited for. The waitpid after it is what removes the process.
  void reap() {
    end();
    reaped_ = ::waitpid(pid_, nullptr, 0) == pid_;
    ASSERT_TRUE(reaped_);
  }

 private:
  pid_t pid_ = -1;
  // The write end. Closing it is the signal for the child to exit.
  base::UniqueFd pipe_;
  bool reaped_ = false;
};

// The host's process is watched from the handle's first call: one that
// ended then (reaped or still a zombie) or after some calls gets nothing
// more, the token included, and the handle's copies neither.
TEST(CallHost, NothingGoesOnceTheHostsProcessEndedHoweverItEnded) {
  // With calls_before at 0 the handle first looks at the process when it is already gone; with 1
  // or 2 the watch began while it ran. Both ways are tried with a zombie and with a reaped child.
  const struct {
    const char* what;
    int calls_before;  // answered while it runs
    bool reaped;
  } cases[] = {
      {"a zombie at the first call", 0, false},
      {"reaped before the first call", 0, true},
      {"a zombie after two calls", 2, false},
      {"reaped after a call", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    Child child;
    ASSERT_GT(child.pid(), 0u);
    HostHandle host = handle_for(server);
    host.info.pid = child.pid();
    // The server has to name the child's pid, the one in the handle. With pid 1 still in the
    // header, the calls made while the child runs would fail as another program's answer.
    server.set_answer_headers([pid = child.pid()] {
      return varu::testing::HeaderList{{"Varu-Host-Pid", std::to_string(pid)}};
    });
    server.route("/api/call", Reply{.body = R"({"ok":true})", .content_type = "application/json"});
    for (int i = 0; i < c.calls_before; ++i) {
      const auto r = call_host(host, "m", nullptr);
      ASSERT_TRUE(r) << r.error().to_string();
    }
    if (c.reaped)
      child.reap();
    else
      child.end();
    // The call goes through the copy, and host itself is then expected to be disproved: the state
    // is shared in both directions.
    const HostHandle copy = host;
    const Failure f = failure_of(call_host(copy, "m", nullptr));
    EXPECT_EQ(f.code, "dev_host_unreachable");
    EXPECT_EQ(f.detail, fmt::format("{}: the dev host's process {} has ended", server.url(), child.pid()));
    EXPECT_TRUE(host.disproved());
    EXPECT_FALSE(call_host_text(host, "m", nullptr));
    // Only the calls made while the child ran reached the server. For "a zombie after two calls"
    // that is 2, though four were tried.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.calls_before));
  }
}

// A gate a server's thread waits at until the test opens it.
class Gate {
 public:
  // Marks the arrival and waits for the opening.
  void pass() {
    // One condition variable serves both the arrival and the opening, so every change wakes all
    // waiters and each rechecks its own flag. open_ stays true once set, so later passes, such as
    // those before further chunks, go straight through.
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Returns false when the time runs out. An arrival before this call isn't missed, since arrived_
  // stays set.
  bool await_arrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, varu::testing::timeouts::process(), [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// A host whose process ends while a call is out, its connection still
// open (the host's address held by someone else): the call ends at once as
// stopped, whether the answer's head had come or not, and what the address
// sends afterwards isn't taken; the handle is disproved.
TEST(CallHost, ACallOutWhenTheHostsProcessEndsFailsAtOnceAsStopped) {
  for (const bool head_came : {false, true}) {
    SCOPED_TRACE(head_came ? "the head had come" : "no head yet");
    // Declared before the server so that it is destroyed after it: the server's thread may still
    // be inside the gate's methods.
    Gate gate;
    HttpServer server;
    Child child;
    ASSERT_GT(child.pid(), 0u);
    HostHandle host = handle_for(server);
    host.info.pid = child.pid();
    server.set_answer_headers([pid = child.pid()] {
      return varu::testing::HeaderList{{"Varu-Host-Pid", std::to_string(pid)}};
    });
    if (head_came) {
      // The head goes out and the gate then holds the first chunk. The body is 64 spaces and 27
      // bytes of JSON, 91 in all, so at 32 a chunk it takes three. The leading spaces are valid
      // JSON whitespace, so the whole body would read as a success if it were taken.
      server.route("/api/call", Reply{.body = std::string(64, ' ') + R"({"ok":true,"result":"late"})",
                                      .content_type = "application/json",
                                      .chunk_size = 32,
                                      .before_each_chunk = [&gate] {
                                        gate.pass();
                                        return true;
                                      }});
    } else {
      // Here the handler itself waits, so not even a status line is sent before the gate opens.
      server.route("/api/call", [&gate](const varu::testing::RecordedRequest&) {
        gate.pass();
        return Reply{.body = R"({"ok":true,"result":"late"})", .content_type = "application/json"};
      });
    }
    // Runs on its own thread, which leaves this one free to end the child while the call is out.
    auto out = std::async(std::launch::async, [&] { return call_host(host, "dev_snapshot_restore", nullptr); });
    // The child may end only once the request has reached the server. Any earlier and the call
    // would fail as dev_host_unreachable, without being sent.
    ASSERT_TRUE(gate.await_arrival());
    child.end();
    // Measured while the gate is still shut, so the late answer can't be what ended the call. The
    // gate is opened before the assertion, so a failed check doesn't leave the server's thread, or
    // the future's destructor, waiting.
    const bool ended = out.wait_for(varu::testing::timeouts::process()) == std::future_status::ready;
    gate.open();
    ASSERT_TRUE(ended) << "the call waited on the dead host";
    const Failure f = failure_of(out.get());
    EXPECT_EQ(f.code, "dev_host_stopped");
    EXPECT_EQ(f.message, "The dev host stopped before it answered.");
    ASSERT_TRUE(f.detail);
    EXPECT_TRUE(f.detail->starts_with(
        fmt::format("{}: the dev host's process {} ended during the call", server.url(), child.pid())))
        << *f.detail;
    EXPECT_TRUE(host.disproved());
    // The next call fails with the other code: dev_host_stopped is for a call that was out,
    // dev_host_unreachable for one that wasn't sent. The count of 1 below confirms both that and
    // that nothing was sent again.
    EXPECT_EQ(failure_of(call_host(host, "m", nullptr)).code, "dev_host_unreachable");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A listener that reads a request's first bytes and closes the connection
// without a word.
class SilentCloser {
 public:
  SilentCloser() {
    // The socket is assigned before the thread starts, because the thread reads fd_ at once. It
    // serves one connection, which closes when `c` goes out of scope.
    std::tie(fd_, port_) = varu::testing::listen_loopback(4);
    thread_ = std::jthread([this] {
      const base::UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
      if (!c) return;
      char buf[64];
      (void)::read(c.get(), buf, sizeof buf);
    });
  }
  // Wakes the thread if it is still blocked in accept, where no client ever came; the join that
  // follows would otherwise hang.
  ~SilentCloser() { ::shutdown(fd_.get(), SHUT_RDWR); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
  // Declared last, so it is destroyed and joined first, while fd_ is still open.
  std::jthread thread_;
};

// Separates dev_host_lost, where a connection was made and then broke or gave half an answer, from
// dev_host_unreachable, where none could be made. The first cut reply is a complete HTTP body
// whose JSON stops after "result":, the second a body of 100011 bytes dropped after 10.
TEST(CallHost, TellsAHostThatIsGoneFromOneThatBrokeOff) {
  HttpServer server;
  HostHandle host = handle_for(server);
  struct Case {
    Reply reply;
    const char* message;
  } cut[] = {
      {Reply{.body = R"({"ok":true,"result":)"}, "The dev host's answer was cut."},
      {Reply{.body = std::string(100000, ' ') + R"({"ok":true})", .drop_after = 10}, "The dev host's answer was cut."},
  };
  for (const auto& c : cut) {
    server.route("/api/call", c.reply);
    const Failure f = failure_of(call_host(host, "m", nullptr));
    EXPECT_EQ(f.code, "dev_host_lost");
    EXPECT_EQ(f.message, c.message);
  }

  SilentCloser closer;
  // A copy with another url; its pid stays 1, so the process check passes and the request does go
  // out to the closer.
  HostHandle silent = host;
  silent.info.url = closer.url();
  Failure f = failure_of(call_host(silent, "m", nullptr));
  EXPECT_EQ(f.code, "dev_host_lost");
  EXPECT_EQ(f.message, "The dev host doesn't answer.");
  ASSERT_TRUE(f.detail);
  EXPECT_TRUE(f.detail->starts_with(closer.url() + ": ")) << *f.detail;

  const std::string url = server.url();
  server.stop();
  // Nothing listens on the port any more while pid 1 still runs, so this failure comes from the
  // connection and not from the process check.
  f = failure_of(call_host(host, "m", nullptr));
  EXPECT_EQ(f.code, "dev_host_unreachable");
  EXPECT_EQ(f.message, "The dev host doesn't answer.");
  ASSERT_TRUE(f.detail);
  EXPECT_TRUE(f.detail->starts_with(url + ": ")) << *f.detail;
}

}  // namespace
}  // namespace varu::app
