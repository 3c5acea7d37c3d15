/*
 * Answers from the server's registry entry and from the bot's own folder, so neither function
 * calls a tool on the bot.
 */
#include "dev/bots/bot_reach.h"

#include "base/ascii.h"
#include "dev/console/logs.h"
#include "dev/manager/registry.h"

namespace varu::dev {

std::vector<ServerStats> bot_server_samples(const DevManager& manager, std::string_view server, std::uint64_t after_ms) {
  const auto entry = find_dev_server(manager, server);
  if (!entry) return {};
  std::vector<ServerStats> out;
  // Strictly later, so a caller passing the last `t` it saw doesn't get that sample twice.
  for (ServerStats& s : (*entry)->stats_history())
    if (s.t > after_ms) out.push_back(std::move(s));
  return out;
}

std::optional<std::string> bot_latest_log(const std::filesystem::path& dev_home, std::string_view client_id) {
  std::string folder(client_id);
  // A client id "BOT1" thus reads `clients/bot1`.
  for (char& c : folder) c = base::to_ascii_lower(c);
  const std::filesystem::path dir = dev_home / "clients" / folder;
  return client_disconnect_summary(dir);
}

}  // namespace varu::dev
