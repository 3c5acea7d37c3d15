/*
 * Decides whether a workspace server sits behind a Velocity proxy and works out how a client gets
 * to it through that proxy. The first question is answered from the server's own Paper config,
 * where anything missing or malformed counts as no. The second picks a proxy, from the manifest or
 * by searching the workspace, then takes its address and fills the manifest's host and command
 * templates. resolve_join_target doesn't check that the server needs a proxy, so callers ask
 * behind_velocity_proxy first.
 */
#include "dev/spawn/proxy_route.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "base/regular_file.h"
#include "core/util/utf8.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/process/server_files.h"
#include "dev/records/yaml_value.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// A server's config is a few kilobytes; the bound keeps a huge file out of
// memory.
constexpr std::size_t kServerConfigReadLimit = 16u << 20;

// `proxies.velocity.enabled` is the boolean true. The file is the server's:
// a FIFO there must not hang the caller, so it is read as a regular file.
bool velocity_forwarding_on(const fs::path& file) {
  auto text = base::read_regular_file(file.c_str(), kServerConfigReadLimit);
  if (!text) return false;
  auto root = read_yaml_value(*text, "paper-global.yml");
  if (!root) return false;
  const YamlValue* node = &*root;
  for (const char* key : {"proxies", "velocity", "enabled"}) {
    // Checked at each level before the lookup, since a config may hold a plain value or a list
    // where a section is expected.
    if (!node->is_object()) return false;
    const auto it = node->find(key);
    if (it == node->end()) return false;
    node = &*it;
  }
  // The type is tested before the value is read; a quoted "true" is a string and counts as off.
  return node->is_boolean() && node->get<bool>();
}

// Every `from` in `text` replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again: "a" to "aa" turns "ba" into "baa" and stops. `from` must not be empty, as an
  // empty text matches everywhere.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

core::Result<bool> behind_velocity_proxy(DevManager& manager, const ServerEntry& entry) {
  const auto link = entry.link();
  if (!link || link->kind == ServerKind::Velocity) return false;
  // The link's folder serves when the config yields no files folder.
  const auto folder = server_files_dir(entry.config(), manager.dev_home() / "servers");
  const fs::path dir = folder ? *folder : link->folder;
  return velocity_forwarding_on(dir / "config" / "paper-global.yml");
}

core::Result<JoinRoute> resolve_join_target(DevManager& manager, const WorkspaceLink& link, std::string_view id,
                                            std::string_view name) {
  // Stays at its defaults when the workspace isn't found or its manifest has no join section; the
  // proxy is then searched for and its address used unchanged.
  JoinSpec join;
  if (auto workspace = find_workspace(manager, link.workspace_id); workspace && (*workspace)->manifest.join)
    join = *(*workspace)->manifest.join;

  std::shared_ptr<ServerEntry> proxy;
  if (join.via) {
    auto found = find_dev_server(manager, *join.via);
    if (!found) {
      return core::fail(core::CoreError::area(
          "dev_client_proxy",
          fmt::format("The workspace's join.via names \"{}\", which isn't one of its servers.", *join.via)));
    }
    proxy = *found;
  } else {
    std::vector<std::shared_ptr<ServerEntry>> proxies;
    for (auto& server : server_handles(manager)) {
      const auto other = server->link();
      if (other && other->workspace_id == link.workspace_id && server->config().kind == ServerKind::Velocity)
        proxies.push_back(std::move(server));
    }
    if (proxies.empty()) {
      return core::fail(core::CoreError::area(
          "dev_client_proxy",
          fmt::format("{} only lets players in through a Velocity proxy, and its workspace has none.", name)));
    }
    // With several candidates none is guessed; the message lists their ids so that one can be
    // copied into `via`.
    if (proxies.size() > 1) {
      std::vector<std::string> ids;
      for (const auto& p : proxies) ids.push_back(p->id);
      return core::fail(core::CoreError::area(
          "dev_client_proxy", fmt::format("{} is behind a proxy: say which in varu-dev.yml (join: {{ via: … }}): {}.",
                                          name, fmt::join(ids, ", "))));
    }
    proxy = std::move(proxies.front());
  }

  // A copy that must live as long as `external`, which points into it.
  const ServerConfig config = proxy->config();
  const auto* external = std::get_if<ExternalLocation>(&config.location);
  std::string address = external ? external->address : fmt::format("127.0.0.1:{}", config.ports.game);
  const auto colon = address.rfind(':');
  const std::string port = colon == std::string::npos ? "25565" : address.substr(colon + 1);
  const std::string group = link.group.value_or(std::string());
  // A server without a group fills "{group}" with nothing, which is why the results are tested for
  // blankness after filling, not before.
  const auto fill = [&](std::string text) { return replace_all(replace_all(std::move(text), "{id}", id), "{group}", group); };

  JoinRoute route{.via = proxy->id};
  // Only the host is replaced; the proxy's port stays. Host "{group}.local" with group "eu" and
  // port 25570 gives "eu.local:25570".
  if (join.host) {
    const std::string host(core::trim_unicode(fill(*join.host)));
    if (!host.empty()) address = fmt::format("{}:{}", host, port);
  }
  route.address = std::move(address);
  if (join.then) {
    std::string then = fill(*join.then);
    // Trimming serves the test alone; the command is kept as filled, so "server {id}" for lobby
    // becomes "server lobby".
    if (!core::trim_unicode(then).empty()) route.then = std::move(then);
  }
  return route;
}

}  // namespace varu::dev
