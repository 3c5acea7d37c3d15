#include "dev/host/host_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/deploy/project_deploy.h"
#include "dev/host/dispatch.h"
#include "dev/host/server_list.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/curl_peer.h"
#include "tests/support/flood.h"
#include "tests/support/slow_heads.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using testing::curl;

// A host API over a fresh dev home, reached by curl.
struct Api {
  testing::TempDir dir;
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::unique_ptr<HostServer> server;
  std::string base;
  std::string token = std::string(32, 'c') + std::string(32, 'd');

  Api() {
    auto manager =
        DevManager::open(dir / "dev", with_workspaces({.project_deployer = std::make_shared<LinkedProjectDeployer>()}));
    EXPECT_TRUE(manager);
    state->manager = std::move(*manager);
    auto bound = HostServer::bind();
    EXPECT_TRUE(bound);
    server = std::move(*bound);
    base = fmt::format("http://127.0.0.1:{}", server->port());
    state->info = HostInfo{.url = base, .token = token, .pid = 7, .version = "0.3.0", .started_at = "t", .exe = "e"};
    state->server_list = create_server_list_state(dir / "dev", base);
    server->serve(state);
  }
  std::string bearer() const { return "Authorization: Bearer " + token; }
  testing::CurlAnswer get(const std::string& path, std::vector<std::string> args = {}) {
    return curl(dir.path(), args, base + path);
  }
  testing::CurlAnswer call(const std::string& body, std::vector<std::string> extra = {},
                           const std::string& body_file = "body.json", int max_time = 10) {
    const auto file = dir.write(body_file, body);
    std::vector<std::string> args{"-H", bearer(), "-H", "Content-Type: application/json", "--data-binary",
                                  "@" + file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(dir.path(), args, base + "/api/call", max_time);
  }
};

TEST(HostApi, RoutesAndChecksAnswerTheirStatus) {
  Api api;
  const std::string auth = api.bearer();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"info without a token", {}, "/api/info", 401},
      {"unknown path without a token", {}, "/nowhere", 401},
      {"lower-case bearer", {"-H", "Authorization: bearer " + api.token}, "/api/info", 401},
      {"wrong token", {"-H", "Authorization: Bearer " + std::string(64, 'e')}, "/api/info", 401},
      {"blanks around the token", {"-H", "Authorization: Bearer   " + api.token + "  "}, "/api/info", 200},
      {"info", {"-H", auth}, "/api/info", 200},
      {"local origin with a port", {"-H", auth, "-H", "Origin: http://localhost:5173"}, "/api/info", 200},
      {"ipv6 loopback origin", {"-H", auth, "-H", "Origin: https://[::1]:8080"}, "/api/info", 200},
      {"origin in capitals", {"-H", auth, "-H", "Origin: http://LOCALHOST"}, "/api/info", 403},
      {"origin that only begins local", {"-H", auth, "-H", "Origin: http://localhost.example"}, "/api/info", 403},
      {"null origin", {"-H", auth, "-H", "Origin: null"}, "/api/info", 403},
      {"foreign origin without a token", {"-H", "Origin: http://example.com"}, "/api/info", 403},
      {"GET on the call route", {"-H", auth}, "/api/call", 404},
      {"POST on the info route", {"-H", auth, "-X", "POST"}, "/api/info", 404},
      {"trailing slash", {"-H", auth}, "/api/info/", 404},
      {"other case", {"-H", auth}, "/API/info", 404},
      {"unknown path", {"-H", auth}, "/nowhere", 404},
      {"query is ignored", {"-H", auth}, "/api/info?x=1", 200},
      // The route is picked on the path as sent, the one the checks saw.
      {"percent-encoded info", {"-H", auth}, "/api/%69nfo", 404},
      {"percent-encoded events", {"-H", auth}, "/api/%65vents", 404},
      {"percent-encoded call", {"-H", auth, "--data", "{}"}, "/api/%63all", 404},
      {"percent-encoded server-list route with the host token", {"-H", auth, "--data", "{}"},
       "/api/server-list/%61ction", 404},
  };
  for (const auto& c : cases) {
    const auto a = api.get(c.path, c.args);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_NE(a.head.find("WWW-Authenticate: Bearer"), std::string::npos) << c.name;
    }
    if (c.status != 200) {
      EXPECT_EQ(a.body, "") << c.name;
    }
  }
}

