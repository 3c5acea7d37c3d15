// The end of an agent's MCP session: the session leaves the store and, when
// it was there, every test client's Steward endpoint ends the session it
// kept for it.
#pragma once

#include <string_view>

#include "dev/clients/headless_clients.h"
#include "dev/mcp/session_store.h"

namespace varu::dev {

// Never fails; the endpoints' answers are ignored.
void end_agent_session(McpSessionStore& sessions, TestClientRegistry& registry, std::string_view id);

}  // namespace varu::dev
