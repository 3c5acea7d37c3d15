// The Dev MCP token the user last saw (or copied), kept across window
// sessions as a fingerprint in the data folder (dev/mcp-token-seen), with
// the process of the dev host that served it: a token the dev host replaced
// while the window was closed (a reboot, a crash, a host that died
// meanwhile) is then said at the next start, as within a session. Only the
// token's SHA-256, in hex, is kept: never the token itself. The file is one
// line, the fingerprint and, when the host was known, a space and its pid
// (a file of the fingerprint alone, as earlier versions wrote, is read with
// no host known).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::app {

class CommandTable;

// The file under the data folder `root`.
std::filesystem::path mcp_token_seen_file(const std::filesystem::path& root);

// Lowercase hex SHA-256 of the token.
std::string mcp_token_fingerprint(std::string_view token);

// What is known of a token shown: the process of the dev host that serves
// it, and whether it is the one the user set (the dev settings' token).
struct McpTokenSight {
  std::optional<std::uint32_t> host_pid;
  bool users_own = false;
};

// Whether `token` replaced the one whose fingerprint `file` keeps: it
// differs from it, and it isn't the user's own token on the host known then
// (a host with another pid, or a new token the user didn't set). False when
// the file keeps none, or what it keeps doesn't read as one. The token's
// fingerprint (and its host) is kept from then on when `accept` (the user
// saw it change, or changed it), when none was kept or when it replaced
// none; else the older one stays, so the change is said again until it is
// dealt with. Blocking.
core::Result<bool> note_mcp_token(const std::filesystem::path& file, std::string_view token, bool accept,
                                  const McpTokenSight& sight = {});

// Adds `dev_mcp_token_seen`{token, accept} → whether the token changed.
void add_mcp_token_commands(CommandTable& table);

}  // namespace varu::app