// Every answer names the host, so that a client tells it from another
// program on the port of a host that is gone: the routes', the checks'
// refusals, the server's own refusals, calls on its own path and on the
// library's.
TEST(HostApi, EveryAnswerNamesTheHostsPid) {
  Api api;
  const std::string auth = api.bearer();
  std::vector<std::string> many_lines;
  for (int i = 0; i < 101; ++i) many_lines.insert(many_lines.end(), {"-H", fmt::format("X-Line-{}: x", i)});
  struct Case {
    std::string name;
    testing::CurlAnswer answer;
    int status;
  };
  const std::vector<Case> cases = {
      {"info", api.get("/api/info", {"-H", auth}), 200},
      {"no token", api.get("/api/info"), 401},
      {"a foreign origin", api.get("/api/info", {"-H", auth, "-H", "Origin: http://example.com"}), 403},
      {"an unknown path", api.get("/nowhere", {"-H", auth}), 404},
      {"too many header lines", api.get("/api/info", many_lines), 431},
      {"a call", api.call(R"({"method": "dev_clients_list", "params": {}})"), 200},
      {"a call that isn't JSON", api.call("not json"), 400},
      {"a chunked call", api.call(R"({"method": "dev_clients_list"})", {"-H", "Transfer-Encoding: chunked"}), 200},
      {"the server list's route", curl(api.dir.path(), {"-H", auth}, api.base + "/api/server-list/action"), 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.name;
    EXPECT_NE(c.answer.head.find("\r\nVaru-Host-Pid: 7\r\n"), std::string::npos) << c.name << "\n" << c.answer.head;
  }
}

TEST(HostApi, InfoNeverCarriesTheToken) {
  Api api;
  const auto a = api.get("/api/info", {"-H", api.bearer()});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.find("token"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find(api.token), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(a.body),
            (nlohmann::json{{"exe", "e"}, {"pid", 7}, {"protocol", 1}, {"startedAt", "t"}, {"url", api.base},
                            {"version", "0.3.0"}}));
}

TEST(HostApi, CallBodiesAreReadUpToTheirLimit) {
  Api api;
  const auto envelope = [](const testing::CurlAnswer& a) { return nlohmann::json::parse(a.body); };

  // [] and a number for "method" are the empty name, with null params.
  for (const std::string body : {"[]", R"({"method": 5, "params": "x"})"}) {
    const auto a = api.call(body);
    ASSERT_EQ(a.status, 200) << body;
    EXPECT_EQ(envelope(a), (nlohmann::json{{"error", {{"code", "not_implemented"},
                                                      {"message", "The dev host has no method \"\"."}}},
                                           {"ok", false}}))
        << body;
  }
  EXPECT_EQ(api.call("not json").status, 400);
  EXPECT_EQ(api.call("").status, 400);

  const auto ok = api.call(R"({"method": "dev_clients_list", "params": {}})");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(envelope(ok), (nlohmann::json{{"ok", true}, {"result", nlohmann::json::array()}}));

  // A JSON body of exactly 16 MiB is read; one byte more is refused unread.
  const std::string head = R"({"method": "dev_nothing", "pad": ")";
  std::string exact = head + std::string(kMaxCallBody - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxCallBody);
  const auto at_limit = api.call(exact);
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_NE(at_limit.body.find("dev_nothing"), std::string::npos);
  exact.insert(exact.size() - 2, "x");
  const auto over = api.call(exact);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "");

  // Without the token the body isn't looked at.
  const auto file = api.dir.write("b.json", "not json");
  EXPECT_EQ(curl(api.dir.path(), {"--data-binary", "@" + file.string()}, api.base + "/api/call").status, 401);
}

