// The process-wide set of worlds being backed up, restored or deleted, so two
// such operations never touch one world at once. A key is
// "<instance id>/<world folder>".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::game {

// Owns one key of the busy-world set; releases it when destroyed.
class WorldGuard {
 public:
  explicit WorldGuard(std::string key) : key_(std::move(key)) {}
  WorldGuard(WorldGuard&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  WorldGuard& operator=(WorldGuard&&) = delete;
  WorldGuard(const WorldGuard&) = delete;
  WorldGuard& operator=(const WorldGuard&) = delete;
  ~WorldGuard();
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// Marks the world busy, or fails with `world_busy` when it already is.
core::Result<WorldGuard> world_guard(std::string_view instance_id, std::string_view world);

// Removes a key from the set; a key that isn't there is no error.
void release_world(std::string_view key);

}  // namespace varu::game
