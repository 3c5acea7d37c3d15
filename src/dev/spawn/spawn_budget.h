// The machine's memory against the clients a spawn is about to start: the
// figures read on the blocking pool, the clients still starting counted
// from the test-client registry.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// What the registered clients that aren't in game yet (launching, menu or
// joining) still reserve: each one's need (with `lean_client_mb`) less the
// memory its newest sample shows, never below 0.
std::uint64_t pending_client_mb(const TestClientRegistry& registry, const DevSettings& settings);

// Whether `count` clients of `per_client_mb` fit the machine now (see
// `check_memory_budget`); `dev_budget_unknown` "The machine's free memory
// couldn't be read." when the reading job itself fails. Blocking.
core::Status machine_budget(DevManager& manager, std::uint64_t per_client_mb, std::uint32_t count);

}  // namespace varu::dev
