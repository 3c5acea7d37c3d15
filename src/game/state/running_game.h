// The shared record of a game whose process was started or re-adopted, as
// far as the game state reads it: its instance, its state (under a lock of its
// own), the process id and the start time. The launch fills in the rest.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "game/state/instance_state.h"

namespace varu::game {

class RunningGame {
 public:
  explicit RunningGame(std::string instance_id, InstanceState state = InstanceState::Launching)
      : instance_id_(std::move(instance_id)), state_(state) {}

  const std::string& instance_id() const { return instance_id_; }

  InstanceState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set_state(InstanceState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }

  std::optional<std::uint32_t> pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
  }
  std::optional<std::string> started_at() const {
    std::lock_guard lock(mutex_);
    return started_at_;
  }
  void set_process(std::uint32_t pid, std::string started_at) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    started_at_ = std::move(started_at);
  }

 private:
  const std::string instance_id_;
  mutable std::mutex mutex_;
  InstanceState state_;
  std::optional<std::uint32_t> pid_;
  std::optional<std::string> started_at_;
};

}  // namespace varu::game
