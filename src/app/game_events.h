// Carries the game side's events to the front end: "instance_state" with
// {instanceId, state, pid?, startedAt?} and "instances_changed" with the
// instance list, whose facts also refresh the usage-data table.
#pragma once

#include <memory>

#include "desktop/app.h"
#include "game/state/game_event.h"

namespace varu::app {

std::shared_ptr<game::GameEventSink> app_game_event_sink(desktop::App& app);

}  // namespace varu::app
