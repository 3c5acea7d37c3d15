/*
 * Calls the dispatcher directly, without HTTP, over a fresh dev home for each test that needs a
 * host. The first tests check the method table itself: its names and the places of its params. The
 * rest send calls through Host::call and compare either the JSON answer or the one-line text that
 * failure() makes of an error. Some also look at the host's state or its dev.json, to show that a
 * refused call left nothing behind.
 */
#include "dev/host/dispatch.h"
#include "dev/workspace/workspace_services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/host/host_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

// A host state over an empty dev home. `dir` is declared before `state`, so it is destroyed after
// it and the directory outlasts the manager that works in it.
struct Host {
  testing::TempDir dir;
  HostState state;
  Host() {
    auto manager = DevManager::open(dir / "dev", with_workspaces({}));
    EXPECT_TRUE(manager);
    state.manager = std::move(*manager);
  }
  // Dispatches with params given as JSON text ("" for none).
  core::Result<nlohmann::ordered_json> call(std::string_view method, std::string_view params = "") {
    // No params at all is a different input from an empty object or list, which tests pass as "{}"
    // or "[]".
    if (params.empty()) return dispatch_host_call(state, method, std::nullopt);
    auto doc = core::json::Document::parse(params);
    EXPECT_TRUE(doc) << params;
    return dispatch_host_call(state, method, doc->root());
  }
};

// Turns a result into one line to compare, "code: message" for an error. An unexpected success
// becomes "answered " and its JSON, so a failed check shows what came back.
std::string failure(const core::Result<nlohmann::ordered_json>& r) {
  if (r) return "answered " + r->dump();
  return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
}

TEST(HostDispatch, MethodTableHasEveryNameOnce) {
  const auto names = host_method_names();
  // The count is fixed on purpose of the check: adding or removing a row changes it, and this
  // number has to change with it.
  EXPECT_EQ(names.size(), 77u);
  const std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const auto name : unique) EXPECT_TRUE(name.starts_with("dev_")) << name;
}

// A method's params either all have a place in the forwarding order, each
// its own from 0 up, or none has.
TEST(HostDispatch, ForwardingPlacesAreAllOrNoneAndEachOnce) {
  std::size_t placed = 0;
  for (const auto name : host_method_names()) {
    const auto params = host_method_params(name);
    ASSERT_TRUE(params) << name;
    // `position` is optional and the test is whether it is set, so place 0 counts as a place.
    const auto with_place = std::count_if(params->begin(), params->end(), [](const auto& p) { return p.position; });
    // This also passes over methods that take no params.
    if (with_place == 0) continue;
    ++placed;
    EXPECT_EQ(static_cast<std::size_t>(with_place), params->size()) << name;
    std::set<std::uint8_t> places;
    for (const auto& p : *params)
      if (p.position) places.insert(*p.position);
    EXPECT_EQ(places.size(), params->size()) << name;
    // With distinct places, the highest plus one equals the count only when they run from 0
    // without a gap: 0, 1, 2 gives 3 for three params, while 0, 1, 3 gives 4.
    EXPECT_EQ(places.empty() ? 0u : *places.rbegin() + 1u, params->size()) << name;
  }
  EXPECT_EQ(placed, 9u);
}

TEST(HostDispatch, NamesMatchWholeAndExactlyBeforeAnyParamIsRead) {
  Host h;
  // Near misses of real names: another case, a space at either end, a cut-off name and an empty
  // one. None may match by prefix or after trimming.
  for (const std::string_view name : {"Dev_status", "dev_status ", " dev_status", "dev_stat", "", "dev_server_creat"}) {
    // Params that no reader would accept are never looked at.
    const auto r = h.call(name, R"({"serverId": 5, "dir": []})");
    EXPECT_EQ(failure(r), fmt::format("not_implemented: The dev host has no method \"{}\".", name));
  }
}

