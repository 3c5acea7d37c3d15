/*
 * Keeps one locked set of busy world keys: `world_guard` inserts a key and hands it to a guard,
 * whose destructor takes it out again.
 */
#include "game/state/world_guard.h"

#include <mutex>
#include <set>

namespace varu::game {

namespace {

struct BusyWorlds {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

BusyWorlds& busy_worlds() {
  // Never deleted, so a guard destroyed during process exit can still reach it.
  static BusyWorlds* set = new BusyWorlds();  // lives for the process
  return *set;
}

}  // namespace

WorldGuard::~WorldGuard() {
  // A moved-from guard has an empty key and releases nothing; the new owner does.
  if (!key_.empty()) release_world(key_);
}

core::Result<WorldGuard> world_guard(std::string_view instance_id, std::string_view world) {
  std::string key = std::string(instance_id) + "/" + std::string(world);
  auto& set = busy_worlds();
  std::lock_guard lock(set.mutex);
  // Test and insert are one step under the lock, so two callers can't both get the same world.
  if (!set.keys.insert(key).second)
    return core::fail(core::CoreError::area("world_busy", "This world is already being backed up or restored."));
  return WorldGuard(std::move(key));
}

void release_world(std::string_view key) {
  auto& set = busy_worlds();
  std::lock_guard lock(set.mutex);
  if (auto it = set.keys.find(key); it != set.keys.end()) set.keys.erase(it);
}

}  // namespace varu::game
