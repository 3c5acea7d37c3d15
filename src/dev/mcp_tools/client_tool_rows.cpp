/*
 * Runs the tools that call a Steward and that start, stop and list the tools of test clients. The
 * table at the end pairs a tool name with its handler. A handler reads typed arguments, takes the
 * agent from the calling session where ownership matters, hands the work to operations on the
 * manager, and turns the outcome into JSON or text. Errors of those operations go back to the
 * caller as they are, apart from an unknown client, which may still name another target.
 */
#include "dev/mcp_tools/client_tool_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "dev/clients/client_tools.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_ops.h"
#include "dev/mcp/steward.h"
#include "dev/mcp_tools/bot_tool_documents.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/target_calls.h"
#include "dev/spawn/spawn_clients.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// Numbers above these bounds are lowered, not refused: a width of 20000 becomes 10000.
constexpr std::uint64_t kLargestSide = 10'000;
constexpr std::uint64_t kLargestHeapMb = 1'048'576;

// The minimum is taken in 64 bits before the cast; cast first, 5000000000 would wrap to 705032704.
// `bound` must fit in 32 bits. A missing value stays missing.
std::optional<std::uint32_t> lowered(std::optional<std::uint64_t> value, std::uint64_t bound) {
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(*value, bound));
}

core::Result<ordered_json> run_server_call(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerCallParams> args(params.params());
  const std::chrono::seconds wait = steward_call_wait(args.get<"timeout_s">());
  // An empty object is the start value, so a call without `arguments` still passes an object on. A
  // key given twice keeps its last value.
  ordered_json arguments = ordered_json::object();
  if (const auto given = args.get<"arguments">()) {
    auto value = given->to_json(json::Duplicates::LastWins);
    if (value) arguments = std::move(*value);
  }
  const std::string server = VARU_TRY(args.get<"server">());
  const auto tool = args.get<"tool">();
  const ordered_json answer = VARU_TRY(call_server_steward(*call.context.manager, server, tool, arguments, wait));
  // A tool's answer is an object with `content` and shrinks to its texts; the list that comes back
  // when no tool is named is an array and is printed whole.
  return ordered_json(VARU_TRY(steward_answer_text(answer)));
}

core::Result<ordered_json> run_client_spawn(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kClientSpawnParams> args(params.params());
  const SpawnRequest request = spawn_request_from(args, session_agent(call.context, call.session));
  return spawn_run_json(VARU_TRY(spawn_test_clients(*call.context.manager, request)));
}

core::Result<ordered_json> run_client_stop(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kClientStopParams> args(params.params());
  TestClientRegistry& clients = call.context.manager->test_clients();
  // `all` goes first: when it is true, `client` isn't read. Missing or not a boolean, it counts as
  // false.
  if (args.get<"all">().value_or(false)) {
    const OwnerStop run = stop_owner_clients(clients, session_agent(call.context, call.session));
    std::string text = run.stopped.empty() ? std::string("None of your test clients was running.")
                                           : fmt::format("Stopped {}.", fmt::join(run.stopped, ", "));
    if (run.others > 0) text = fmt::format("{} {} other session(s)' clients left running.", text, run.others);
    return ordered_json(std::move(text));
  }
  const auto client = args.get<"client">();
  if (!client) return core::fail(require_client());
  VARU_TRY_VOID(stop_test_client(clients, *client));
  // Repeats what the caller gave, which may be a player name and not the id.
  return ordered_json(fmt::format("Stopped {}.", *client));
}

// A test client's tools; an id no test client has may name any other
// target (a dev server, the user's running game).
core::Result<ordered_json> run_client_tools(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kClientToolsParams> args(params.params());
  const std::string client = VARU_TRY(args.get<"client">());
  DevManager& manager = *call.context.manager;
  auto tools = client_tools(manager.test_clients(), client, session_caller(call.context, call.session));
  // Only an unknown id leads to the other targets. Any other error belongs to a test client that
  // exists and must reach the caller. After the second search its error replaces the first, so the
  // message speaks of games and servers too.
  if (!tools && core::error_code(tools.error()) == "dev_unknown_client" && call.context.targets)
    tools = find_target(manager, *call.context.targets, client);
  if (!tools) return core::fail(tools.error());
  // get_ref throws when the value isn't an array, so the type is checked first; anything else
  // gives an empty list.
  const ordered_json entries = tools->is_array()
                                   ? tool_entries(tools->get_ref<const ordered_json::array_t&>())
                                   : ordered_json::array();
  return ordered_json(compact_json_text(entries));
}

}  // namespace

SpawnRequest spawn_request_from(const ToolArgsOf<bench_params::kClientSpawnParams>& args, std::optional<std::string> owner) {
  SpawnRequest request;
  if (auto names = args.get<"names">()) request.names = std::move(*names);
  request.target = args.get<"target">().value_or("");
  request.owner = std::move(owner);
  // The bound is the field's own limit, so a count is changed only when it wouldn't fit.
  request.count = lowered(args.get<"count">(), std::numeric_limits<std::uint32_t>::max());
  request.lean = args.get<"lean">();
  // Three cases remain: unset, 0, and 1 for any other number, so 7 becomes 1.
  if (const auto fps = args.get<"fps">()) request.fps = *fps == 0 ? 0u : 1u;
  request.width = lowered(args.get<"width">(), kLargestSide);
  request.height = lowered(args.get<"height">(), kLargestSide);
  request.heap_mb = lowered(args.get<"heap_mb">(), kLargestHeapMb);
  request.version = args.get<"version">();
  request.timeout_secs = args.get<"timeout_s">();
  request.packs = args.get<"packs">();
  request.backend = args.get<"backend">();
  return request;
}

ordered_json spawn_run_json(const SpawnOutcome& outcome) {
  return spawn_outcome_value(outcome, client_list_json(outcome.clients));
}

core::Result<std::string> steward_answer_text(const ordered_json& answer) {
  // For a value that isn't an object, end() stands for "not found", so the next line handles it
  // together with a missing `content`.
  const auto content = answer.is_object() ? answer.find("content") : answer.end();
  if (content == answer.end() || !content->is_array()) return pretty_json_text(answer);
  const std::string text =
      fmt::format("{}", fmt::join(tool_result_texts(content->get_ref<const ordered_json::array_t&>()), "\n"));
  const auto is_error = answer.find("isError");
  // Only the boolean true marks an error. The texts then go into the error's detail, behind a
  // fixed message.
  if (is_error != answer.end() && *is_error == true)
    return core::fail(
        core::CoreError::area("steward_tool_error", "The Steward tool reported an error.", {}, text));
  return text;
}

std::span<const ToolRow> client_tool_rows() {
  // The array is static because the returned span only points at it; a local one would be gone
  // after the return. Its size has to follow the number of rows, as a larger one would leave empty
  // rows.
  static const std::array<ToolRow, 4> rows = {{
      {"dev_server_call", run_server_call},
      {"dev_client_spawn", run_client_spawn},
      {"dev_client_stop", run_client_stop},
      {"dev_client_tools", run_client_tools},
  }};
  return rows;
}

}  // namespace varu::dev
