/*
 * Sets up a game's record with its start on both clocks and fresh channels, and gives that start
 * in milliseconds.
 */
#include "game/state/running_game.h"

namespace varu::game {

RunningGame::RunningGame(std::string instance_id, InstanceState state)
    : instance_id_(std::move(instance_id)),
      state_(state),
      start_instant_(std::chrono::steady_clock::now()),
      start_time_(std::chrono::system_clock::now()),
      up_(core::async::watch_channel(false).first),
      exit_(core::async::watch_channel(ExitValue()).first) {}

std::uint64_t RunningGame::started_ms() const {
  auto since = start_time().time_since_epoch();
  // A start before the clock's epoch counts negative, which the unsigned cast would turn into a
  // huge number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace varu::game
