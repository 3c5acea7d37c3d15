// The bench tool runner: one row per bench tool, matched by its exact name,
// each reading its arguments through its list of params (tool_args.h: a
// value of the wrong kind counts as absent) and answering one text: a
// document printed with two-space indentation or a message. Failures are
// `CoreError`s; an argument fault is `invalid_input` with its message.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/json/method_row.h"
#include "core/json/params.h"
#include "dev/clients/client_info.h"
#include "dev/mcp_tools/tool_args.h"

namespace varu::dev {

class DevManager;    // dev/manager/dev_manager.h
struct ClientCaller;  // dev/clients/client_tools.h
struct McpContext;    // dev/mcp_tools/mcp_context.h

// Runs the bench tool `name` with the call's `arguments`. `session` is the
// calling MCP session's id.
core::Result<std::string> call_mcp_tool(const McpContext& context, std::string_view name,
                                        const core::json::Value& arguments, const std::optional<std::string>& session);

// What a tool is given: the bench, the calling session and its arguments.
struct ToolCall {
  const McpContext& context;
  std::optional<std::string> session;
};

// One bench tool's row: its arm reads the arguments and answers a JSON
// string for a text that goes out as it is, or a document built as a value
// (printed with its members in byte order).
using ToolRow = core::json::MethodRow<const ToolCall>;

// The calling session's agent; none without a session or for one the
// store doesn't know.
std::optional<std::string> session_agent(const McpContext& context, const std::optional<std::string>& session);
// The caller a Steward call goes on behalf of: the session, labelled with
// its agent (else its id); the dev host's own without a session.
ClientCaller session_caller(const McpContext& context, const std::optional<std::string>& session);

// "Give `client` (an id or name), or `all: true`."
core::CoreError require_client();
// "`values` is required: {KEY: value}."
core::CoreError require_values();
// "Invalid arguments: {}." around the files request reader's message.
core::CoreError files_request_error(std::string_view message);
// "The bench tool "{}" runs only in the dev host." (`not_implemented`): a
// context made without the host's own parts (its bot-test runs, its shares)
// can't run the tool.
core::CoreError tool_not_built(std::string_view name);

// ---- result builders ----

// A document built as a value: its members in byte order, two-space
// indentation; an empty text if it can't be printed.
std::string pretty_json_text(nlohmann::ordered_json value);
// No white space at all; an empty text if it can't be printed.
std::string compact_json_text(const nlohmann::ordered_json& value);
nlohmann::ordered_json json_string(std::string_view text);
// The code in decimal, else `none`.
std::string exit_code_text(std::optional<std::int64_t> code, std::string_view none);
// The test clients, each as its summary.
nlohmann::ordered_json client_list_json(const std::vector<ClientInfo>& clients);
// The workspace id of a registered server; none without one (or for an
// unknown server).
std::optional<std::string> server_workspace(DevManager& manager, std::string_view server);

// The fourteen members of a test client's summary, null for what it lacks.
nlohmann::ordered_json client_summary_json(const ClientInfo& client);

}  // namespace varu::dev
