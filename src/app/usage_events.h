// The application's side of usage data: the entry through which commands
// and tasks hand an event to the usage-data state, and the instance facts
// (game version and loader per instance) kept so that later events can
// carry them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task_set.h"
#include "core/telemetry/telemetry.h"
#include "core/task.h"
#include "core/telemetry/usage_event.h"
#include "desktop/app.h"
#include "game/instance/instance_summary.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "game/state/instance_state.h"

namespace varu::app {

// Records `event` when the usage-data state is registered; else drops it.
void track_usage_event(desktop::App& app, core::telemetry::UsageEvent event);
// Records `instance_created` with the game version and the loader's name.
void track_usage_event_loader(desktop::App& app, std::string game_version, std::string_view loader);

// Takes the instance facts from an instances list: each object's "id",
// "gameVersion" and "loader"."kind" (strings; the loader may be absent).
// Anything but an array is ignored, and so are elements without id or game
// version. Later elements replace earlier ones.
void usage_instance_props(core::telemetry::Telemetry& telemetry, const nlohmann::ordered_json& instances);

// How a launched game's start ended, as the play entry's wait reports it.
using LaunchOutcome = game::launch::StartOutcome;

// The `game_launched` event of a launch that began at `started` and ended
// as `outcome` at `now` (monotonic clock): up gives `ok` true and, when at
// most 3600, the whole seconds to the title screen; an early exit gives
// `ok` false and "exited_early".
core::telemetry::event::GameLaunched launch_outcome_event(std::string game_version, std::string loader,
                                                          std::chrono::steady_clock::time_point started,
                                                          LaunchOutcome outcome,
                                                          std::chrono::steady_clock::time_point now);

// Waits, as a task of `tasks` on the blocking pool, for `wait` to report how
// the launch went, then hands `game_launched` to `track`; one event per
// launch. `wait` is given the set's token and ends early once it is
// cancelled (the application ends): then no event is recorded.
void watch_launch_outcome(core::async::TaskSet<void>& tasks, std::function<void(core::telemetry::UsageEvent)> track,
                          std::string game_version, std::string loader, std::chrono::steady_clock::time_point started,
                          std::function<LaunchOutcome(const core::async::CancelToken& stop)> wait);

using InstanceRunState = game::InstanceState;
// "idle", "installing", "launching", "running", "stopping", "crashed".
std::string_view instance_run_state_value(InstanceRunState state);

// Seeds the facts from the instance list (with each instance's run state
// under "state").
void seed_instance_facts(core::telemetry::Telemetry& telemetry, const std::vector<game::InstanceSummary>& list);

// The usage data of application events, called just before each is sent
// to the front end; never fails.
// A task that ended: a finished "modpack_install" with a project id records
// `modpack_installed`; a failed "install", "pack_install", "share_install"
// or "modpack_install" of a known instance records `install_failed` with
// its error code ("unknown" without one; a cancelled one records nothing).
// Each task is reported once; the set of reported ids is emptied when it
// holds more than 1000.
void usage_on_task(core::telemetry::Telemetry& telemetry, const core::TaskRecord& task);
// A crashed game of a known instance records `game_crashed` with the crash
// cause's code, "unknown" when there is none.
void usage_on_game_exit(core::telemetry::Telemetry& telemetry, std::string_view instance_id, bool crashed,
                        std::optional<std::string_view> cause_code);

}  // namespace varu::app
