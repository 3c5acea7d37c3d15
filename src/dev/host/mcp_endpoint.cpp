#include "dev/host/mcp_endpoint.h"

#include <nlohmann/json.hpp>

namespace varu::dev {

nlohmann::ordered_json mcp_info_json(const McpInfo& info) {
  return nlohmann::ordered_json{
      {"claudeCommand", info.claude_command}, {"cli", info.cli},     {"file", info.file}, {"port", info.port},
      {"stdioCommand", info.stdio_command},   {"token", info.token}, {"url", info.url}};
}

core::Result<McpInfo> start_mcp_listener(DevManager&) {
  return core::fail(
      core::CoreError::area("dev_mcp_failed", "The Dev MCP couldn't listen.", {}, "no MCP server in this build"));
}

std::optional<McpInfo> mcp_endpoint_info(const DevManager&) { return std::nullopt; }

std::optional<McpInfo> close_mcp_endpoint(DevManager&) { return std::nullopt; }

std::optional<std::string> mcp_endpoint_url(const std::optional<McpInfo>& info) {
  if (!info) return std::nullopt;
  return info->url;
}

}  // namespace varu::dev
