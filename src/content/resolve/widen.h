// Widening candidate windows after a search: the projects the outcome
// points at take in more releases (up to 3), and, when a wanted mod was
// left out and no release window grew, more other versions (up to 2).
#pragma once

#include <cstddef>
#include <vector>

#include "content/resolve/outcomes.h"

namespace varu::content {

// The problem mods a conflict involves: candidates only, each once.
std::vector<std::size_t> conflict_mods(const ResolveProblem& problem, const Conflict& conflict);

// Raises the limits of `sets` (one per problem mod, in order) in place;
// true when a window grew.
bool widen_candidate_windows(std::vector<CandidateSet>& sets, const ResolveProblem& problem, const FoundDecisions& found,
                             const std::vector<ModOutcome>& outcomes);

}  // namespace varu::content
