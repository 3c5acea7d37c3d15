/*
 * Handlers for the two snapshot tools, and the table that ties each tool name to its handler. A
 * handler reads its arguments by the parameter list in bench_params, runs one operation on the
 * context's manager and returns the outcome as JSON. VARU_TRY passes the first failure on as the
 * handler's own result, so required arguments are read before the manager is asked for anything.
 */
#include "dev/mcp_tools/snapshot_tools.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <utility>

#include "dev/manager/world_snapshots.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/server_documents.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

core::Result<ordered_json> run_snapshot(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerSnapshotParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  const std::string action = VARU_TRY(args.choice<"action">("save"));
  DevManager& manager = *call.context.manager;
  if (action == "save") {
    // Read inside the branch, not up front, because `list` takes no name.
    const std::string name = VARU_TRY(args.get_as<"name">(&ToolArgs::req_str));
    const bool plugin_data = args.get<"plugin_data">().value_or(false);
    const bool trust = args.get<"trust_folder">().value_or(false);
    return ordered_json(write_snapshot_result(
        VARU_TRY(create_snapshot(manager, server, name, plugin_data, std::chrono::milliseconds(120000), trust))));
  }
  if (action == "list") return ordered_json(write_snapshot_list(VARU_TRY(list_server_snapshots(manager, server))));
  // Whatever action is neither `save` nor `list` ends up here and deletes, so a further action
  // needs its own branch above.
  const std::string name = VARU_TRY(args.get_as<"name">(&ToolArgs::req_str));
  VARU_TRY_VOID(delete_snapshot(manager, server, name));
  return ordered_json(fmt::format("Deleted snapshot {}.", name));
}

core::Result<ordered_json> run_restore(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerRestoreParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  const std::string name = VARU_TRY(args.get<"name">());
  // Both flags are opt-in: left out, they count as false.
  const bool restart = args.get<"restart">().value_or(false);
  const bool trust = args.get<"trust_folder">().value_or(false);
  return ordered_json(
      write_restore_result(VARU_TRY(restore_snapshot(*call.context.manager, server, name, restart, trust))));
}

}  // namespace

std::span<const ToolRow> snapshot_tool_rows() {
  // Static because the span returned only points at the rows, which have to outlive the call.
  static const std::array<ToolRow, 2> rows = {{
      {"dev_server_snapshot", run_snapshot},
      {"dev_server_restore", run_restore},
  }};
  return rows;
}

}  // namespace varu::dev
