#include "dev/mcp/mcp_info.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

bool holds_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) return true;
    pos += step.length;
  }
  return false;
}

}  // namespace

std::string mcp_stdio_command(std::string_view cli) {
  const std::string command = holds_space(cli) ? fmt::format("\"{}\"", cli) : std::string(cli);
  return fmt::format("claude mcp add varu-dev -- {} dev mcp --stdio", command);
}

McpInfo make_mcp_info(std::uint16_t port, std::string token, std::string cli, std::string file) {
  McpInfo info;
  info.url = fmt::format("http://127.0.0.1:{}/mcp", port);
  info.port = port;
  info.claude_command = fmt::format(
      "claude mcp add --transport http varu-dev {} --header \"Authorization: Bearer {}\"", info.url, token);
  info.token = std::move(token);
  info.stdio_command = mcp_stdio_command(cli);
  info.cli = std::move(cli);
  info.file = std::move(file);
  return info;
}

nlohmann::ordered_json mcp_info_json(const McpInfo& info) {
  nlohmann::ordered_json out{{"claudeCommand", info.claude_command}, {"cli", info.cli}, {"file", info.file}};
  if (info.moved_from) out["movedFrom"] = *info.moved_from;
  out["port"] = info.port;
  out["stdioCommand"] = info.stdio_command;
  out["token"] = info.token;
  out["url"] = info.url;
  return out;
}

nlohmann::ordered_json mcp_file_json(const McpInfo& info) {
  return nlohmann::ordered_json{{"url", info.url},
                                {"port", info.port},
                                {"token", info.token},
                                {"claudeCommand", info.claude_command},
                                {"stdioCommand", info.stdio_command},
                                {"cli", info.cli},
                                {"file", info.file}};
}

core::Status write_mcp_file(const McpInfo& info) {
  const std::string text = VARU_TRY(core::json::write_pretty(mcp_file_json(info), kMcpFileName));
  return core::write_private_file(info.file, text);
}

std::optional<SavedMcpInfo> read_saved_mcp_info(const std::filesystem::path& file) {
  auto bytes = core::read_whole_file(file);
  if (!bytes) return std::nullopt;
  auto saved = core::json::read_document(*bytes, kMcpFileName,
                                         [](const core::json::Value& v) -> core::json::Read<SavedMcpInfo> {
                                           SavedMcpInfo s;
                                           VARU_TRY_VOID(core::json::read_record(
                                               v, {.name = "SavedInfo", .positional = false},
                                               {core::json::required("port", s.port),
                                                core::json::required("token", s.token)}));
                                           return s;
                                         });
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

}  // namespace varu::dev
