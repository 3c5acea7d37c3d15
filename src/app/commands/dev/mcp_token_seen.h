// The Dev MCP token the user last saw (or copied), kept across window
// sessions as a fingerprint in the data folder (dev/mcp-token-seen): a
// token the dev host replaced while the window was closed (a reboot, a
// crash, a host that died meanwhile) is then said at the next start, as
// within a session. Only the token's SHA-256, in hex, is kept: never the
// token itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::app {

class CommandTable;

// The file under the data folder `root`.
std::filesystem::path mcp_token_seen_file(const std::filesystem::path& root);

// Lowercase hex SHA-256 of the token.
std::string mcp_token_fingerprint(std::string_view token);

// Whether `token` differs from the one whose fingerprint `file` keeps (false
// when it keeps none, or what it keeps doesn't read as one). The token's
// fingerprint is kept from then on when `accept` (the user saw it change, or
// changed it) or when none was kept; else the older one stays, so the
// change is said again until it is dealt with. Blocking.
core::Result<bool> note_mcp_token(const std::filesystem::path& file, std::string_view token, bool accept);

// Adds `dev_mcp_token_seen`{token, accept} → whether the token changed.
void add_mcp_token_commands(CommandTable& table);

}  // namespace varu::app
