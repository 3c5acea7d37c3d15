// Opening an instance as a content target: its record read through the game
// state, and the Java its installed game starts with, when that is known.
#pragma once

#include <string_view>

#include "content/content/target.h"
#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::game {
class Game;
}
namespace varu::game::java {
class ProbeCache;
}

namespace varu::content {

// The target of instance `id` with record `config`: the id as given, the
// record's game version, the loader of its kind and its version unless
// blank (kept untrimmed), the folders and the shared cache folders; no Java
// version. Never fails.
ContentTarget content_target_for_instance(const core::Paths& paths, std::string_view id,
                                          const game::InstanceConfig& config);

// Loads the record (its error, such as `instance_not_found`, is the answer),
// then asks the game's preparation for the installed game: its Java major
// version when it answers one; nothing known when the game isn't installed
// or the preparation fails (that failure is dropped). Takes no content lock,
// but the preparation's security check may take the instance's: never call
// it while holding one.
core::Result<ContentTarget> open_content_target(const core::Paths& paths, game::Game& game,
                                                game::java::ProbeCache& probes, std::string_view id);

}  // namespace varu::content
