#include "dev/host/methods/client_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.h"
#include "dev/bots/bot_test_service.h"
#include "dev/clients/client_info.h"
#include "dev/clients/client_tools.h"
#include "dev/clients/headless_clients.h"
#include "dev/host/host_state.h"
#include "dev/host/methods/params.h"
#include "dev/host/methods/records.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp/steward.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/target_calls.h"
#include "dev/spawn/spawn_clients.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;
using json::ParamReader;

constexpr std::size_t kListedRuns = 20;

bool unknown_client(const core::CoreError& e) { return core::error_code(e) == "dev_unknown_client"; }

Result<ordered_json> dev_clients_list(HostState& host) {
  load_test_clients(host.manager->test_clients());
  return json::json_array_of(host.manager->test_clients().list(), client_info_json);
}

Result<ordered_json> dev_clients_spawn(HostState& host, Request<SpawnRequest>&& a) {
  return spawn_outcome_value(VARU_TRY(spawn_test_clients(*host.manager, a.request)));
}

// One client by "clientId"; else, when the params have an "owner" key (null
// included), that owner's clients; else every client. "owner" is read only
// without a "clientId".
constexpr json::ParamSpec kClientsStop[] = {{"clientId", json::ParamKind::Text}, {"owner", json::ParamKind::Text}};
Result<ordered_json> dev_clients_stop(HostState& host, const ParamReader& p) {
  TestClientRegistry& clients = host.manager->test_clients();
  if (auto id = VARU_TRY(p.optional<std::string>("clientId"))) {
    VARU_TRY_VOID(stop_test_client(clients, *id));
    return ordered_json::array({*id});
  }
  if (p.params() && p.params()->is_object() && p.params()->find("owner")) {
    const OwnerStop stopped = stop_owner_clients(clients, VARU_TRY(p.optional<std::string>("owner")));
    ordered_json out;
    out["stopped"] = stopped.stopped;
    out["others"] = stopped.others;
    return out;
  }
  return ordered_json(stop_all_test_clients(clients));
}

// A test client's tools or one of its tools; an id no test client has may
// name another target (a game, a server). "arguments" is read only with a
// "tool".
constexpr json::ParamSpec kClientCall[] = {{"clientId", json::ParamKind::Text, true},
                                           {"timeoutSecs", json::ParamKind::Count},
                                           {"tool", json::ParamKind::Text},
                                           {"arguments", json::ParamKind::Value}};
Result<ordered_json> dev_client_call(HostState& host, const ParamReader& p) {
  DevManager& m = *host.manager;
  const auto id = VARU_TRY(p.required<std::string>("clientId"));
  const auto timeout = steward_call_wait(VARU_TRY(p.optional<std::uint64_t>("timeoutSecs")));
  const auto tool = VARU_TRY(p.optional<std::string>("tool"));
  if (!tool) {
    auto tools = client_tools(m.test_clients(), id);
    if (!tools && unknown_client(tools.error()) && host.mcp && host.mcp->targets)
      return find_target(m, *host.mcp->targets, id);
    return tools;
  }
  const ordered_json arguments = VARU_TRY(json_param(p, "arguments", ordered_json::object()));
  auto answer = call_client_tool(m.test_clients(), id, *tool, arguments, timeout);
  if (!answer && unknown_client(answer.error()) && host.mcp && host.mcp->targets)
    return route_target_call(m, *host.mcp->targets, nullptr, std::nullopt, id, *tool, arguments, timeout);
  return answer;
}

struct Client {
  std::string client_id;
};
constexpr auto kClient = json::param_list<Client>(json::required_param<&Client::client_id>("clientId"));
Result<ordered_json> dev_client_screenshot(HostState& host, Client&& a) {
  return screenshot_result_json(VARU_TRY(client_screenshot(host.manager->test_clients(), a.client_id)));
}

struct ClientSince {
  std::string client_id;
  std::uint64_t since = 0;
};
constexpr auto kClientSince = json::param_list<ClientSince>(json::required_param<&ClientSince::client_id>("clientId"),
                                                             json::optional_param<&ClientSince::since>("since"));
Result<ordered_json> dev_client_stats(HostState& host, ClientSince&& a) {
  return json::json_array_of(VARU_TRY(client_stats(host.manager->test_clients(), a.client_id, a.since)),
                             write_server_stats);
}

BotTestContext bot_tests_of(const HostState& host) {
  return {.manager = host.manager,
          .tests = host.bot_tests,
          .sessions = host.mcp && host.mcp->mcp ? host.mcp->mcp->sessions() : nullptr};
}

Result<ordered_json> dev_tests_list(HostState& host) {
  const BotTestContext tests = bot_tests_of(host);
  return tests_list_json(json::json_array_of(find_scenarios(tests), scenario_entry_json),
                         json::json_array_of(list_test_runs(tests, kListedRuns), run_summary_json));
}

Result<ordered_json> dev_test_run(HostState& host, Request<TestRunRequest>&& a) {
  return write_test_status(VARU_TRY(start_bot_test(bot_tests_of(host), a.request)));
}

struct TestStatusRequest {
  std::optional<std::string> run_id;
  std::optional<std::uint64_t> wait_s;
};
constexpr auto kTestStatus =
    json::param_list<TestStatusRequest>(json::optional_param<&TestStatusRequest::run_id>("runId"),
                                        json::optional_param<&TestStatusRequest::wait_s>("waitS"));
Result<ordered_json> dev_test_status(HostState& host, TestStatusRequest&& a) {
  return write_test_status(VARU_TRY(test_status(bot_tests_of(host), a.run_id, capped_wait(a.wait_s, 300))));
}

struct OptionalRun {
  std::optional<std::string> run_id;
};
constexpr auto kOptionalRun = json::param_list<OptionalRun>(json::optional_param<&OptionalRun::run_id>("runId"));
Result<ordered_json> dev_test_cancel(HostState& host, OptionalRun&& a) {
  return write_test_status(VARU_TRY(cancel_bot_test(bot_tests_of(host), a.run_id)));
}
Result<ordered_json> dev_test_report(HostState& host, OptionalRun&& a) {
  return test_report_json(VARU_TRY(read_test_report(bot_tests_of(host), a.run_id)));
}

}  // namespace

std::span<const HostRow> client_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_clients_list", dev_clients_list),
      json::method_row<HostState>("dev_clients_spawn", kRequest<SpawnRequest>, dev_clients_spawn),
      json::described_row<HostState>("dev_clients_stop", kClientsStop, dev_clients_stop),
      json::described_row<HostState>("dev_client_call", kClientCall, dev_client_call),
      json::method_row<HostState>("dev_client_screenshot", kClient, dev_client_screenshot),
      json::method_row<HostState>("dev_client_stats", kClientSince, dev_client_stats),
      json::method_row<HostState>("dev_tests_list", dev_tests_list),
      json::method_row<HostState>("dev_test_run", kRequest<TestRunRequest>, dev_test_run),
      json::method_row<HostState>("dev_test_status", kTestStatus, dev_test_status),
      json::method_row<HostState>("dev_test_cancel", kOptionalRun, dev_test_cancel),
      json::method_row<HostState>("dev_test_report", kOptionalRun, dev_test_report),
  });
  return rows;
}

}  // namespace varu::dev
