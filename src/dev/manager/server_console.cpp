#include "dev/manager/server_console.h"

#include <chrono>

#include "core/http/factories.h"
#include "dev/manager/registry.h"
#include "dev/process/steward_slot.h"

namespace varu::dev {

core::Result<ConsoleAnswer> console_command(DevManager& manager, std::string_view id, const ConsoleRequest& request) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  const auto until = VARU_TRY(compile_until(request));
  const CurrentRun current = current_run(manager, *entry);
  if (std::holds_alternative<CurrentNone>(current)) return core::fail(server_stopped_error());
  if (const auto* a = std::get_if<CurrentAttached>(&current)) {
    if (std::holds_alternative<RunEnded>(a->run->status())) return core::fail(server_stopped_error());
    return console_road(*a->run->store, a->run->input(), request, until.get());
  }
  const auto start = std::chrono::steady_clock::now();
  const ServerConfig config = entry->config();
  if (auto client = server_steward_endpoint(entry->steward, config, manager.dev_home() / "servers",
                                            core::shared_http_client())) {
    if (auto answer = steward_road(*client, request, until.get(), start)) return *answer;
  }
  return rcon_road(entry->rcon, config, request, until.get(), start);
}

}  // namespace varu::dev
