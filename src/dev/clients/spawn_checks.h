// The checks of a spawn request that read nothing but what they are given:
// the players' names, the memory one client needs and the comparison of
// the machine's free memory with what the new clients need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/records/settings.h"

namespace varu::dev {

// The most clients one request starts.
inline constexpr std::uint32_t kMaxSpawnClients = 8;

// The names of the clients to start, in order: the given names (trimmed;
// each 3 to 16 ASCII letters, digits or "_", and neither live nor repeated,
// ignoring ASCII case: `dev_client_exists`), then the lowest free
// "Tester{n}" until `count` (else the number of names, at least 1) is
// reached. A count outside 1..8 or more than 8 names is `InvalidInput`.
core::Result<std::vector<std::string>> check_spawn_names(const std::vector<std::string>& names,
                                                         std::optional<std::uint32_t> count,
                                                         const std::vector<std::string>& live);

// The player names of the registered clients that neither stopped nor
// crashed (a stopping client keeps its name), in id order.
std::vector<std::string> live_client_names(const TestClientRegistry& registry);

// The memory one client is expected to take, in MiB: `leanClientMb`, the
// heap beyond 512 MiB, 300 for a client that isn't lean and 3072 for one
// that loads the server's resource packs.
std::uint64_t client_memory_need(const DevSettings& settings, std::uint32_t heap_mb, bool lean, bool loads_packs);

// Whether `count` clients of `per_client_mb` fit: the available memory less
// what the clients still starting reserve must hold the floor and their
// need, else `dev_budget` with the figures in GiB and the detail in MiB.
core::Status check_memory_budget(std::uint64_t available_mb, std::uint64_t pending_mb, std::uint64_t floor_mb,
                                 std::uint32_t count, std::uint64_t per_client_mb);

}  // namespace varu::dev
