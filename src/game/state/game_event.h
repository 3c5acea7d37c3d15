// The events the game side reports, and the sink they travel through. The
// application's sink turns each into a front-end event under its wire name;
// tests install a sink that records them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game/logs/log_batch.h"
#include "game/logs/log_event.h"
#include "game/state/instance_state.h"
#include "game/state/running_game.h"

namespace varu::game {

// `instance_state`: the instance's state, with the game's pid and start time
// while it runs.
struct InstanceStateEvent {
  std::string instance_id;
  InstanceState state = InstanceState::Idle;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> started_at;
};

// `instances_changed`: the whole, freshly read instance list (a JSON array of
// summaries whose keys are in byte order).
struct InstancesChangedEvent {
  std::shared_ptr<const nlohmann::ordered_json> list;
};

// `game_log`: console lines of a running game, at most 200 per event, with
// the launch's secrets already hidden.
struct GameLogEvent {
  std::string instance_id;
  logs::LogBatch lines;
};

// `game_exit`: how a game ended.
struct GameExitEvent {
  GameExit exit;
};

// `server_time_changed`: the record of time played per server, sent as it is.
struct ServerTimeChangedEvent {
  std::shared_ptr<const nlohmann::ordered_json> value;
};

using GameEvent =
    std::variant<InstanceStateEvent, InstancesChangedEvent, GameLogEvent, GameExitEvent, ServerTimeChangedEvent>;

class GameEventSink {
 public:
  virtual ~GameEventSink() = default;
  // Called from any thread; must not block for long.
  virtual void emit(const GameEvent& event) = 0;
};

}  // namespace varu::game
