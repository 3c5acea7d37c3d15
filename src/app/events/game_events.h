// Carries the game's events to the front end under their names:
// "instance_state", "instances_changed" (whose facts also refresh the
// usage-data table), "game_log", "game_exit" and "server_time_changed". Before a
// game's exit goes out, its play entry is dropped, the window comes back
// when the last instance that hid it has ended, a crash goes to usage data,
// and with the window closed the launcher quits after the last game (that
// exit is then not sent). Presence is refreshed when a game comes up, ends,
// or its console shows the player going somewhere else.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

#include "desktop/app.h"
#include "game/state/game_event.h"

namespace varu::app {

std::shared_ptr<game::GameEventSink> app_game_event_sink(desktop::App& app);

// The front end's name of the event and its payload, keys in the order the
// front end reads them; optional keys are left out, not null.
std::string_view game_event_name(const game::GameEvent& event);
nlohmann::ordered_json game_event_payload(const game::GameEvent& event);

}  // namespace varu::app
