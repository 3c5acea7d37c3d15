// The two read-only bench tools: `dev_status`, the whole bench in one
// document (machine, servers, test clients, workspaces, shares, resume),
// and the helpers of `dev_targets`; and `server_json`, one dev server as
// the tools show it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

struct McpContext;  // dev/mcp_tools/mcp_context.h
struct ServerInfo;  // dev/manager/server_info.h

// {machine, servers, clients, workspaces, shares, resume}. Never fails.
core::Result<nlohmann::ordered_json> dev_status_document(const McpContext& context);

// One dev server: figures null without live statistics (and when not
// finite), "ports" with "game" and the others it has.
nlohmann::ordered_json server_json(const ServerInfo& server);

// A tool's first sentence: up to the first ". ", full stops at its end
// removed, at most 160 characters.
std::string first_sentence(std::string_view description);

}  // namespace varu::dev
