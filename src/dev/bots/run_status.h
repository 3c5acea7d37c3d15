// The status of a bot-test run at the moment it is made: spawning, each bot
// waiting with its behavior's summary (or "idle"), no verdict yet.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "dev/bots/scenario.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// One bot per pair of a name and its assigned behavior (as many as the
// shorter of the two lists); `now` gives `startedAt` and `startedMs`.
TestStatus new_run_status(const Scenario& scenario, std::string run_id, std::string run_dir,
                          std::span<const std::string> names, const BehaviorAssignment& assignment,
                          std::optional<std::string> file, std::chrono::system_clock::time_point now);

}  // namespace varu::dev
