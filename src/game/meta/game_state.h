// What game metadata needs of the shared game state. The instances' `Game`
// implements `MetaState` and hands itself to the pruning and protocol calls;
// tests use a small fake.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/paths.h"

namespace varu::game {

// Game version id to the protocol number read from its jar. Created empty
// with the game state, filled only from jars, never emptied.
class ProtocolCache {
 public:
  std::optional<std::int32_t> get(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto found = map_.find(id);
    if (found == map_.end()) return std::nullopt;
    return found->second;
  }
  void put(std::string id, std::int32_t protocol) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(std::move(id), protocol);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int32_t, std::less<>> map_;
};

class MetaState {
 public:
  virtual ~MetaState() = default;

  virtual const core::Paths& paths() const = 0;
  // The current settings' `cleanServerPacks`.
  virtual bool clean_server_packs() const = 0;
  // True while a game of the instance runs or starts, or a task holds it
  // (each registry looked up under its own lock).
  virtual bool is_busy(std::string_view instance_id) const = 0;
  virtual ProtocolCache& protocol_cache() = 0;
};

}  // namespace varu::game
