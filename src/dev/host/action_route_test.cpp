/*
 * Checks the action route from its caller check to a server that really starts, mostly by calling
 * the route function with a hand-made request and once over HTTP with curl. The helpers build the
 * request, add the control token and return the answer, whose status and error text the tests
 * compare. Accepted actions run on a task of their own, so two tests hold the server's operation
 * lock while they look at the pending marks, then release it and wait for the map to empty before
 * they read the log. The memory floor setting steers the budget check: 0 lets starts through, 1u
 * << 30 stops them.
 */
#include "dev/host/action_route.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "base/ascii.h"
#include "dev/host/dev_events.h"
#include "dev/host/host_server.h"
#include "dev/host/host_state.h"
#include "dev/host/server_list_test_support.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_status.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/curl_peer.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using online::local_http::Answer;

// Owns the texts that the route's request only views, so it must live until the call returns. By
// default it is a POST with no headers and an empty body.
struct Request {
  std::string method = "POST";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A request with the control token unless `headers` are given.
Answer call(DevManager& manager, const std::shared_ptr<ServerListState>& state, Request r, bool with_token = true) {
  // The token goes behind the headers a case brings, and the lookup below returns the first match.
  // A case that tests its own `Authorization`, or none, therefore has to pass `with_token` as
  // false.
  if (with_token) r.headers.emplace_back("Authorization", "Bearer " + state->control.token);
  // The lambdas borrow `r`, which works because the route uses the request only until it returns:
  // the spawned task is given the pairs and never the request.
  const ActionRouteRequest request{
      .method = r.method,
      .header = [&](std::string_view name) -> std::optional<std::string_view> {
        // HTTP header names don't depend on case, so the lookup mustn't either.
        for (const auto& [k, v] : r.headers)
          if (base::equal_ignoring_ascii_case(k, name)) return v;
        return std::nullopt;
      },
      .read_body = [&](std::size_t limit) -> std::optional<std::string> {
        // A body of exactly `limit` bytes is still read; one byte more gives none, which the route
        // turns into 413.
        if (r.body.size() > limit) return std::nullopt;
        return r.body;
      }};
  return serve_server_list_action(manager, state, request);
}
Answer call(ListBench& b, Request r, bool with_token = true) {
  return call(*b.manager, b.state, std::move(r), with_token);
}

Answer post(DevManager& manager, const std::shared_ptr<ServerListState>& state, std::string_view server,
            std::string_view action) {
  // Builds the object form of the body through the JSON library, so ids and actions are escaped.
  // The array form and broken bodies are written out by hand in the tests.
  return call(manager, state, {.body = nlohmann::json{{"server", server}, {"action", action}}.dump()});
}
Answer post(ListBench& b, std::string_view server, std::string_view action) {
  return post(*b.manager, b.state, server, action);
}

std::string error_of(const Answer& a) {
  // The last argument turns off exceptions: text that isn't JSON gives a discarded value, and the
  // raw body is returned, so a failed comparison shows what the route sent.
  auto doc = nlohmann::json::parse(a.body, nullptr, false);
  return doc.is_object() && doc.contains("error") ? doc["error"].get<std::string>() : a.body;
}

using varu::testing::eventually;
namespace timeouts = varu::testing::timeouts;

// Starts go through whatever the machine's free memory is now.
void allow_any_memory(DevManager& manager) {
  // ASSERT_TRUE needs a function returning void, and when it fails it leaves this helper only, not
  // the test that called it.
  ASSERT_TRUE(update_dev_settings(manager, nlohmann::ordered_json{{"memoryFloorMb", 0}}));
}

// An empty map says that every accepted action had its turn, whether it worked, failed or was
// skipped. Success has to be checked separately.
bool nothing_pending_in(ServerListState& state) { return state.pending_copy().empty(); }
bool nothing_pending(ListBench& b) { return nothing_pending_in(*b.state); }

// No server "x" exists, so a 404 here is a good sign: the request got past the caller, method,
// size, body and action name checks and failed only at the lookup.
TEST(ActionRoute, GuardMethodBodyAndRequestForm) {
  ListBench b;
  const std::string token = b.state->control.token;
  const std::string bad_token = "The token is missing or wrong: read it again from the server list.";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint16_t status;
  };
  // The two `Origin` rows carry the right token, which shows that the header alone is enough for
  // 403. The last row has two blanks before the token and two behind it; it is accepted as a
  // caller and gets 404 for the unknown server.
  const Case guards[] = {
      {"local origin with the token", {{"Origin", "http://localhost"}, {"Authorization", "Bearer " + token}}, 403},
      {"empty origin", {{"Origin", ""}, {"Authorization", "Bearer " + token}}, 403},
      {"no token", {}, 401},
      {"lower-case bearer", {{"Authorization", "bearer " + token}}, 401},
      {"no space", {{"Authorization", "Bearer" + token}}, 401},
      {"extra characters", {{"Authorization", "Bearer " + token + "x"}}, 401},
      {"the host's own token", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"spaces around it", {{"Authorization", "Bearer  " + token + "  "}}, 404},
  };
  for (const auto& c : guards) {
    const Answer a = call(b, {.headers = c.headers, .body = R"({"server": "x", "action": "start"})"}, false);
    EXPECT_EQ(a.status, c.status) << c.name;
    // HTTP wants a `WWW-Authenticate` challenge with a 401, so the header is checked along with
    // the text.
    if (c.status == 401) {
      EXPECT_EQ(error_of(a), bad_token);
      EXPECT_NE(std::find(a.headers.begin(), a.headers.end(), std::pair<std::string, std::string>(
                                                                  "WWW-Authenticate", "Bearer")),
                a.headers.end());
    }
    if (c.status == 403) {
      EXPECT_EQ(error_of(a), "Browsers can't use this route.");
    }
  }

