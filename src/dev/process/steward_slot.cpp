/*
 * Works out where a server's Steward listens, from `steward_url` for an external server and from
 * the plugin's files or the configured port for a local one, and answers with the slot's client or
 * a new one put there.
 */
#include "dev/process/steward_slot.h"

#include "dev/process/server_files.h"

namespace varu::dev {

std::shared_ptr<StewardClient> server_steward_endpoint(StewardSlot& slot, const ServerConfig& config,
                                                       const std::filesystem::path& servers_dir,
                                                       const core::HttpClient& http) {
  std::optional<std::string> url;
  std::optional<std::string> token;
  if (const auto* ext = std::get_if<ExternalLocation>(&config.location)) {
    if (!ext->steward_url) return nullptr;
    url = *ext->steward_url;
    token = config.steward_token;
  } else {
    auto dir = server_files_dir(config, servers_dir);
    if (!dir) return nullptr;
    std::optional<ConfiguredSteward> configured;
    if (config.ports.steward) configured = ConfiguredSteward{*config.ports.steward, config.steward_token};
    auto endpoint = read_steward_endpoint(*dir, true, configured);
    if (!endpoint) return nullptr;
    url = endpoint->url;
    token = endpoint->token;
  }
  // Asked before the token is looked at, so a server whose token has gone keeps its client while
  // the URL stays; only a new client needs a token.
  if (auto cached = slot.get(); cached && cached->url() == *url) return cached;
  if (!token) return nullptr;
  auto client = std::make_shared<StewardClient>(*url, *token, "varu-launcher", "server", http);
  slot.set(client);
  return client;
}

}  // namespace varu::dev
