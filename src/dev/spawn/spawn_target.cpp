/*
 * Resolves a spawn's target text to an address, a label and, where known, a version, or to an
 * error saying why clients couldn't join. A registered server is looked up first, and only an
 * unknown text may pass as an outside address. A registered server must then be running, after
 * which it is joined through its workspace's proxy, refused as a network backend, or joined
 * directly once its online mode is checked. The version is settled in a separate step, from the
 * request, the resolved target or the settings.
 */
#include "dev/spawn/spawn_target.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/util/utf8.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/manager/server_status.h"
#include "dev/process/server_files.h"
#include "dev/records/props.h"
#include "dev/spawn/steward_jar.h"

namespace varu::dev {

// Reads only the name and state of `info`.
core::CoreError server_not_running(const ServerInfo& info) {
  std::string_view reason = "start it first, then spawn the clients";
  switch (info.state) {
    case ServerState::Starting: reason = "it's still starting: spawn the clients once it's ready"; break;
    case ServerState::Stopping: reason = "it's stopping"; break;
    case ServerState::Unreachable: reason = "it doesn't answer"; break;
    // Stopped and crashed servers, among others, keep the general advice to start the server
    // first.
    default: break;
  }
  return core::CoreError::area("dev_server_not_running", fmt::format("{} isn't running: {}.", info.name, reason));
}

namespace {

// An empty version and the word "unknown" both become none, so that settle_client_version can fall
// through to the settings instead of handing such a text to the clients.
std::optional<std::string> known_version(std::string_view version) {
  const std::string_view v = core::trim_unicode(version);
  if (v.empty() || v == "unknown") return std::nullopt;
  return std::string(v);
}

std::optional<std::string> network_id(const ServerConfig& config) {
  return config.network ? std::optional<std::string>(config.network->id) : std::nullopt;
}

// A proxy's version: that of the first game server of its network.
std::optional<std::string> network_version(DevManager& manager, const ServerConfig& proxy) {
  for (const auto& other : server_handles(manager)) {
    const ServerConfig c = other->config();
    if (c.kind == ServerKind::Velocity || network_id(c) != network_id(proxy)) continue;
    // The first match decides even when its own version is unknown: the result is then none, and
    // later servers aren't tried.
    return known_version(c.version);
  }
  return std::nullopt;
}

// The road through a workspace's Velocity proxy.
core::Result<ResolvedTarget> through_proxy(DevManager& manager, const ServerInfo& info, const WorkspaceLink& link) {
  const JoinRoute route = VARU_TRY(resolve_join_target(manager, link, info.id, info.name));
  std::optional<std::shared_ptr<ServerEntry>> proxy;
  // The route names its proxy by id. That id stays in the label unless the proxy is found below
  // and its display name replaces it.
  std::string proxy_name = route.via.value_or(std::string());
  if (route.via) {
    if (auto found = find_dev_server(manager, *route.via)) {
      proxy = *found;
      const ServerInfo proxy_info = VARU_TRY(server_status(manager, *route.via));
      proxy_name = proxy_info.name;
      // The server itself is already known to be running here, but players enter through the
      // proxy, so the proxy has to be up as well.
      if (proxy_info.state != ServerState::Running) {
        return core::fail(core::CoreError::area(
            "dev_server_not_running",
            fmt::format("{} only lets players in through {}, which isn't running: start it (or the workspace's "
                        "profile).",
                        info.name, proxy_name)));
      }
    }
  }
  // A proxy that is no longer registered is not checked.
  if (proxy) VARU_TRY_VOID(check_offline_mode(manager, **proxy));
  // The address is the proxy's route, while the id and version stay those of the server behind it:
  // clients connect to the proxy but must match the game server's version.
  return ResolvedTarget{.address = route.address,
                        .label = fmt::format("{} via {}", info.name, proxy_name),
                        .server_id = info.id,
                        .version = known_version(info.version),
                        .join = route};
}

}  // namespace

// Reads the server's file, not its state, so it gives an answer for a stopped server too.
core::Status check_offline_mode(DevManager& manager, const ServerEntry& entry) {
  const ServerConfig config = entry.config();
  const auto folder = server_files_dir(config, manager.dev_home() / "servers");
  if (!folder) return {};
  const bool proxy = config.kind == ServerKind::Velocity;
  // No value means the setting couldn't be read from the file, and that passes. Only a definite
  // "on" refuses.
  if (server_online_mode(*folder, proxy).value_or(false)) {
    return core::fail(core::CoreError::area(
        "dev_server_online_mode",
        fmt::format("{} is in online mode: test clients use offline accounts, which it would refuse. Set online-mode "
                    "to false in its {} and restart it.",
                    config.name, proxy ? "velocity.toml" : "server.properties")));
  }
  return {};
}

core::Result<ResolvedTarget> resolve_target_server(DevManager& manager, std::string_view target) {
  const std::string text(core::trim_unicode(target));
  if (text.empty())
    return core::fail(
        core::CoreError::invalid_input("`target` is required: a dev server's id or name, or host:port."));
  // The lookup comes before the address test, so a registered server whose name holds a dot, such
  // as "lobby2.0", is found as a server and not taken for a host name.
  auto found = find_dev_server(manager, text);
  if (!found) {
    if (text.find_first_of(":.") != std::string::npos || base::equal_ignoring_ascii_case(text, "localhost"))
      return ResolvedTarget{.address = text, .label = text};
    // A plain word such as "lobby" can't be told from a mistyped server name, so the lookup's own
    // error is returned.
    return core::fail(std::move(found).error());
  }
  const std::shared_ptr<ServerEntry>& entry = *found;
  const ServerConfig config = entry->config();
  const ServerInfo info = VARU_TRY(server_status(manager, config.id));
  if (info.state != ServerState::Running) return core::fail(server_not_running(info));

  // This has to come before the direct checks below: a server behind a workspace proxy is joined
  // without its own online mode being looked at, and through_proxy checks the proxy's instead.
  if (const auto link = entry->link()) {
    if (VARU_TRY(behind_velocity_proxy(manager, *entry))) return through_proxy(manager, info, *link);
  }
  if (config.network && config.network->role == NetworkRole::Backend) {
    // Stays empty when no other member of the network is registered, and the message then reads
    // "Target the proxy instead." With a proxy of id "proxy" it reads "Target the proxy (proxy)
    // instead."
    std::string proxy;
    for (const auto& other : server_handles(manager)) {
      const ServerConfig c = other->config();
      if (c.network && c.network->id == config.network->id && c.network->role != NetworkRole::Backend) {
        proxy = fmt::format(" ({})", c.id);
        break;
      }
    }
    return core::fail(core::CoreError::area(
        "dev_client_backend",
        fmt::format("{} is a backend of a network: it only lets players in through its proxy. Target the proxy{} "
                    "instead.",
                    info.name, proxy)));
  }
  VARU_TRY_VOID(check_offline_mode(manager, *entry));
  // A Velocity server's own version is that of the proxy software, which no game client can run,
  // so the version is taken from its network.
  return ResolvedTarget{.address = info.address,
                        .label = info.name,
                        .server_id = info.id,
                        .version = config.kind == ServerKind::Velocity ? network_version(manager, config)
                                                                       : known_version(info.version)};
}

// The requested version is returned as given and isn't compared with the target's. The settings
// are consulted only when both are absent, so a bad Steward setting can't fail a spawn whose
// version is already known.
core::Result<std::string> settle_client_version(const DevSettings& settings, const ResolvedTarget& target,
                                                const std::optional<std::string>& requested) {
  if (requested) return *requested;
  if (target.version) return *target.version;
  return client_version_from_steward(settings);
}

}  // namespace varu::dev
