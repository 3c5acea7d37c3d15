// The building blocks the compatibility checks share: the resolver request
// a check makes from the instance's mods, the versions to install read off
// a plan, the reasons a mod can't take its preferred version, and small
// edits of options. Pure computations. (The game target of an instance and
// the warnings of declared conflicts are in resolve/compat.h.)
#pragma once

#include <cstddef>
#include <vector>

#include "content/compat/check_answer.h"
#include "content/resolve/compat.h"
#include "content/resolve/driver.h"

namespace varu::content {

// The version to install for candidate `candidate` of mod `mod`.
VersionChange install_choice(const std::vector<ProblemMod>& mods, std::size_t mod, std::size_t candidate);

// One change per mod whose chosen candidate isn't the installed one, or
// whose installed version the request marked to take part (a turned-off
// file), in problem order.
std::vector<VersionChange> plan_installs(const ResolvePlan& plan);

}  // namespace varu::content
