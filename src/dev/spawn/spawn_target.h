// Where a spawn's clients go and which Minecraft version they run: the
// request's target text resolved against the dev servers (or taken as an
// outside address), the servers that would turn offline players away
// refused, the proxy a workspace backend is joined through, and the version
// settled from the request, the server or the Steward client jar settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/spawn/proxy_route.h"

namespace varu::dev {

class DevManager;    // dev/manager/dev_manager.h
class ServerEntry;   // dev/manager/server_entry.h
struct DevSettings;  // dev/records/settings.h
struct ServerInfo;   // dev/manager/server_info.h

struct ResolvedTarget {
  std::string address;  // what the clients connect to
  std::string label;    // the server's name, "{} via {}", or the address
  std::optional<std::string> server_id;  // the dev server named; none for an outside address
  std::optional<std::string> version;    // the server's version; none when empty or "unknown"
  std::optional<JoinRoute> join;         // through a Velocity proxy
  bool operator==(const ResolvedTarget&) const = default;
};

// `dev_server_not_running` "{name} isn't running: {reason}." for a
// server's state.
core::CoreError server_not_running(const ServerInfo& info);

// `dev_server_online_mode` when the server's own file (`velocity.toml` for
// a proxy, else `server.properties`) says online mode; a server without a
// files folder, a missing file or no such key passes. Blocking.
core::Status check_offline_mode(DevManager& manager, const ServerEntry& entry);

// The target text resolved, its version not yet settled: an unknown text
// holding ":" or "." or equal to "localhost" (any case) is an outside
// address; a dev server must be running (`dev_server_not_running` with the
// reason) and take offline players; a workspace server behind a Velocity
// proxy is joined through it; a network backend otherwise is
// `dev_client_backend`, naming its network's proxy. Blocking.
core::Result<ResolvedTarget> resolve_target_server(DevManager& manager, std::string_view target);

// The version the clients run: the request's, else the target's, else the
// one the Steward client jar settings name (`dev_client_version` when none
// does). Blocking (the folder setting is searched).
core::Result<std::string> settle_client_version(const DevSettings& settings, const ResolvedTarget& target,
                                                const std::optional<std::string>& requested);

}  // namespace varu::dev
