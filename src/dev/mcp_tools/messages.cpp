/*
 * Answers parsed JSON-RPC messages for the bench. handle_mcp_request takes a batch apart and
 * passes each object to handle_mcp_message, which picks the branch by method and wraps what comes
 * back with the caller's id. The session slot is shared along the way: initialize fills it, and
 * tools_call reads it to say on whose behalf a tool runs. tools_call tries the bench's own tools
 * first and then the Steward ones, and publishes one event for a call that reached a tool. Small
 * readers at the top turn missing or wrongly typed members into "none", so malformed params need
 * no separate checks.
 */
#include "dev/mcp_tools/messages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/async/clock.h"
#include "core/json/writer.h"
#include "dev/clients/client_tools.h"
#include "dev/manager/dev_event.h"
#include "dev/mcp/steward.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/bench_tools.h"
#include "dev/mcp_tools/instructions.h"
#include "dev/mcp_tools/targets_seam.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// A repeated key keeps its last value, and a value that can't be converted becomes null instead of
// failing the request.
ordered_json json_of(const json::Value& value) {
  auto out = value.to_json(json::Duplicates::LastWins);
  return out ? std::move(*out) : ordered_json(nullptr);
}

// No object, a value that isn't an object, a missing key and a value that isn't a string all give
// none, so lookups can be chained without checks between them.
std::optional<std::string> string_at(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  const auto value = object->find(key);
  if (!value || !value->is_string()) return std::nullopt;
  auto text = value->string();
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// Unlike string_at this keeps a value of any type, so a member that is present as null is still
// returned.
std::optional<json::Value> member(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  return object->find(key);
}

ordered_json success(const ordered_json& id, ordered_json result) {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

ordered_json text_result(std::string_view text) {
  return ordered_json{{"content", ordered_json::array({text_content(text)})}, {"isError", false}};
}

// Each call creates a session and overwrites the slot, whatever it held before. In a batch, the
// elements after this one therefore run in the new session.
ordered_json initialize(const McpContext& context, McpSessionSlot& session, const std::optional<json::Value>& params) {
  const std::string client = string_at(member(params, "clientInfo"), "name").value_or("an agent");
  const auto agent = string_at(member(params, "_meta"), kAgentMetaKey);
  session = context.mcp->sessions()->create_mcp_session(
      client, agent ? std::optional<std::string_view>(*agent) : std::nullopt);
  const auto asked = string_at(params, "protocolVersion");
  // The fallback is the last entry, so the list has to stay ordered from oldest to newest. A
  // request for "2025-03-26" gets that version back; an unlisted version, or none, gets
  // "2025-11-25". The view may point into `asked`, which lives until the result has copied it.
  std::string_view version = kMcpProtocolVersions.back();
  if (asked && std::find(kMcpProtocolVersions.begin(), kMcpProtocolVersions.end(), *asked) != kMcpProtocolVersions.end())
    version = *asked;
  ordered_json result = ordered_json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = ordered_json{{"tools", ordered_json{{"listChanged", true}}}};
  result["serverInfo"] = ordered_json{{"name", "varu-dev"}, {"version", kMcpServerVersion}};
  result["instructions"] = kMcpInstructions;
  return result;
}

ordered_json tools_list(const McpContext& context) {
  // The bench tools come first and the Steward entries are appended, so the bench tools keep their
  // positions whatever targets are running.
  ordered_json tools = bench_tool_list();
  for (auto& entry : steward_tool_entries(context)) tools.push_back(std::move(entry));
  return ordered_json{{"tools", std::move(tools)}};
}

// `dev_client_call`: a test client's tool, else any target's by its id or
// player name; the result keeps the target's own content items.
ordered_json client_call(const McpContext& context, const std::optional<std::string>& session,
                         const json::Value& arguments) {
  const ToolArgsOf<bench_params::kClientCallParams> args{json::Params(arguments)};
  const std::chrono::seconds wait = client_call_wait(arguments);
  ordered_json inner = ordered_json::object();
  // Anything but an object under `arguments` leaves the empty object in place, so the target's
  // tool is called with {}.
  if (const auto given = args.get<"arguments">(); given && given->is_object()) inner = json_of(*given);
  auto client = args.get<"client">();
  if (!client) return tool_error_result(client.error());
  auto tool = args.get<"tool">();
  if (!tool) return tool_error_result(tool.error());

  auto answer =
      call_client_tool(context.manager->test_clients(), *client, *tool, inner, wait, session_caller(context, session));
  // Only an unknown client id moves on to the other targets. Any other failure came from a test
  // client that was found, and is reported as it is.
  if (!answer && core::error_code(answer.error()) == "dev_unknown_client")
    answer = route_client_call(context, session, *client, *tool, inner, wait);
  if (!answer) return tool_error_result(answer.error());
  if (answer->is_string()) return text_result(answer->get<std::string>());
  ordered_json out = ordered_json::object();
  // On a value that isn't an object find gives end(), so arrays and numbers pass through here as
  // results without an error.
  const auto is_error = answer->find("isError");
  out["isError"] = answer->is_object() && is_error != answer->end() && *is_error == true;
  const auto content = answer->is_object() ? answer->find("content") : answer->end();
  // Without a content array the whole answer becomes one text item: {"x":1} is sent as its
  // pretty-printed text with isError false.
  out["content"] = content != answer->end() && content->is_array() ? *content
                                                                   : ordered_json::array({text_content(
                                                                         pretty_json_text(*answer))});
  return out;
}

std::uint64_t elapsed_ms(core::async::Clock::time_point start) {
  const auto now = core::async::Clock::now();
  // The result is unsigned, so a negative difference would wrap to a huge number; it is reported
  // as 0.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// A tool result, or the JSON-RPC error of a call that names no tool.
ordered_json tools_call(const McpContext& context, const McpSessionSlot& session, const ordered_json& id,
                        const std::optional<json::Value>& params) {
  // This return comes before any event is filled in, so a call without a name publishes nothing.
  const auto name = string_at(params, "name");
  if (!name) return jsonrpc_error(id, -32602, "tools/call needs a tool name");
  const std::optional<json::Value> given = member(params, "arguments");
  const json::Document empty = json::Document::from_json(ordered_json::object());
  // Left-out arguments are read as {}. An explicit null counts as given and is handed on as null.
  const json::Value arguments = given ? *given : empty.root();
  const auto start = core::async::Clock::now();

  McpCallEvent event;
  event.tool = *name;
  ordered_json result;
  // Bench names are matched first, so a Steward tool with the same name can't be reached through
  // this path.
  if (is_bench_tool(*name)) {
    // This records the server the caller named, before the tool has run and whether or not such a
    // server exists.
    if (const auto server = member(given, "server"); server && server->is_string()) event.server_id = server->string().value_or("");
    if (*name == "dev_client_call") {
      result = client_call(context, session, arguments);
    } else {
      auto text = call_mcp_tool(context, *name, arguments, session);
      result = text ? text_result(*text) : tool_error_result(text.error());
    }
  } else {
    // There are two levels of failure. No call at all means no target has the tool: a protocol
    // error, with no event. A call holding an error means the tool was found but failed: a tool
    // result with isError, and an event.
    auto call = call_steward_tool(context, session, *name, json_of(arguments));
    if (!call)
      return jsonrpc_error(id, -32602,
                           fmt::format("Unknown tool: {} (dev_targets lists the running Steward tools)", *name));
    if (call->result) {
      result = std::move(*call->result);
      event.server_id = call->server_id;
    } else {
      result = tool_error_result(call->result.error());
    }
  }
  // Only a literal true marks a failure, so a Steward result without isError, such as
  // {"content":[]}, is published as ok.
  const auto is_error = result.is_object() ? result.find("isError") : result.end();
  event.ok = !(is_error != result.end() && *is_error == true);
  event.ms = elapsed_ms(start);
  event.t = wall_ms();
  context.manager->publish(std::move(event));
  return success(id, std::move(result));
}

}  // namespace

std::chrono::seconds client_call_wait(const json::Value& arguments) {
  return steward_call_wait(ToolArgsOf<bench_params::kClientCallParams>(json::Params(arguments)).get<"timeout_s">());
}

ordered_json text_content(std::string_view text) { return ordered_json{{"text", text}, {"type", "text"}}; }

ordered_json tool_error_result(const core::CoreError& error) {
  std::string text = fmt::format("{}: {}", core::error_code(error), core::error_user_message(error));
  if (const auto detail = core::error_detail(error)) text += "\n" + *detail;
  return ordered_json{{"content", ordered_json::array({text_content(text)})}, {"isError", true}};
}

std::optional<ordered_json> handle_mcp_request(const McpContext& context, McpSessionSlot& session,
                                               const json::Value& message) {
  if (message.is_object()) return handle_mcp_message(context, session, message);
  if (!message.is_array()) return jsonrpc_error(nullptr, -32600, "Invalid Request");
  // A batch is of messages: an empty one, or an element that is itself a
  // batch, is one Invalid Request (as JSON-RPC 2.0 has it), not an empty or
  // nested answer.
  const std::vector<json::Value> elements = message.array().value_or(std::vector<json::Value>{});
  if (elements.empty()) return jsonrpc_error(nullptr, -32600, "Invalid Request");
  ordered_json answers = ordered_json::array();
  // Elements run one after another on the same slot. Arrays are caught here, so the recursive call
  // sees only objects and scalars and goes no deeper. For example, [ping with id 1, a
  // notification, 7] gives two answers: the ping's result and an Invalid Request with a null id.
  for (const json::Value& element : elements) {
    if (element.is_array()) {
      answers.push_back(jsonrpc_error(nullptr, -32600, "Invalid Request"));
    } else if (auto answer = handle_mcp_request(context, session, element)) {
      answers.push_back(std::move(*answer));
    }
  }
  // A batch of notifications gives none, not an empty array, so the caller can tell that there is
  // nothing to send.
  if (answers.empty()) return std::nullopt;
  return answers;
}

std::optional<ordered_json> handle_mcp_message(const McpContext& context, McpSessionSlot& session,
                                               const json::Value& message) {
  std::optional<ordered_json> id;
  // A null id counts as no id, which makes the message a notification. Any other id is echoed back
  // whatever its type.
  if (const auto given = message.find("id"); given && !given->is_null()) id = json_of(*given);
  const auto method = string_at(message, "method");
  if (!method) {
    // Without a method the error needs an id to go to; with neither, the message is dropped
    // silently.
    if (id) return jsonrpc_error(*id, -32600, "Invalid Request");
    return std::nullopt;
  }
  // A notification: nothing runs, nothing is answered.
  if (!id) return std::nullopt;
  const auto found = message.find("params");
  const std::optional<json::Value> params =
      found && !found->is_null() ? found : std::optional<json::Value>();
  ordered_json answer;
  if (*method == "ping") {
    answer = success(*id, ordered_json::object());
  } else if (*method == "initialize") {
    answer = success(*id, initialize(context, session, params));
  } else if (*method == "tools/list") {
    answer = success(*id, tools_list(context));
  } else if (*method == "tools/call") {
    answer = tools_call(context, session, *id, params);
  } else {
    answer = jsonrpc_error(*id, -32601, fmt::format("Method not found: {}", *method));
  }
  // ordered_json writes keys in the order they were added, so sorting here keeps the text
  // independent of how each branch built its answer.
  json::sort_keys(answer);
  return answer;
}

}  // namespace varu::dev