  // The body is empty here, which would give 400; getting 405 shows that the method is checked
  // before the body.
  EXPECT_EQ(call(b, {.method = "GET"}).status, 405);
  EXPECT_EQ(error_of(call(b, {.method = "GET"})), "Use POST.");

  // The limit is 65,536 bytes: one more is too big, exactly that is read.
  std::string padded = R"({"server": "x", "action": "start"})";
  // Blanks behind the closing brace are valid JSON, so the padding changes the size and nothing
  // else: 65,536 bytes are read and parsed, and the request ends at the unknown server.
  padded.resize(65536, ' ');
  EXPECT_EQ(call(b, {.body = padded}).status, 404);
  padded.push_back(' ');
  const Answer big = call(b, {.body = padded});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(error_of(big), "The request is too big.");

  const std::string bad_body =
      R"(The body must be {"server": "<id>", "action": "start" | "stop" | "restart" | "rebuild"}.)";
  // Covers text that isn't JSON, arrays of one and three items, a missing, a repeated and a
  // non-text member, text behind the object, and a root that is neither object nor array. All of
  // them get the same message.
  for (const char* body : {"", "not json", R"(["x"])", R"(["x", "start", "y"])", R"({"server": "x"})",
                           R"({"server": "x", "server": "y", "action": "start"})", R"({"server": 1, "action": "start"})",
                           R"({"server": "x", "action": "start"} x)", R"("start")"}) {
    const Answer a = call(b, {.body = body});
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(error_of(a), bad_body) << body;
  }
  // Action names depend on case. The body's form is right this time, so the answer names the
  // unknown action instead.
  const Answer capital = call(b, {.body = R"({"server": "x", "action": "Start"})"});
  EXPECT_EQ(capital.status, 400);
  EXPECT_EQ(error_of(capital), "Unknown action \"Start\": start, stop, restart or rebuild.");
  // Extra members are ignored, and the array form is read too.
  EXPECT_EQ(error_of(call(b, {.body = R"({"action": "stop", "x": [1], "server": "x"})"})),
            "There's no dev server \"x\".");
  EXPECT_EQ(call(b, {.body = R"(  ["x", "stop"]  )"}).status, 404);
  EXPECT_TRUE(nothing_pending(b));
}

