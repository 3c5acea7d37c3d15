#include "dev/spawn/proxy_route.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// `proxies.velocity.enabled` is the plain boolean true.
bool velocity_forwarding_on(const fs::path& file) {
  try {
    const YAML::Node root = YAML::LoadFile(file.string());
    const YAML::Node enabled = root["proxies"]["velocity"]["enabled"];
    if (!enabled.IsScalar() || enabled.Tag() == "!") return false;  // a quoted text isn't a boolean
    const std::string& v = enabled.Scalar();
    return v == "true" || v == "True" || v == "TRUE";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

core::Result<bool> behind_velocity_proxy(DevManager& manager, const ServerEntry& entry) {
  const auto link = entry.link();
  if (!link || link->kind == ServerKind::Velocity) return false;
  const auto folder = server_files_dir(entry.config(), manager.dev_home() / "servers");
  const fs::path dir = folder ? *folder : link->folder;
  return velocity_forwarding_on(dir / "config" / "paper-global.yml");
}

core::Result<JoinRoute> resolve_join_target(DevManager&, const WorkspaceLink&, std::string_view, std::string_view name) {
  return core::fail(core::CoreError::area(
      "dev_client_proxy",
      fmt::format("{} only lets players in through a Velocity proxy, and its workspace has none.", name)));
}

}  // namespace varu::dev
