// The building blocks the compatibility checks and the content packs share:
// the game target of an instance, the resolver request a check makes from
// the instance's mods, the versions to install read off a plan, the reasons
// a mod can't take its preferred version, the warnings of declared
// conflicts, and small edits of options. Pure computations.
#pragma once

#include "content/content/target.h"
#include "content/resolve/predicates.h"

namespace varu::content {

// The instance's game version, loader and loader version, and its Java
// major version as decimal text when known.
GameTarget compat_target(const ContentTarget& target);

}  // namespace varu::content
