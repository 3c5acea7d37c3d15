// Where the bench MCP meets the Steward targets: the tools signature its
// event streams follow, the open-stream count, the refresher that starts
// with the endpoint, the Steward tools tools/list appends, a call to a
// Steward tool, and a session's end. Without a targets state there are no
// targets: the signature stays 0 and no Steward tool is offered.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "dev/mcp_tools/mcp_context.h"

namespace varu::dev {

core::async::WatchReceiver<std::uint64_t> watch_tools_signature(const McpContext& context);
std::shared_ptr<std::atomic<std::size_t>> open_stream_count(const McpContext& context);

// Rediscovers the targets every few seconds while an event stream is open,
// until `shutdown`.
void start_target_refresher(const McpContext& context, const core::async::CancelToken& shutdown);

// Removes the session and ends what the test clients keep for it.
void end_mcp_session(const McpContext& context, const std::string& session);

// The merged Steward tools by name, bench names left out, as tools/list
// entries.
std::vector<nlohmann::ordered_json> steward_tool_entries(const McpContext& context);

// A call of a tool no bench tool is named: the target's result and its id,
// or its failure; none when no target offers the tool, even after a fresh
// listing.
struct StewardCall {
  core::Result<nlohmann::ordered_json> result;
  std::optional<std::string> server_id;
};
std::optional<StewardCall> call_steward_tool(const McpContext& context, const std::optional<std::string>& session,
                                             std::string_view tool, const nlohmann::ordered_json& arguments);

// `dev_client_call` of a client no test client is: any other target by id
// or player name.
core::Result<nlohmann::ordered_json> route_client_call(const McpContext& context,
                                                       const std::optional<std::string>& session,
                                                       std::string_view target, std::string_view tool,
                                                       const nlohmann::ordered_json& arguments,
                                                       std::chrono::seconds timeout);

// The `dev_targets` documents: every target with the count of tools, or
// one target's tools with their first sentences.
core::Result<nlohmann::ordered_json> targets_document(const McpContext& context,
                                                      const std::optional<std::string>& target);

}  // namespace varu::dev
