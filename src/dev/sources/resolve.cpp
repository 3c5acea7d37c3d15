/*
 * Carries one server plan from lookup to a finished record. The ServerSource that
 * find_server_source returns drives the later steps: its download names the jar, its version picks
 * the plugins, and version, build and Java major go into the ServerConfig. registered_ports tells
 * the port search which numbers to skip. The steps depend on one another in order, and server.json
 * is written last, so a failure on the way returns before this call has written a record.
 */
#include "dev/sources/resolve.h"

#include <fmt/format.h>

#include "core/util/beneath.h"
#include "core/util/random_token.h"
#include "core/util/time.h"
#include "dev/manager/registry.h"
#include "dev/records/server_folder.h"
#include "dev/records/settings.h"
#include "dev/sources/fill.h"
#include "dev/sources/mojang_fabric.h"
#include "dev/sources/plugin_install.h"
#include "dev/sources/ports.h"
#include "dev/sources/server_setup.h"
#include "dev/sources/verified_download.h"

namespace varu::dev::sources {

namespace fs = std::filesystem;

core::Result<ServerSource> find_server_source(const DevNet& net, ServerKind kind,
                                              const std::optional<std::string>& version) {
  const std::string fill = net.endpoints.base(core::Endpoint::PapermcFill);
  const std::string mojang = net.endpoints.base(core::Endpoint::MojangMeta);
  switch (kind) {
    case ServerKind::Paper: return find_fill_build(net.http, fill, "paper", version);
    case ServerKind::Velocity: return find_fill_build(net.http, fill, "velocity", version);
    case ServerKind::Vanilla: {
      auto [id, document] = VARU_TRY(find_vanilla_server(net.http, mojang, version));
      // id is the version the lookup settled on, so the messages and file names below are right
      // even when the caller gave no version.
      const auto& server = document.downloads.server;
      if (!server)
        return core::fail(core::CoreError::area("dev_no_server_jar", fmt::format("Minecraft {} has no server jar.", id)));
      ServerSource source;
      // The name is built from the id rather than taken from the URL: 1.21.4 gives
      // minecraft_server.1.21.4.jar. build stays unset for vanilla.
      source.download = RemoteFile{.size = server->size,
                                   .digest = ExpectedDigest{ExpectedDigest::Kind::Sha1, server->sha1},
                                   .url = server->url,
                                   .name = fmt::format("minecraft_server.{}.jar", id)};
      source.version = id;
      if (document.java_version) source.java_major = document.java_version->major_version;
      return source;
    }
    case ServerKind::Fabric: {
      auto jar = VARU_TRY(
          find_fabric_server(net.http, mojang, net.endpoints.url(core::Endpoint::FabricMeta, "v2"), version));
      ServerSource source;
      source.download = RemoteFile{.url = jar.url, .name = jar.file_name};
      source.version = jar.version;
      source.build = jar.build;
      source.java_major = jar.java_major;
      return source;
    }
  }
  // Each case above returns, so only a kind without a case gets here. As there is no default
  // label, a compiler's switch warning can point out a newly added kind.
  return core::fail(core::CoreError::invalid_input("Unknown server kind."));
}

std::set<std::uint16_t> registered_ports(const DevManager& manager) {
  std::set<std::uint16_t> taken;
  // Ports come from the stored configs, not from what is listening, so a stopped server keeps its
  // ports.
  for (const auto& entry : server_handles(manager)) {
    const Ports ports = entry->config().ports;
    taken.insert(ports.game);
    if (ports.rcon) taken.insert(*ports.rcon);
    if (ports.steward) taken.insert(*ports.steward);
  }
  return taken;
}

core::Result<ServerConfig> resolve_server_source(DevManager& manager, const ServerPlan& plan, std::string_view id,
                                                 const core::TaskHandle& task, std::vector<std::string>& notes) {
  const auto net = manager.net();
  if (!net)
    return core::fail(core::CoreError::area("dev_no_network", "The dev host can't reach the download services."));
  const fs::path server_dir = manager.dev_home() / "servers" / std::string(id) / "server";
  // This handle serves the jar, Steward and the plugins. The configuration writers further down
  // take the path instead.
  const auto server = VARU_TRY(open_server_folder(server_dir, server_dir.parent_path(), {.make = true}));

  const std::string display(server_kind_display(plan.kind));
  if (plan.version)
    task.set_stage({"findingServer",
                    {{"server", display}, {"version", *plan.version}},
                    fmt::format("Finding {} {}", display, *plan.version)});
  else
    task.set_stage({"findingServerLatest", {{"server", display}}, fmt::format("Finding the latest {}", display)});
  const ServerSource source = VARU_TRY(find_server_source(*net, plan.kind, plan.version));

  task.set_stage({"downloadingFile",
                  {{"file", source.download.name}},
                  fmt::format("Downloading {}", source.download.name)});
  const fs::path cached =
      VARU_TRY(download_verified_file(manager.dev_home() / "cache" / "servers", *net->downloader, source.download, task));
  // The service chooses this name and it may hold a separator: "sub/paper.jar" becomes
  // "sub_paper.jar". The config must record this form, since it is the file's name in the folder.
  const std::string jar = safe_file_name(source.download.name);
  VARU_TRY_VOID(link_or_copy(server, cached, jar));

  const bool proxy = plan.kind == ServerKind::Velocity;
  // One game port, one for RCON unless it is a proxy, one for Steward if planned: Paper with
  // Steward needs 3, Velocity alone needs 1.
  const std::size_t wanted = 1 + (proxy ? 0 : 1) + (plan.steward ? 1 : 0);
  const auto found = VARU_TRY(find_free_ports(wanted, dev_settings_snapshot(manager).port_base,
                                              registered_ports(manager), manager.port_probe()));
  Ports ports{found[0], std::nullopt, std::nullopt};
  // The conditions here must match those that made up wanted, or next would run past the end of
  // found. A proxy with Steward has no RCON port, so its Steward port is found[1].
  std::size_t next = 1;
  if (!proxy) ports.rcon = found[next++];
  if (plan.steward) ports.steward = found[next++];

  std::optional<std::string> rcon_password;
  if (!proxy) rcon_password = core::random_hex_token(12);

  task.set_stage({"writingServerConfig", {}, "Writing the server's configuration"});
  if (proxy) {
    // A network's shared secret is used as given. One made here goes only to write_velocity_files
    // and isn't copied into the config.
    std::string secret = plan.forwarding_secret ? *plan.forwarding_secret : core::random_hex_token(16);
    // The cached jar is passed because the proxy's settings start from the default-velocity.toml
    // inside it.
    VARU_TRY_VOID(write_velocity_files(server_dir, cached, plan.backends, ports.game, secret));
  } else {
    VARU_TRY_VOID(write_server_files(server_dir, plan.name, ports, rcon_password, plan.flat_world,
                                     plan.forwarding_secret, plan.eula_accepted_at, plan.ops));
  }

  const fs::path content = plan.kind == ServerKind::Fabric ? "mods" : "plugins";
  // Reading *ports.steward is valid because the same plan.steward test filled it above.
  if (plan.steward) VARU_TRY_VOID(install_steward(manager, *net, server, content, *ports.steward, task, notes));
  // Plugins are matched to source.version, since plan.version is empty when the newest was asked
  // for.
  VARU_TRY_VOID(install_plugins(manager, *net, server, content, plan.kind, source.version, plan.plugins, task, notes));

  ServerConfig config;
  config.id = std::string(id);
  config.name = plan.name;
  config.kind = plan.kind;
  config.version = source.version;
  config.build = source.build;
  config.jar = jar;
  config.java_major = source.java_major;
  config.memory_mb = plan.memory_mb;
  config.ports = ports;
  config.rcon_password = rcon_password;
  config.launch = LaunchFlags{.cds = true, .c1_only = false, .jvm_args = {}};
  config.network = plan.network;
  config.location = ManagedLocation{};
  config.template_ = plan.template_;
  config.created_at = core::now_rfc3339();
  VARU_TRY_VOID(write_server_config(manager.dev_home(), config));
  return config;
}

}  // namespace varu::dev::sources
