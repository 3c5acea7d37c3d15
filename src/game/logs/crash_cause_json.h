// The JSON form of a crash cause, as `game_exit` carries it under
// "crashCause": an object whose first key "code" holds the cause's code,
// then its fields (left out when absent; "more" always written with a
// list of mod problems). Mod problems, suggestions and ranges carry a
// "code" or "op" key first as well.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "game/logs/crash_analysis.h"

namespace varu::game::logs {

nlohmann::ordered_json crash_cause_json(const CrashCause& cause);

}  // namespace varu::game::logs
