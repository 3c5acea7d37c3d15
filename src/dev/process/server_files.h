// Where a dev server's game files are, whether a process still runs, and how
// the Steward plugin's MCP endpoint of a server folder is found: from the
// endpoint file the running plugin writes (`plugins/Steward/mcp.json`), else
// from the configured port with the configured token or the plugin's own
// token files. Nothing here fails: a missing, unreadable or malformed input
// gives none or false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/proc.h"
#include "dev/records/server_config.h"

namespace varu::dev {

// A launcher-made (managed) server's own folder, in its dev server's folder.
inline constexpr std::string_view kManagedServerFolder = "server";

// `servers/<id>/server` for a managed server, the stored path for a folder
// server, none for an external one.
std::optional<std::filesystem::path> server_files_dir(const ServerConfig& config,
                                                      const std::filesystem::path& servers_dir);

// The process runs (`core::proc::process_running`: a zombie not yet reaped
// counts as ended); the dev code's name for it.
inline bool pid_alive(std::uint32_t pid) { return core::proc::process_running(pid); }

// What one line of the `mcp:` section of `config.yml` gives for a key.
struct McpSectionLine {
  enum class Kind { Value, Pass, End };
  Kind kind = Kind::Pass;
  std::string value;
};
// One line inside the section: an indented, blank or comment line belongs
// to it (a value when it starts with "{key}:", cut before " #" and freed of
// quotes); any other line ends it.
McpSectionLine next_mcp_section_value(std::string_view key, std::string_view line);
// The value of `key` in the top-level `mcp:` section of a YAML text.
std::optional<std::string> mcp_section_value(std::string_view text, std::string_view key);

// The token of the plugin's own files in a game files folder: `token:` of the
// `mcp:` section of `plugins/Steward/config.yml`, else the trimmed text of
// `plugins/Steward/mcp-token.txt`.
std::optional<std::string> steward_plugin_token(const std::filesystem::path& server_dir);

struct StewardEndpoint {
  std::string url;
  std::string token;
  std::optional<std::string> version;
  std::optional<std::string> started_at;
  std::optional<std::uint32_t> pid;
  std::string source;  // "mcp.json" or "config"
  bool operator==(const StewardEndpoint&) const = default;
};

// The configured port of a server's Steward and its configured token.
struct ConfiguredSteward {
  std::uint16_t port = 0;
  std::optional<std::string> token;
};

// The endpoint of the live plugin, else, when `use_configured` and
// `configured` are given, the configured port with the configured token or
// the plugin's own token; none without a token.
std::optional<StewardEndpoint> read_steward_endpoint(const std::filesystem::path& server_dir, bool use_configured,
                                                     const std::optional<ConfiguredSteward>& configured);

}  // namespace varu::dev
