/*
 * Builds the game target that relation checks compare against, and gathers conflict warnings by
 * rebuilding the search context for a set of choices and testing its present nodes in pairs.
 */
#include "content/resolve/compat.h"

#include <algorithm>
#include <string>

#include "content/resolve/explain.h"
#include "content/resolve/rules.h"

namespace varu::content {

GameTarget compat_target(const ContentTarget& target) {
  GameTarget out;
  out.game_version = target.game_version;
  out.loader_version = target.loader_version;
  // Tests presence, not value: a major of 0 becomes "0", and an absent one leaves `java_version`
  // unset.
  if (target.java_major) out.java_version = std::to_string(*target.java_major);
  out.loader = target.loader;
  return out;
}

std::vector<Why> clash_warnings(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& choices) {
  const SearchContext context = context_with_decisions(problem, choices);
  const std::vector<Node> present = present_nodes(context);
  std::vector<Why> out;
  const auto add = [&](const Node& declarer, const Node& other) {
    const auto conflict = relation_conflict(context, declarer, other, RelationKind::Conflicts);
    if (!conflict) return;
    Why why = resolve_conflict_why(problem, declarer, *conflict);
    // Two chosen candidates meet once from each side of the loops, so the same warning can come up
    // twice.
    if (std::find(out.begin(), out.end(), why) == out.end()) out.push_back(std::move(why));
  };
  for (const Node& a : present) {
    if (a.kind != Node::Kind::Candidate) continue;
    for (const Node& b : present) {
      if (b == a) continue;
      add(a, b);
      add(b, a);
    }
  }
  return out;
}

}  // namespace varu::content
