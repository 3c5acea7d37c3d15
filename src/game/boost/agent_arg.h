// The launch side of Boost: puts the agent first among the game's JVM
// arguments as "-javaagent:<jar>=mc=<version>,look=<look>", or leaves the
// command alone (with a warning when something stands in the way). Boost
// never stops a launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/util/paths.h"

namespace varu::game::boost {

// With Boost on and a version the gate accepts, writes the jar (see
// agent_jar.h) and inserts the agent argument at the front of `jvm_args`;
// true when it did. Left out, with a warning: a jar that can't be written
// ("Varu Boost left out: can't write its jar: {}"), and a jar path with "="
// or a version with "," that can't be passed in the option ("Varu Boost left
// out: {} can't be passed to -javaagent"). Blocking (it may write the jar).
bool prepare_boost_agent(std::vector<std::string>& jvm_args, const core::Paths& paths, bool on,
                         std::string_view version, bool varu_look);

}  // namespace varu::game::boost
