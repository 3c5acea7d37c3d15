/*
 * Takes the session out of the store, then closes its counterpart at every connected client side
 * by side and waits for all of them.
 */
#include "dev/clients/agent_sessions.h"

#include <memory>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

void end_agent_session(McpSessionStore& sessions, TestClientRegistry& registry, std::string_view id) {
  if (!sessions.remove_mcp_session(id)) return;
  std::vector<std::shared_ptr<StewardSessions>> endpoints;
  // Only gathers the endpoints; the shared pointers keep them alive for the closing, which runs
  // after the walk.
  registry.with_clients([&](const auto& clients) {
    for (const auto& [client_id, client] : clients)
      if (auto connection = client->connection()) endpoints.push_back(std::move(connection));
  });
  std::vector<core::async::JoinHandle<void>> ends;
  for (auto& endpoint : endpoints)
    ends.push_back(core::async::spawn_blocking([endpoint, key = std::string(id)] { close_client_session(*endpoint, key); }));
  for (auto& end : ends) (void)end.join(core::async::Until::forever());
}

}  // namespace varu::dev