// Marks are set only after the last check, so each refusal must leave the pending map as it was;
// the check for an empty map after the budget refusal proves it.
TEST(ActionRoute, RefusalsChangeNothing) {
  ListBench b;
  LoopbackListener reachable;
  b.add(ListBench::external("ext", reachable.address()));
  auto paper = ListBench::managed("paper", testing::free_loopback_port());
  // Differs from the id on purpose: requests use "paper", while the messages use the display name
  // from the record.
  paper.name = "Paper Dev";
  b.add(paper);

  const Answer stop = post(b, "paper", "stop");
  EXPECT_EQ(stop.status, 409);
  EXPECT_EQ(error_of(stop), "Paper Dev isn't running.");
  // The server is stopped as well, but the rebuild line is checked before the one for stopped
  // servers and wins.
  EXPECT_EQ(error_of(post(b, "paper", "rebuild")), "Paper Dev has no rebuild action in its workspace.");
  EXPECT_EQ(error_of(post(b, "ext", "restart")), "ext runs elsewhere: the launcher can't start or stop it.");
  // A pending start makes the server "starting" for the list.
  b.state->pending.with([](auto& actions) { actions["paper"] = ServerAction::Start; });
  EXPECT_EQ(error_of(post(b, "paper", "start")), "Paper Dev is starting: wait until it runs.");
  // No task was spawned for this mark, so nothing else would erase it. Left in place, it would
  // turn the start below into a 409 before the memory check is reached.
  b.state->pending.with([](auto& actions) { actions.clear(); });

  struct Refusal {
    ServerAction action;
    ListedState state;
    bool controllable;
    const char* message;
  };
  // These combinations go straight to the message function, so no server has to be brought into
  // each state. The last row shows that the advice to wait comes before the rebuild message.
  const Refusal table[] = {
      {ServerAction::Stop, ListedState::Stopping, true, "S is stopping: wait until it stopped."},
      {ServerAction::Start, ListedState::Running, true, "S is already running."},
      {ServerAction::Stop, ListedState::Crashed, true, "S isn't running (it crashed): start it."},
      {ServerAction::Rebuild, ListedState::Starting, true, "S is starting: wait until it runs."},
  };
  for (const auto& r : table) EXPECT_EQ(refuse_server_list_action("S", r.action, r.state, r.controllable), r.message);

  // Too little free memory: 503 with the budget's message and detail.
  ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json{{"memoryFloorMb", 1u << 30}}));
  // The floor is 1u << 30 = 1073741824 MiB, far more than a machine has free, so the start is
  // refused wherever the test runs. The amount available differs each time, which is why only the
  // beginning and end of the text are compared.
  const Answer budget = post(b, "paper", "start");
  EXPECT_EQ(budget.status, 503);
  EXPECT_TRUE(error_of(budget).starts_with("There isn't enough free memory to start a server: ")) << budget.body;
  EXPECT_TRUE(error_of(budget).ends_with(
      "MiB available, the floor is 1073741824 MiB (dev settings memoryFloorMb): stop a server or a client first."));
  EXPECT_TRUE(nothing_pending(b));

  // The one line of an error.
  EXPECT_EQ(host_error_text(core::CoreError::area("x", "It failed...", {}, "disk full")), "It failed: disk full.");
  EXPECT_EQ(host_error_text(core::CoreError::area("x", "It failed.", {}, "")), "It failed.");
  EXPECT_FALSE(unavailable_refusal(core::Status{}));
}

// One request for the backend has to mark both servers. The backend's turn comes first and fails,
// the proxy's start is skipped, and both marks must still disappear.
TEST(ActionRoute, BackendWithStoppedProxyAndAFailingFirstStart) {
  ListBench b;
  testing::LogCapture log(b.home, "varu_dev::host=warn");
  allow_any_memory(*b.manager);
  // Neither has a jar: the backend's start fails, so the proxy's is skipped.
  auto lobby = ListBench::managed("lobby", testing::free_loopback_port());
  // Both links carry the network id "net", which ties this backend to the proxy below; the ports
  // alone wouldn't.
  lobby.network = NetworkLink{.id = "net", .role = NetworkRole::Backend, .name = "lobby"};
  auto backend = b.add(lobby);
  auto proxy = ListBench::managed("proxy", testing::free_loopback_port(), ServerKind::Velocity);
  proxy.network = NetworkLink{.id = "net", .role = NetworkRole::Proxy, .name = "proxy"};
  b.add(proxy);

  // Hold the backend's operation lock so the batch waits, and look at the
  // marks meanwhile.
  auto held = backend->operation_lock.lock(core::async::Until::forever());
  ASSERT_TRUE(held);
  // The answer comes although the lock is held, because the route only marks and spawns. The task
  // can't finish the backend's start until the lock is released, so the marks stay in place for
  // the checks below.
  const Answer ok = post(b, "lobby", "start");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  // Nobody asked for the proxy: its mark comes from the extra pair the route adds for a backend
  // behind a stopped proxy.
  EXPECT_EQ(b.state->pending_copy(),
            (std::map<std::string, ServerAction>{{"lobby", ServerAction::Start}, {"proxy", ServerAction::Start}}));
  EXPECT_EQ(error_of(post(b, "lobby", "start")), "lobby is starting: wait until it runs.");
  // The proxy was only pulled in, yet its mark refuses a start of its own just the same.
  EXPECT_EQ(error_of(post(b, "proxy", "start")), "proxy is starting: wait until it runs.");
  // Released only after the marks were compared; from here on the task may erase them at any
  // moment.
  held->unlock();

  // A warning is written before its server's mark is erased, so once the map is empty the log
  // holds every failure of the batch.
  ASSERT_TRUE(eventually([&] { return nothing_pending(b); }, timeouts::process()));
  EXPECT_EQ(log.count("server list: Start failed: This server has no jar to start.  server=lobby"), 1u) << log.text();
  // The shorter text would also match a failure of the proxy. One hit for both texts means that
  // the backend's start failed and the proxy's was never tried.
  EXPECT_EQ(log.count("server list: Start failed"), 1u);
}

