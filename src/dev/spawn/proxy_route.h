// How players reach a workspace server that admits them only through a
// Velocity proxy: whether it is such a server, and the proxy's road to it.
// The spawn of test clients and the published server list both ask here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

class DevManager;   // dev/manager/dev_manager.h
class ServerEntry;  // dev/manager/server_entry.h

// How a game joins a server: the address to connect to, the command to run
// once in (a proxy's "server {name}") and the proxy it goes through.
struct JoinRoute {
  std::string address;
  std::optional<std::string> then;
  std::optional<std::string> via;
  bool operator==(const JoinRoute&) const = default;
};

// Whether the server admits players only through a Velocity proxy: false
// for a server outside a workspace and for a workspace proxy; otherwise its
// `config/paper-global.yml` sets `proxies.velocity.enabled` to true
// (blocking; a missing or unreadable file is false). Never fails today.
core::Result<bool> behind_velocity_proxy(DevManager& manager, const ServerEntry& entry);

// The join route of a workspace server that admits players only through a
// proxy (`id` and `name` are the server's). The proxy is the workspace
// manifest's `join.via` (any registered server, by id or name), else the
// workspace's only Velocity server; `via` holds its id. The address is the
// proxy's recorded address (or "127.0.0.1:{game port}"), its host replaced
// by `join.host` when that is given and not blank; `then` is `join.then`
// unless blank. In both "{id}" becomes `id` and "{group}" the link's group.
// Refusals are `dev_client_proxy`: a `via` naming no server, no proxy in
// the workspace, several proxies and no `via`.
core::Result<JoinRoute> resolve_join_target(DevManager& manager, const WorkspaceLink& link, std::string_view id,
                                            std::string_view name);

}  // namespace varu::dev