TEST(HostApi, EventStreamFollowsTheChannelUntilShutdown) {
  Api api;
  testing::CurlAnswer stream;
  // The stream's files in a folder of their own.
  const std::filesystem::path scratch = api.dir / "stream";
  std::filesystem::create_directories(scratch);
  std::thread reader([&] {
    stream = curl(scratch, {"-N", "-H", api.bearer()}, api.base + "/api/events?names=dev_log,task");
  });
  auto streamed = [&] {
    for (const auto& f : std::filesystem::directory_iterator(scratch))
      if (f.path().filename().string().starts_with("curl-body")) return testing::TempDir::read(f.path());
    return std::string();
  };
  // Events go out once the stream has subscribed.
  ASSERT_TRUE(varu::testing::eventually([&] { return api.state->events.receiver_count() > 0; }));
  ASSERT_EQ(api.state->events.receiver_count(), 1u);
  api.state->events.send(std::make_shared<const HostEvent>(HostEvent{.name = "dev_test", .data = "{}"}));
  api.state->events.send(std::make_shared<const HostEvent>(HostEvent{.name = "task", .data = R"({"id":1})"}));
  // curl writes what it reads as it comes (-N): the event is out before the shutdown.
  ASSERT_TRUE(varu::testing::eventually([&] {
    return streamed().find("event: task") != std::string::npos;
  }, varu::testing::timeouts::process())) << "the task event never came";
  const auto cancelled = std::chrono::steady_clock::now();
  api.state->shutdown.cancel();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, varu::testing::timeouts::event())
      << "the stream outlived the shutdown";
  EXPECT_EQ(stream.status, 200);
  EXPECT_NE(stream.head.find("Content-Type: text/event-stream"), std::string::npos) << stream.head;
  EXPECT_EQ(stream.body, ": subscribed\n\nevent: task\ndata: {\"id\":1}\n\n");
  EXPECT_EQ(curl(api.dir.path(), {}, api.base + "/api/events").status, 401);
}

TEST(HostApi, ServerListRouteChecksItsCallerBeforeItsBody) {
  Api api;
  const std::string path = api.base + "/api/server-list/action";
  const std::string auth = "Authorization: Bearer " + api.state->server_list->control.token;
  const auto json_error = [](const testing::CurlAnswer& a) { return nlohmann::json::parse(a.body)["error"]; };

  auto a = curl(api.dir.path(), {"-H", auth, "-H", "Origin: http://localhost", "--data", "{}"}, path);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(json_error(a), "Browsers can't use this route.");
  // The host token is not the list's.
  a = curl(api.dir.path(), {"-H", api.bearer(), "--data", "{}"}, path);
  EXPECT_EQ(a.status, 401);
  EXPECT_NE(a.head.find("WWW-Authenticate: Bearer"), std::string::npos);
  a = curl(api.dir.path(), {"-H", auth}, path);
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(json_error(a), "Use POST.");
  const auto big = api.dir.write("big.json", std::string(kMaxActionBody + 1, ' '));
  a = curl(api.dir.path(), {"-H", auth, "--data-binary", "@" + big.string()}, path);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(json_error(a), "The request is too big.");
  a = curl(api.dir.path(), {"-H", auth, "--data", R"({"server": "a", "action": "Start"})"}, path);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json_error(a), "Unknown action \"Start\": start, stop, restart or rebuild.");
  a = curl(api.dir.path(), {"-H", auth, "--data", R"({"server": "nope", "action": "start"})"}, path);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(json_error(a), "There's no dev server \"nope\".");
}

