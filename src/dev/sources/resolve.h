// One new dev server's folder made ready from its plan: the server software
// found for the kind and version, downloaded into `cache/servers` and
// placed in `servers/<id>/server`, free ports chosen, the RCON password
// made, the server's own files written, Steward and the plugins installed,
// and finally `servers/<id>/server.json` written.
//
// Creation calls it under its lock, so ports chosen here are registered
// before the next search. What concerns only Steward or one plugin becomes
// a note; anything else fails the call, and the caller removes the folder.
// Blocks (lookups, downloads, file work): call it on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "dev/manager/dev_manager.h"
#include "dev/records/server_config.h"
#include "dev/sources/proxy_setup.h"
#include "dev/sources/source_types.h"

namespace varu::dev::sources {

// The plan of one server, made by creation.
struct ServerPlan {
  std::string name;
  std::vector<std::string> plugins;  // Modrinth project ids, in order
  std::vector<std::string> ops;
  std::vector<ProxyBackend> backends;  // a proxy's
  std::optional<std::string> version;  // none: the newest
  std::optional<std::string> eula_accepted_at;
  std::optional<NetworkLink> network;
  std::optional<std::string> forwarding_secret;
  std::uint32_t memory_mb = 2048;
  bool steward = false;
  bool flat_world = false;
  std::optional<ServerTemplate> template_;
  ServerKind kind = ServerKind::Paper;
  bool operator==(const ServerPlan&) const = default;
};

// The source of the plan's kind and version: Fill for Paper and Velocity,
// Mojang's manifest for vanilla (`dev_no_server_jar` when the version has
// no server download), Fabric meta for Fabric.
core::Result<ServerSource> find_server_source(const DevNet& net, ServerKind kind,
                                              const std::optional<std::string>& version);

// The ports registered servers hold (game, RCON, Steward), sorted, once each.
std::set<std::uint16_t> registered_ports(const DevManager& manager);

core::Result<ServerConfig> resolve_server_source(DevManager& manager, const ServerPlan& plan, std::string_view id,
                                                 const core::TaskHandle& task, SourceNotes& notes);

}  // namespace varu::dev::sources