// Rebuilding a running server stops it first, so the memory check doesn't
// hold it back; the server is restarted with its workspace's rebuild step.
TEST(ActionRoute, RebuildOfARunningServerSkipsTheMemoryCheck) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  testing::LogCapture log(b.home, "varu_dev::host=warn");
  // Started while the memory floor is still at its default, since raising it first would stop this
  // start as well.
  auto started = b.start(b.plan(), 60s);
  ASSERT_TRUE(started) << started.error().to_string();
  // Kept from before the request, so that the end of this very run can be checked after the
  // restart.
  const auto first = b.entry->run();
  // The link's workspace id must match the manifest's "w" below, and the manifest must have a
  // "rebuild" action; otherwise the route would refuse the request with 409.
  b.entry->set_link(WorkspaceLink{.workspace_id = "w", .server_id = "paper"});
  auto manifest = std::make_shared<LoadedWorkspace>();
  manifest->id = "w";
  manifest->manifest.actions["rebuild"] = ActionSpec{.run = {"./rebuild"}};
  b.manager->replace_workspaces({WorkspaceEntry{.root = b.home / "ws", .servers = {"paper"}, .manifest = manifest}});
  ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json{{"memoryFloorMb", 1u << 30}}));
  auto state = create_server_list_state(b.home / "dev", "http://127.0.0.1:1");

  // Held: the batch waits, and the mark shows meanwhile.
  auto held = b.entry->operation_lock.lock(core::async::Until::forever());
  const Answer ok = post(*b.manager, state, "paper", "rebuild");
  // With this floor a Start would get 503. The 200 shows that the route skipped its memory check
  // because the server is listed as running.
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(state->pending_action("paper"), ServerAction::Rebuild);
  held->unlock();
  ASSERT_TRUE(eventually([&] { return nothing_pending_in(*state); }, timeouts::process()));
  // The restart stopped the run; the start itself still keeps the floor.
  ASSERT_TRUE(wait_run_ended(*first, timeouts::process()));
  // The two halves of the restart are checked apart: the old run ended as "restarted", then the
  // new start failed at the floor. The second shows only in the log, as the request was answered
  // long before.
  EXPECT_EQ(run_summary(*first).end, "restarted");
  EXPECT_EQ(log.count("server list: Rebuild failed: There isn't enough free memory to start a server."), 1u)
      << log.text();
}

