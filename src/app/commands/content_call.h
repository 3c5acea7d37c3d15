// What the content commands share: the instance opened as a content target,
// before any content lock is taken.
#pragma once

#include <string_view>

#include "app/commands/command_call.h"
#include "content/content/target.h"

namespace varu::app {

// The content target of `instance_id`, through the game state and the
// process's Java probe cache; an unknown instance is the command's error.
std::expected<content::ContentTarget, CommandFailure> open_target(const CommandCall& call,
                                                                  std::string_view instance_id);

}  // namespace varu::app
