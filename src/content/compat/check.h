// The building blocks the compatibility checks share: the resolver request
// a check makes from the instance's mods, the versions to install read off
// a plan, the reasons a mod can't take its preferred version, and small
// edits of options. Pure computations. (The game target of an instance and
// the warnings of declared conflicts are in resolve/compat.h.)
#pragma once

#include "content/resolve/compat.h"

namespace varu::content {

}  // namespace varu::content
