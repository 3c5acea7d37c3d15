#include "dev/spawn/spawn_budget.h"

#include "core/async/run_blocking.h"
#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/clients/spawn_checks.h"
#include "dev/machine/stats.h"

namespace varu::dev {

namespace {

bool still_starting(ClientState state) {
  return state == ClientState::Launching || state == ClientState::Menu || state == ClientState::Joining;
}

}  // namespace

std::uint64_t pending_client_mb(const TestClientRegistry& registry, const DevSettings& settings) {
  std::uint64_t pending = 0;
  for (const auto& client : registry.clients()) {
    if (!still_starting(client->state())) continue;
    const ClientInfo& fixed = client->fixed();
    const std::uint64_t need =
        client_memory_need(settings, fixed.setup.heap_mb, fixed.setup.lean, fixed.setup.loads_packs);
    const auto sample = client->newest_sample();
    const std::uint64_t used = sample && sample->rss_mb ? *sample->rss_mb : 0;
    if (need > used) pending += need - used;
  }
  return pending;
}

core::Status machine_budget(DevManager& manager, std::uint64_t per_client_mb, std::uint32_t count) {
  const DevSettings settings = dev_settings_snapshot(manager);
  auto reading = core::async::run_blocking([floor = settings.memory_floor_mb]() -> core::Result<MachineBudget> {
    MachineBudget budget;
    // An unreadable file gives 0 available: the comparison decides.
    memory_budget(budget, core::read_whole_file("/proc/meminfo").value_or(std::string()), floor);
    return budget;
  });
  if (!reading) {
    return core::fail(core::CoreError::area("dev_budget_unknown", "The machine's free memory couldn't be read.", {},
                                            core::error_detail(reading.error()).value_or(reading.error().to_string())));
  }
  const std::uint64_t pending = pending_client_mb(manager.test_clients(), settings);
  return check_memory_budget(reading->available_memory_mb, pending, settings.memory_floor_mb, count, per_client_mb);
}

}  // namespace varu::dev
