// Building blocks the compatibility checks, the content packs and the
// retarget plan share: the game target of an instance and the warnings
// from declared `conflicts` relations among the mods a plan chose.
#pragma once

#include <optional>
#include <vector>

#include "content/content/target.h"
#include "content/resolve/predicates.h"
#include "content/resolve/problem.h"
#include "content/resolve/why.h"

namespace varu::content {

// The game version, loader and loader version of the target, with its Java
// major version as decimal text when known.
GameTarget compat_target(const ContentTarget& target);

// The `conflicts` warnings of a set of choices (per mod: the chosen
// candidate or none): every chosen candidate tested both ways against every
// other chosen candidate, installed item and the game; installed items are
// never tested against each other. Without repeats, in order of first
// appearance.
std::vector<Why> clash_warnings(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& choices);

}  // namespace varu::content
