// The bench's MCP endpoint as the dev host sees it: its record (`McpInfo`),
// starting it, reading the running one and closing it. This build has no MCP
// server: starting fails with `dev_mcp_failed` "The Dev MCP couldn't
// listen." (detail "no MCP server in this build"), so no endpoint ever runs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct McpInfo {
  std::string claude_command;
  std::string cli;
  std::string file;
  std::uint16_t port = 0;
  std::string stdio_command;
  std::string token;
  std::string url;
};

// The record (keys in byte order, all seven always).
nlohmann::ordered_json mcp_info_json(const McpInfo& info);

core::Result<McpInfo> start_mcp_listener(DevManager& manager);
// The running endpoint's record; none when none runs.
std::optional<McpInfo> mcp_endpoint_info(const DevManager& manager);
// Takes the endpoint out and ends it; the record, or none.
std::optional<McpInfo> close_mcp_endpoint(DevManager& manager);
// The running endpoint's `url`, or none.
std::optional<std::string> mcp_endpoint_url(const std::optional<McpInfo>& info);

}  // namespace varu::dev