// The whole road a game takes: it reads `server-list.json`, posts to the
// control route the file names (here with curl, over the host's HTTP API),
// and sees the server's state change in the file.
TEST(ActionRoute, AGameStartsAndStopsARealServerThroughTheList) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  testing::TempDir home;
  auto state = std::make_shared<HostState>();
  state->manager =
      std::move(*DevManager::open(home / "dev", with_workspaces({.events = dev_event_sink(state->events)})));
  allow_any_memory(*state->manager);
  // Bound before the rest of the state is filled in, because the port is part of the address that
  // the list hands out. Serving begins once the manager, the info and the list are all in place.
  auto server = std::move(*HostServer::bind());
  const std::string base = fmt::format("http://127.0.0.1:{}", server->port());
  // This is the host's own token. The requests below use the control token from the list file
  // instead.
  state->info = HostInfo{.url = base, .token = std::string(64, 'h')};
  state->server_list = create_server_list_state(home / "dev", base);
  server->serve(state);

  auto config = ListBench::managed("paper", testing::free_loopback_port());
  config.name = "Paper";
  config.jar = "fake.jar";
  config.memory_mb = 256;
  auto entry = new_registry_entry("paper", home / "dev" / "servers" / "paper", config);
  state->manager->register_server(entry);
  ASSERT_TRUE(write_server_config(home / "dev", config, entry->record_folder));
  const fs::path files = home / "dev" / "servers" / "paper" / "server";
  testing::write_fake_server_properties(files, {.port = config.ports.game});
  fs::copy_file(*testing::fake_dev_server_jar(), files / "fake.jar");
  // Minecraft server software asks for an accepted EULA before it runs. The stream is a temporary,
  // so the file is written and closed at the end of this line.
  std::ofstream(files / "eula.txt") << "eula=true\n";

  std::thread watcher([state] {
    watch_server_list(*state->manager, *state->server_list, state->shutdown,
                      waiting_events_of(state->events.subscribe()));
  });
  // Nothing of the run, the watcher or the server outlives the test.
  struct Teardown {
    std::shared_ptr<HostState> state;
    std::shared_ptr<ServerEntry> entry;
    std::thread& watcher;
    std::unique_ptr<HostServer>& server;
    // Runs on an early return from a failed ASSERT too. The cancel must come before the join, or
    // the join would wait for a watcher that was never told to end; and without the join,
    // destroying a running std::thread would terminate the program.
    ~Teardown() {
      state->shutdown.cancel();
      watcher.join();
      server->stop();
      end_run(*entry);
    }
  } teardown{state, entry, watcher, server};

  const fs::path list = home / "dev" / "server-list.json";
  // Polls the file until it shows one server in the wanted state. Content that doesn't parse
  // counts as "not yet" and is simply read again.
  const auto listed = [&](std::string_view wanted, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          auto doc = nlohmann::json::parse(testing::TempDir::read(list), nullptr, false);
          return doc.is_object() && doc["servers"].size() == 1 && doc["servers"][0]["state"] == wanted;
        },
        limit);
  };
  ASSERT_TRUE(listed("stopped", timeouts::event()));
  const auto doc = nlohmann::json::parse(testing::TempDir::read(list));
  // The braces build a JSON array holding one text, not a plain text, which matches the list of
  // actions in the file.
  EXPECT_EQ(doc["servers"][0]["actions"], (nlohmann::json{"start"}));
  const std::string url = doc["control"]["url"];
  const std::string auth = "Authorization: Bearer " + doc["control"]["token"].get<std::string>();
  EXPECT_EQ(url, base + "/api/server-list/action");

  // `--data` makes curl send a POST, so no method has to be named.
  auto started = testing::curl(home.path(), {"-H", auth, "--data", R"({"server": "paper", "action": "start"})"}, url);
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"ok":true})");
  // The 200 only says that the action was accepted. Whether the server came up is seen in the
  // file, after a longer wait.
  ASSERT_TRUE(listed("running", timeouts::launcher()));
  EXPECT_EQ(nlohmann::json::parse(testing::TempDir::read(list))["servers"][0]["actions"],
            (nlohmann::json{"restart", "stop"}));

  auto again = testing::curl(home.path(), {"-H", auth, "--data", R"({"server": "paper", "action": "start"})"}, url);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(nlohmann::json::parse(again.body)["error"], "Paper is already running.");

  // Uses the array form this time, so both body forms go over real HTTP.
  auto stopped = testing::curl(home.path(), {"-H", auth, "--data", R"(["paper", "stop"])"}, url);
  EXPECT_EQ(stopped.status, 200);
  ASSERT_TRUE(listed("stopped", timeouts::launcher()));
  // Waits for the mark as well, so the stop's turn is over before the teardown begins.
  ASSERT_TRUE(eventually([&] { return nothing_pending_in(*state->server_list); }, timeouts::process()));
}

}  // namespace
}  // namespace varu::dev