// Whether a process of the group still lives (a zombie counts as gone: it
// only waits for its parent to read its end).
bool group_alive(pid_t group) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::TempDir::read(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// A local user without the token holds every connection the host takes with
// slow heads and opens each one the host closes again at once: real calls,
// 30 in a row, each once the heads it pushed out are back, are all answered.
TEST(HostApi, RealCallsAreAnsweredBesideSlowHeadsThatComeBack) {
  Api api;
  testing::SlowHeads heads(api.server->port(), 64);
  ASSERT_TRUE(testing::eventually([&] { return heads.holding() == 64; }));
  const std::string body = R"({"method":"dev_host_info"})";
  const std::string request = fmt::format(
      "POST /api/call HTTP/1.1\r\nHost: x\r\n{}\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      api.bearer(), body.size(), body);
  const auto answers = testing::paced_exchanges(api.server->port(), request, 30, heads, testing::timeouts::event());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 200 ") && answers[i].find(R"("ok":true)") != std::string::npos)
        << "call " << i << ": " << answers[i];
  }
  EXPECT_GT(heads.reconnects(), 0u) << "the slow heads never had to come back";
}

// Local users without the token send whole heads and hold the refused
// connections without reading: real calls beside them are all answered.
TEST(HostApi, RealCallsAreAnsweredBesideHeldRefusedHeads) {
  constexpr std::size_t kFiles = 4096;
  if (!testing::raise_file_limit(kFiles)) GTEST_SKIP() << "needs " << kFiles << " descriptors";
  const auto answered = [](const std::string& got) {
    return got.starts_with("HTTP/1.1 200 ") && got.find(R"("ok":true)") != std::string::npos;
  };
  for (const std::size_t clients : {64, 128, 512}) {
    SCOPED_TRACE(fmt::format("{} held refused heads", clients));
    Api api;
    const std::string body = R"({"method":"dev_host_info"})";
    const std::string request = fmt::format(
        "POST /api/call HTTP/1.1\r\nHost: x\r\n{}\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: {}\r\n\r\n{}",
        api.bearer(), body.size(), body);
    testing::Flood flood(api.server->port(), testing::Flood::Kind::RefusedHeads, clients, 200'000,
                         "POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(testing::eventually([&] { return flood.answered() >= clients; }));
    constexpr std::size_t kCalls = 8;
    EXPECT_EQ(testing::calls_beside(flood, api.server->port(), request, kCalls, answered, testing::timeouts::event()),
              kCalls);
  }
}

// A dev server adopted from a folder, with a linked project "plugin" that
// builds with `build`: the server's id and the project's folder.
std::pair<std::string, std::filesystem::path> server_with_build(Api& api, const std::string& build) {
  auto call = [&](std::string_view method, const nlohmann::json& params) {
    auto doc = core::json::Document::parse(params.dump());
    return dispatch_host_call(*api.state, method, doc->root());
  };
  const auto folder = api.dir.write("survival/paper-1.21.4.jar", "jar").parent_path();
  api.dir.write("survival/server.properties", "server-port=25999\n");
  const auto adopted = call("dev_server_adopt_folder", {{"request", {folder.string(), "Survival"}}});
  EXPECT_TRUE(adopted);
  if (!adopted) return {};
  const std::string id = (*adopted)["id"];
  const auto project = api.dir.write("plugin/build.gradle", "").parent_path();
  EXPECT_TRUE(
      call("dev_project_link", {{"serverId", id}, {"spec", {{"path", project.string()}, {"buildCommand", build}}}}));
  return {id, project};
}

// A connection to the host with one call sent whole on it.
base::UniqueFd send_call(const Api& api, const nlohmann::json& call) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(api.server->port());
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string body = call.dump();
  const std::string request = fmt::format(
      "POST /api/call HTTP/1.1\r\nHost: x\r\n{}\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      api.bearer(), body.size(), body);
  EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

TEST(HostApi, ACallerThatHangsUpStopsItsDeploysBuild) {
  Api api;
  auto call = [&](std::string_view method, const nlohmann::json& params) {
    auto doc = core::json::Document::parse(params.dump());
    return dispatch_host_call(*api.state, method, doc->root());
  };
  // The build starts a process of its own in its group, then waits.
  const auto linked = server_with_build(api, "echo $$ > started.tmp; sleep 600 & mv started.tmp started; wait");
  const std::string& id = linked.first;
  const std::filesystem::path& project = linked.second;
  ASSERT_FALSE(id.empty());
  {
    const base::UniqueFd fd = send_call(
        api, {{"method", "dev_deploy"}, {"params", {{"serverId", id}, {"projectId", "plugin"}, {"build", true}}}});
    ASSERT_TRUE(varu::testing::eventually([&] { return std::filesystem::exists(project / "started"); },
                                          varu::testing::timeouts::process()));
  }  // the caller hangs up with the build under way
  const pid_t group = std::stoi(testing::TempDir::read(project / "started"));
  ASSERT_GT(group, 1);
  const bool gone = varu::testing::eventually([&] { return !group_alive(group); }, varu::testing::timeouts::process());
  if (!gone) ::kill(-group, SIGKILL);
  ASSERT_TRUE(gone) << "the build's processes outlived the call";
  // The server's deploy turn is free again: the next deploy runs at once.
  const auto next = call("dev_deploy", {{"serverId", id}, {"projectId", "plugin"}, {"build", false}});
  ASSERT_FALSE(next);
  EXPECT_EQ(core::error_code(next.error()), "dev_deploy_no_jar");
}

// A caller that sends its deploy and then shuts its sending side (as
// `nc -N` and many scripts do) is still there: the build runs to its end
// and the caller reads the deploy's answer whole.
TEST(HostApi, AHalfClosedCallerGetsItsDeploysAnswer) {
  Api api;
  // The build goes on once the test says so, after the caller's end came.
  const auto linked = server_with_build(api, "touch started; while [ ! -e go ]; do sleep 0.05; done; touch built");
  const std::string& id = linked.first;
  const std::filesystem::path& project = linked.second;
  ASSERT_FALSE(id.empty());
  const base::UniqueFd fd = send_call(
      api, {{"method", "dev_deploy"}, {"params", {{"serverId", id}, {"projectId", "plugin"}, {"build", true}}}});
  ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
  ASSERT_TRUE(varu::testing::eventually([&] { return std::filesystem::exists(project / "started"); },
                                        varu::testing::timeouts::process()));
  api.dir.write("plugin/go", "");
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + varu::testing::timeouts::process();
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(std::filesystem::exists(project / "built")) << "the build didn't run to its end";
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  EXPECT_EQ(body["ok"], false) << answer;
  EXPECT_EQ(body["error"]["code"], "dev_deploy_no_jar") << answer;
}

// A workspace action whose program waits for good is stopped by a cancel of
// its run id: its whole group is killed, its call answers the run as
// cancelled, and a second cancel finds nothing.
TEST(HostApi, ACancelOfAnActionRunKillsItsGroupAndEndsItCancelled) {
  Api api;
  const auto ws = api.dir.write("ws/varu-dev.yml",
                                "version: 1\nid: ws\nactions:\n"
                                "  wait: {run: [sh, -c, 'echo $$ > started.tmp; sleep 600 & "
                                "mv started.tmp started; wait']}\n")
                      .parent_path();
  const auto added = api.call(nlohmann::json{{"method", "dev_workspace_add"}, {"params", {{"path", ws.string()}}}}.dump());
  ASSERT_EQ(added.status, 200) << added.body;

  const int bound = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(4 * testing::timeouts::process()).count()) + 1;
  testing::CurlAnswer ran;
  std::thread run([&] {
    ran = api.call(nlohmann::json{{"method", "dev_action_run"}, {"params", {{"action", "wait"}, {"runId", "r1"}}}}.dump(),
                   {}, "run.json", bound);
  });
  const bool started = testing::eventually([&] { return std::filesystem::exists(ws / "started"); },
                                           testing::timeouts::process());
  const auto cancel = [&] {
    return api.call(nlohmann::json{{"method", "dev_action_cancel"}, {"params", {{"runId", "r1"}}}}.dump(), {},
                    "cancel.json");
  };
  const auto cancelled = cancel();
  run.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(nlohmann::json::parse(cancelled.body, nullptr, false)["result"],
            (nlohmann::json{{"runId", "r1"}, {"cancelled", true}}))
      << cancelled.body;

  const pid_t group = std::stoi(testing::TempDir::read(ws / "started"));
  ASSERT_GT(group, 1);
  const bool gone = testing::eventually([&] { return !group_alive(group); }, testing::timeouts::process());
  if (!gone) ::kill(-group, SIGKILL);
  EXPECT_TRUE(gone) << "the action's processes outlived its cancel";

  const auto answer = nlohmann::json::parse(ran.body, nullptr, false);
  ASSERT_EQ(ran.status, 200) << ran.body;
  const auto& result = answer["result"];
  EXPECT_EQ(result["cancelled"], true) << ran.body;
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["timedOut"], false);
  EXPECT_FALSE(result.contains("exitCode")) << "killed, not exited";

  // The run has ended: nothing is left to cancel.
  const auto again = cancel();
  EXPECT_NE(again.body.find("dev_action_not_running"), std::string::npos) << again.body;
}

// The Deploy tab's deploy (the workspace's deploy action) whose build
// blocks in a process of its own is stopped by a cancel of its run id and
// by a caller that hangs up: the build's whole group is killed, and the next
// deploy gets the build turn at once.
TEST(HostApi, ADeployActionsBuildStopsOnItsCancelAndOnAHangUp) {
  Api api;
  const auto ws =
      api.dir
          .write("ws/varu-dev.yml", "version: 1\nid: ws\ndeploy:\n  projects: [plugins/*]\n  build: [sh, build.sh]\n")
          .parent_path();
  const auto project = ws / "plugins" / "chat";
  const auto build = [&](const std::string& script) { api.dir.write("ws/plugins/chat/build.sh", script + "\n"); };
  build("exit 0");
  const auto added =
      api.call(nlohmann::json{{"method", "dev_workspace_add"}, {"params", {{"path", ws.string()}}}}.dump());
  ASSERT_EQ(added.status, 200) << added.body;
  const auto deploy_call = [](const std::string& run_id) {
    return nlohmann::json{{"method", "dev_action_run"},
                          {"params", {{"action", "deploy"}, {"args", {"chat"}}, {"runId", run_id}}}};
  };
  const int bound =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(4 * testing::timeouts::process()).count()) + 1;

  for (const bool hang_up : {false, true}) {
    const std::string way = hang_up ? "a hang-up" : "a cancel";
    const std::string run_id = hang_up ? "d2" : "d1";
    std::filesystem::remove(project / "started");
    build("echo $$ > started.tmp; sleep 600 & mv started.tmp started; wait");
    const auto started = [&] {
      return testing::eventually([&] { return std::filesystem::exists(project / "started"); },
                                 testing::timeouts::process());
    };
    if (hang_up) {
      {
        const base::UniqueFd fd = send_call(api, deploy_call(run_id));
        ASSERT_TRUE(started()) << way;
      }  // the caller hangs up with the build under way
    } else {
      testing::CurlAnswer ran;
      std::thread run([&] { ran = api.call(deploy_call(run_id).dump(), {}, "run.json", bound); });
      const bool began = started();
      const auto cancelled = api.call(
          nlohmann::json{{"method", "dev_action_cancel"}, {"params", {{"runId", run_id}}}}.dump(), {}, "cancel.json");
      run.join();
      ASSERT_TRUE(began) << way;
      EXPECT_EQ(nlohmann::json::parse(cancelled.body, nullptr, false)["result"],
                (nlohmann::json{{"runId", run_id}, {"cancelled", true}}))
          << cancelled.body;
      const auto result = nlohmann::json::parse(ran.body, nullptr, false)["result"];
      EXPECT_EQ(result["ok"], false) << ran.body;
      EXPECT_EQ(result["cancelled"], true) << ran.body;
      // Stopped, not failed: no exit code, and no failure among its lines.
      EXPECT_FALSE(result.contains("exitCode")) << ran.body;
      EXPECT_NE(result["output"].back(), "deploy: Cancelled.") << ran.body;
    }
    const pid_t group = std::stoi(testing::TempDir::read(project / "started"));
    ASSERT_GT(group, 1) << way;
    const bool gone = testing::eventually([&] { return !group_alive(group); }, testing::timeouts::process());
    if (!gone) ::kill(-group, SIGKILL);
    ASSERT_TRUE(gone) << way << ": the build's processes outlived it";

    // The build turn is free: the next deploy builds at once.
    build("echo built > built");
    std::filesystem::remove(project / "built");
    const auto next = api.call(deploy_call("next").dump(), {}, "next.json", bound);
    ASSERT_EQ(next.status, 200) << way << ": " << next.body;
    EXPECT_TRUE(std::filesystem::exists(project / "built")) << way << ": " << next.body;
    EXPECT_EQ(nlohmann::json::parse(next.body, nullptr, false)["result"]["deploy"]["error"],
              "the build of chat left no plugin or Fabric mod jar in build/libs/*.jar")
        << next.body;
  }
}

}  // namespace
}  // namespace varu::dev
