// The mod set search: for every mod of a problem one candidate or nothing,
// so that the set loads together with the installed items and the game and
// scores best (fewest wanted mods left out, then fewest non-releases, then
// fewest alphas). Branch and bound over independent groups of mods, with a
// budget of steps for the whole call.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "content/resolve/rules.h"

namespace varu::content {

// Every choice tried counts, also one the bound then cuts.
inline constexpr std::size_t kSearchStepBudget = 200000;

// Per mod, in problem order: the chosen candidate, or none when left out.
// `budget` is the step budget (tests make it small).
std::vector<std::optional<std::size_t>> search_mod_set(const ResolveProblem& problem,
                                                       std::size_t budget = kSearchStepBudget);

// One group searched from a fresh state; gives the best decisions.
std::vector<Decision> search_component(SearchContext& context, const std::vector<std::size_t>& members,
                                       std::size_t budget = kSearchStepBudget);

}  // namespace varu::content
