/*
 * Keeps one play entry for each instance id in a map, with each operation locking the mutex for
 * itself. `play` hands out a copy, so a later change doesn't reach what a caller holds.
 */
#include "app/play_state.h"

namespace varu::app {

void PlayState::set_play(const std::string& instance_id, PlayInfo info) {
  std::lock_guard lock(plays_mutex_);
  plays_.insert_or_assign(instance_id, std::move(info));
}

void PlayState::remove_play(std::string_view instance_id) {
  std::lock_guard lock(plays_mutex_);
  if (auto it = plays_.find(instance_id); it != plays_.end()) plays_.erase(it);
}

std::optional<PlayInfo> PlayState::play(std::string_view instance_id) const {
  std::lock_guard lock(plays_mutex_);
  if (auto it = plays_.find(instance_id); it != plays_.end()) return it->second;
  return std::nullopt;
}

}  // namespace varu::app
