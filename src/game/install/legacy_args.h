// Launch arguments of versions that predate the "arguments" object: the
// built-in JVM list they run with and the cutting of their single
// "minecraftArguments" text into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/meta/version_json.h"

namespace varu::game {

// The eight default JVM arguments (three ruled for other systems, then the
// library path, brand, version, "-cp" and "${classpath}"). Built as JSON and
// read with the argument reader; empty should that reading fail.
std::vector<Argument> legacy_jvm_args();

// The text cut at every space (0x20), empty pieces dropped; tabs and other
// white space stay inside their piece.
std::vector<std::string> split_legacy_arguments(std::string_view text);

}  // namespace varu::game
