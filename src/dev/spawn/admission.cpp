#include "dev/spawn/admission.h"

#include <fmt/format.h>

#include <chrono>

#include "base/ascii.h"
#include "core/http/factories.h"
#include "core/util/fs.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_console.h"
#include "dev/mcp/steward.h"
#include "dev/process/server_files.h"
#include "dev/process/steward_slot.h"
#include "dev/records/props.h"

namespace varu::dev {

namespace {

constexpr std::chrono::seconds kStewardLimit{10};
constexpr std::uint64_t kConsoleLimitMs = 5000;

// Steward's `test_players` "add" for every name answered without an error.
bool steward_admits(DevManager& manager, ServerEntry& entry, const std::vector<std::string>& names) {
  auto steward = server_steward_endpoint(entry.steward, entry.config(), manager.dev_home() / "servers",
                                         core::shared_http_client());
  if (!steward) return false;
  auto reply = steward_call_tool(*steward, "test_players", Json{{"action", "add"}, {"names", names}}, kStewardLimit);
  return reply && !reply->is_error;
}

}  // namespace

bool whitelist_on(std::string_view properties) {
  const auto value = properties_get(parse_properties(properties), "white-list");
  return value && base::equal_ignoring_ascii_case(*value, "true");
}

core::Result<std::vector<std::string>> admit_test_players(DevManager& manager,
                                                          const std::optional<std::string>& server_id,
                                                          const std::vector<std::string>& names) {
  if (!server_id) return std::vector<std::string>{};
  const auto entry = VARU_TRY(find_dev_server(manager, *server_id));
  if (steward_admits(manager, *entry, names)) return names;

  const ServerConfig config = entry->config();
  if (config.kind == ServerKind::Velocity) return std::vector<std::string>{};
  const auto folder = server_files_dir(config, manager.dev_home() / "servers");
  if (!folder) return std::vector<std::string>{};
  auto text = core::read_whole_file(*folder / "server.properties");
  if (!text || !whitelist_on(*text)) return std::vector<std::string>{};
  for (const auto& name : names) {
    VARU_TRY_VOID(console_command(manager, entry->id,
                             ConsoleRequest{.command = fmt::format("whitelist add {}", name),
                                            .until = "(?i)whitelist",
                                            .timeout_ms = kConsoleLimitMs}));
  }
  return names;
}

}  // namespace varu::dev
