// The bench MCP's JSON-RPC layer: single messages and batches, the methods
// `initialize`, `ping`, `tools/list` and `tools/call`, the tool results and
// the `dev_mcp_call` event of every executed call. Protocol faults are
// JSON-RPC errors; a tool's failure is a tool result with `isError` whose
// text starts with the error's code.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/document.h"
#include "dev/mcp/transport.h"
#include "dev/mcp_tools/mcp_context.h"

namespace varu::dev {

// The `_meta` key of `initialize` that names the agent a session is for.
inline constexpr std::string_view kAgentMetaKey = "dev.varu/agent";
inline constexpr std::string_view kMcpServerVersion = "0.3.0";
inline constexpr std::array<std::string_view, 4> kMcpProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                         "2025-11-25"};

// A POST's parsed body: an object, or a batch handled element after element
// (an element that is an array, and an empty batch, is an Invalid Request).
// None when nothing is to be answered (only notifications).
std::optional<nlohmann::ordered_json> handle_mcp_request(const McpContext& context, McpSessionSlot& session,
                                                         const core::json::Value& message);
std::optional<nlohmann::ordered_json> handle_mcp_message(const McpContext& context, McpSessionSlot& session,
                                                         const core::json::Value& message);

// The longest wait of a `dev_client_call`: `timeout_s` held between 1 and
// 600 seconds, 60 when it isn't a non-negative integer.
std::chrono::seconds client_call_wait(const core::json::Value& arguments);

// {"text", "type": "text"}.
nlohmann::ordered_json text_content(std::string_view text);
// {"content": [text "{code}: {message}" and "\n{detail}"], "isError": true}.
nlohmann::ordered_json tool_error_result(const core::CoreError& error);

}  // namespace varu::dev
