// The running bench MCP endpoint as agents find it: its record (`McpInfo`),
// the file `mcp.json` in the dev home that holds it (mode 0600, keys in the
// record's order), and what a later start reads back of that file (the port
// and token, so registered agents keep working).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

inline constexpr std::string_view kMcpFileName = "mcp.json";

struct McpInfo {
  std::string url;
  std::uint16_t port = 0;
  std::string token;
  std::string claude_command;
  std::string stdio_command;
  std::string cli;
  std::string file;
  // The port asked for (the setting, or the one `mcp.json` saved) when
  // another program held it and the endpoint moved to `port` with a new
  // token: agents set up for the old address must be set up again.
  std::optional<std::uint16_t> moved_from;
  bool operator==(const McpInfo&) const = default;
};

// The record for a bound port: the url, both agent commands and the paths.
// `cli` is the command-line tool's path ("varu" when there is none).
McpInfo make_mcp_info(std::uint16_t port, std::string token, std::string cli, std::string file);

// "claude mcp add varu-dev -- {cli} dev mcp --stdio", the command quoted
// when it holds white space.
std::string mcp_stdio_command(std::string_view cli);

// The answer form (keys in byte order, all seven always, and `movedFrom`
// when the endpoint moved).
nlohmann::ordered_json mcp_info_json(const McpInfo& info);
// The file form: url, port, token, claudeCommand, stdioCommand, cli, file
// (never `movedFrom`: the file names where the endpoint is).
nlohmann::ordered_json mcp_file_json(const McpInfo& info);

// Writes `mcp.json` as the file form, pretty, created 0600.
core::Status write_mcp_file(const McpInfo& info);

// What a start reads back of an earlier `mcp.json`.
struct SavedMcpInfo {
  std::uint16_t port = 0;
  std::string token;
};
// None for a missing file or one that isn't {"port": u16, "token": text}
// (other keys skipped; a repeated key, a wrong type or trailing text count
// as none).
std::optional<SavedMcpInfo> read_saved_mcp_info(const std::filesystem::path& file);

}  // namespace varu::dev
