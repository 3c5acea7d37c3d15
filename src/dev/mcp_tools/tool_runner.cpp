#include "dev/mcp_tools/tool_runner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "core/json/method_row.h"
#include "core/json/writer.h"
#include "dev/manager/registry.h"
#include "dev/mcp/steward.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/bench_tools.h"
#include "dev/mcp_tools/bot_test_tool_rows.h"
#include "dev/mcp_tools/client_tool_rows.h"
#include "dev/mcp_tools/deploy_tools.h"
#include "dev/mcp_tools/server_content_tools.h"
#include "dev/mcp_tools/server_tools.h"
#include "dev/mcp_tools/snapshot_tools.h"
#include "dev/mcp_tools/status_tools.h"
#include "dev/mcp_tools/targets_seam.h"
#include "dev/mcp_tools/workspace_tools.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

core::Result<ordered_json> run_dev_status(const ToolCall& call, const json::ParamReader&) {
  return dev_status_document(call.context);
}

core::Result<ordered_json> run_dev_targets(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kTargetsParams> args(params.params());
  return targets_document(call.context, args.get<"target">());
}

// Every tool built here: the status rows, then each group's own.
const std::vector<ToolRow>& tool_rows() {
  static const std::vector<ToolRow> rows = [] {
    std::vector<ToolRow> all = {
        {"dev_status", run_dev_status},
        {"dev_targets", run_dev_targets},
    };
    for (auto group : {server_lifecycle_rows(), server_content_rows(), workspace_tool_rows(), snapshot_tool_rows(),
                       deploy_tool_rows(), client_tool_rows(), bot_test_tool_rows()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return rows;
}

core::CoreError invalid(std::string message) { return core::CoreError::invalid_input(std::move(message)); }

}  // namespace

std::optional<std::string> session_agent(const McpContext& context, const std::optional<std::string>& session) {
  if (!session || !context.mcp) return std::nullopt;
  return context.mcp->sessions()->mcp_session_agent(*session);
}

ClientCaller session_caller(const McpContext& context, const std::optional<std::string>& session) {
  ClientCaller caller;
  if (session) {
    caller.key = *session;
    caller.label = session_agent(context, session).value_or(*session);
  }
  return caller;
}

core::CoreError require_client() { return invalid("Give `client` (an id or name), or `all: true`."); }
core::CoreError require_values() { return invalid("`values` is required: {KEY: value}."); }
core::CoreError files_request_error(std::string_view message) {
  return invalid(fmt::format("Invalid arguments: {}.", message));
}
core::CoreError tool_not_built(std::string_view name) {
  return core::CoreError::area("not_implemented", fmt::format("The bench tool \"{}\" runs only in the dev host.", name),
                               {}, std::nullopt);
}

std::string pretty_json_text(ordered_json value) {
  json::sort_keys(value);
  auto text = json::write_pretty(value, "tool result");
  return text ? std::move(*text) : std::string();
}

std::string compact_json_text(const ordered_json& value) {
  auto text = json::write_compact(value, "tool result");
  return text ? std::move(*text) : std::string();
}

ordered_json json_string(std::string_view text) { return ordered_json(std::string(text)); }

std::string exit_code_text(std::optional<std::int64_t> code, std::string_view none) {
  return code ? std::to_string(*code) : std::string(none);
}

ordered_json client_summary_json(const ClientInfo& c) {
  auto or_null = [](const auto& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json out = ordered_json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["state"] = client_state_name(c.state);
  out["target"] = c.setup.target;
  out["server"] = or_null(c.setup.server_id);
  out["minecraft"] = c.setup.minecraft;
  out["pid"] = or_null(c.pid);
  out["lean"] = c.setup.lean;
  out["launchMs"] = or_null(c.launch_ms);
  out["rssMb"] = c.stats ? or_null(c.stats->rss_mb) : ordered_json(nullptr);
  out["cpu"] = c.stats && c.stats->cpu && std::isfinite(*c.stats->cpu) ? ordered_json(*c.stats->cpu)
                                                                         : ordered_json(nullptr);
  out["threads"] = c.stats ? or_null(c.stats->threads) : ordered_json(nullptr);
  out["sandbox"] = sandbox_name(c.sandbox);
  out["error"] = or_null(c.error);
  json::sort_keys(out);
  return out;
}

ordered_json client_list_json(const std::vector<ClientInfo>& clients) {
  return json::json_array_of(clients, client_summary_json);
}

std::optional<std::string> server_workspace(DevManager& manager, std::string_view server) {
  auto entry = find_dev_server(manager, server);
  if (!entry) return std::nullopt;
  const auto link = (*entry)->link();
  if (!link) return std::nullopt;
  return link->workspace_id;
}

core::Result<std::string> call_mcp_tool(const McpContext& context, std::string_view name,
                                        const json::Value& arguments, const std::optional<std::string>& session) {
  const ToolCall call{context, session};
  const json::ParamReader params(json::Params(arguments), json::ParamForm::Lenient);
  if (const ToolRow* row = json::find_method<const ToolCall>(std::span<const ToolRow>(tool_rows()), name)) {
    ordered_json answer = VARU_TRY(row->call(call, params));
    if (answer.is_string()) return answer.get<std::string>();
    return pretty_json_text(std::move(answer));
  }
  // Every bench tool has its row; `dev_client_call` is answered before the
  // runner.
  return core::fail(invalid(fmt::format("Unknown tool {}.", name)));
}

}  // namespace varu::dev
