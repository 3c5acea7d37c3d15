// The Steward MCP client of a registered server, held in the server's slot:
// the plugin's files are read on every call, and a client is kept only while
// the endpoint's URL stays the same, so that its MCP session lives on.
#pragma once

#include <filesystem>
#include <memory>

#include "base/guarded.h"
#include "core/http/client.h"
#include "dev/records/server_config.h"
#include "dev/mcp/steward.h"

namespace varu::dev {

// A server's Steward slot: empty, or the cached client of its endpoint.
using StewardSlot = base::Guarded<std::shared_ptr<StewardClient>>;

// The server's Steward client: from the live plugin's `mcp.json`, else the
// configured `steward` port with `stewardToken` or the plugin's own token,
// for a local server; `stewardUrl` with `stewardToken` for an external one.
// None when there is no usable endpoint. An unchanged URL keeps the cached
// client (its token is not compared); a new URL with a token replaces it.
std::shared_ptr<StewardClient> server_steward_endpoint(StewardSlot& slot, const ServerConfig& config,
                                                       const std::filesystem::path& servers_dir,
                                                       const core::HttpClient& http);

}  // namespace varu::dev
