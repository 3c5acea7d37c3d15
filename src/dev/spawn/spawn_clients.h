// Spawning test clients, from the request to the answer: the request
// settled with its defaults and bounds, the target and the names checked,
// the memory budget, the Steward client jar and the workspace's mods, the
// security rules, the template prepared, the graphics API, the players
// admitted, the clients started one by one, the wait for all of them at
// once, and the stop of those that didn't get in game.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/spawn/join_waits.h"
#include "dev/spawn/join_watch.h"
#include "dev/spawn/spawn_records.h"
#include "dev/spawn/spawn_target.h"

namespace varu::dev {

class DevManager;  // dev/manager/dev_manager.h

// The request's options with every default applied.
struct SettledSpawn {
  bool lean = true;
  bool loads_packs = false;
  std::uint32_t heap_mb = 512;
  std::uint32_t width = 854;
  std::uint32_t height = 480;
  std::chrono::seconds timeout{120};
  std::uint32_t fps = 1;  // the 0/1 flag the clients get
  std::optional<std::string> owner;
  bool operator==(const SettledSpawn&) const = default;
};

// `lean` true by default; `packs` trimmed, absent or empty "skip", else
// "load" (`InvalidInput` "packs is skip or load, not "{}"."); packs load for
// a client that isn't lean; the heap 512 MiB lean without packs, else 2048,
// a given one within 384..4096 (`InvalidInput`); width and height clamped
// to 320..3840 and 240..2160; the wait to 10..900 s; `fps` 0 gives 0, any
// other value or none 1.
core::Result<SettledSpawn> settle_spawn_request(const SpawnRequest& request);

// `backend` exactly "vulkan" or "opengl", else `dev_client_backend`.
core::Status check_graphics_backend(const std::string& backend);

// The join check of a target reached through a proxy (`server_name` the
// target server's name); none for a direct join.
std::optional<JoinCheck> join_check_of(const ResolvedTarget& target, std::string_view server_name);

// The clients and the failures once every started client's wait ended, in
// start order; the clients that didn't get in game are stopped (their
// stop's outcome ignored). Fails with `spawn_failed_error` when none got in
// game and something failed.
struct CollectedClients {
  std::vector<ClientInfo> clients;
  std::vector<ClientFailure> failed;
};
core::Result<CollectedClients> collect_spawn_outcome(DevManager& manager,
                                                     const std::vector<std::shared_ptr<TestClient>>& started,
                                                     std::vector<ClientFailure> failed, std::chrono::seconds timeout,
                                                     const std::optional<JoinCheck>& check,
                                                     const JoinWaits& waits = {}, const StopWaits& stops = {});

// The whole spawn. Blocking: it runs on the blocking pool and waits there.
core::Result<SpawnOutcome> spawn_test_clients(DevManager& manager, const SpawnRequest& request);

}  // namespace varu::dev