TEST(HostDispatch, ParamsAreReadInOrderAndStopAtTheFirstBadOne) {
  Host h;
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string expected;
  };
  // Where several params are bad or missing, the expected error shows which is read first.
  // `fromSeq` is refused before server "a" is looked up, and a null counts as absent for a
  // required param. The last case has good params, so its error comes from the lookup behind them.
  const std::vector<Case> cases = {
      {"dev_agent_setup", R"({"agentsMd": "yes"})", "invalid_input: `dir` is required."},
      {"dev_agent_setup", R"({"dir": null})", "invalid_input: `dir` is required."},
      {"dev_agent_setup", R"([1, 2])", "invalid_input: `dir` is required."},
      {"dev_agent_setup", R"({"dir": "/x", "agentsMd": 1})",
       "invalid_input: Invalid `agentsMd`: invalid type: integer `1`, expected a boolean."},
      {"dev_server_runs", R"({"serverId": 5})",
       "invalid_input: Invalid `serverId`: invalid type: integer `5`, expected a string."},
      // "run" is read before the server.
      {"dev_server_exceptions", R"({"run": 3})",
       "invalid_input: Invalid `run`: invalid type: integer `3`, expected a string."},
      {"dev_server_exceptions", R"({"serverId": "a", "fromSeq": -1})",
       "invalid_input: Invalid `fromSeq`: invalid value: integer `-1`, expected u64."},
      {"dev_snapshot_create", R"({"pluginData": "no", "name": 1})",
       "invalid_input: Invalid `pluginData`: invalid type: string \"no\", expected a boolean."},
      {"dev_project_watch", R"({"serverId": "a", "projectId": "p"})", "invalid_input: `watch` is required."},
      {"dev_settings_set", R"({"patch": null})", "invalid_input: `patch` is required."},
      {"dev_host_shutdown", R"({"stopServers": "true"})",
       "invalid_input: Invalid `stopServers`: invalid type: string \"true\", expected a boolean."},
      {"dev_server_runs", R"({"serverId": "nope"})", "dev_unknown_server: There's no dev server \"nope\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(h.call(c.method, c.params)), c.expected) << c.method << c.params;
  // The refused dev_host_shutdown above must not have set the flag or begun a shutdown.
  EXPECT_FALSE(h.state.stop_servers.load());
  EXPECT_FALSE(h.state.shutdown.is_cancelled());
}

TEST(HostDispatch, SettingsChangesAreSavedOrRefusedWhole) {
  Host h;
  auto got = h.call("dev_settings_get");
  ASSERT_TRUE(got) << failure(got);
  // Nothing wrote a dev.json beforehand, so this is the default.
  EXPECT_EQ((*got)["portBase"], 25700);
  EXPECT_TRUE(got->contains("workspaceManifests"));
  EXPECT_TRUE(got->contains("workspaceSettings"));

  auto set = h.call("dev_settings_set", R"({"patch": {"portBase": 26000}})");
  ASSERT_TRUE(set) << failure(set);
  EXPECT_EQ((*set)["portBase"], 26000);
  EXPECT_NE(testing::TempDir::read(h.dir / "dev" / "dev.json").find("26000"), std::string::npos);

  // A refused patch changes neither memory nor the file.
  const std::string before = testing::TempDir::read(h.dir / "dev" / "dev.json");
  // The patch names a real setting but gives it a string, so it is refused for its type.
  EXPECT_EQ(core::error_code(h.call("dev_settings_set", R"({"patch": {"portBase": "high"}})").error()),
            "invalid_input");
  EXPECT_EQ(testing::TempDir::read(h.dir / "dev" / "dev.json"), before);
  // The value is still the 26000 of the accepted patch, not the default 25700.
  EXPECT_EQ((*h.call("dev_settings_get"))["portBase"], 26000);

  auto eula = h.call("dev_eula_accept");
  ASSERT_TRUE(eula) << failure(eula);
  // An ASSERT, because get<std::string>() below throws on a value that isn't a string.
  ASSERT_TRUE((*eula)["eulaAcceptedAt"].is_string());
  EXPECT_TRUE((*eula)["eulaAcceptedAt"].get<std::string>().ends_with("Z"));
}

TEST(HostDispatch, StatusAndListsOfAnEmptyBench) {
  Host h;
  // An empty list is accepted as params here, as an empty object is for dev_clients_list below.
  auto status = h.call("dev_status", "[]");
  ASSERT_TRUE(status) << failure(status);
  for (const char* key : {"machine", "servers", "clients", "workspaces", "shares", "resume"})
    EXPECT_TRUE(status->contains(key)) << key;
  EXPECT_FALSE(status->contains("mcp"));
  // Every object of the answer lists its keys in byte order.
  EXPECT_EQ(status->dump(), nlohmann::json(*status).dump());
  // Without clients the answer is an empty array, not null or a missing key.
  EXPECT_EQ((*status)["clients"], nlohmann::ordered_json::array());
  EXPECT_EQ(*h.call("dev_clients_list", "{}"), nlohmann::ordered_json::array());
  auto clean = h.call("dev_clean", R"({"dryRun": true})");
  ASSERT_TRUE(clean) << failure(clean);
  EXPECT_EQ((*clean)["dryRun"], true);
  EXPECT_EQ((*clean)["bytes"], 0);
  // The kinds are listed even when there is nothing to remove.
  EXPECT_EQ((*clean)["kinds"].size(), 5u);
}

TEST(HostDispatch, ShutdownStoresTheFlagAndStopsTheHostAfterItsAnswer) {
  Host h;
  // Taken before the call, so the time measured below covers the whole delay and can't come out
  // short.
  const auto start = std::chrono::steady_clock::now();
  auto r = h.call("dev_host_shutdown", R"({"stopServers": true})");
  ASSERT_TRUE(r) << failure(r);
  EXPECT_TRUE(r->is_null());
  // The flag is already set when the call returns, ahead of the cancellation, so whoever wakes on
  // the token finds it in place.
  EXPECT_TRUE(h.state.stop_servers.load());
  EXPECT_FALSE(h.state.shutdown.is_cancelled());  // the answer leaves first
  EXPECT_TRUE(varu::testing::eventually([&] { return h.state.shutdown.is_cancelled(); }));
  // Only a lower bound is checked, so a slow machine can't fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

}  // namespace
}  // namespace varu::dev
