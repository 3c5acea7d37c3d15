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
  if (target.java_major) out.java_version = std::to_string(*target.java_major);
  out.loader = target.loader;
  return out;
}

InstallChoice install_choice(const std::vector<ProblemMod>& mods, std::size_t mod, std::size_t candidate) {
  const ProblemMod& m = mods[mod];
  const Candidate& c = m.candidates[candidate];
  InstallChoice out;
  out.project_id = m.project_id;
  out.version_id = c.version.id;
  out.title = m.title;
  out.version = candidate_version_label(c);
  out.channel = c.version.version_type.empty() ? "release" : c.version.version_type;
  for (const Candidate& other : m.candidates)
    if (other.pinned) {
      out.from = candidate_version_label(other);
      break;
    }
  out.dependency = !m.wanted;
  return out;
}

std::vector<InstallChoice> plan_installs(const ResolvePlan& plan) {
  std::vector<InstallChoice> out;
  const auto& mods = plan.problem.mods;
  for (std::size_t i = 0; i < mods.size() && i < plan.decisions.size(); ++i) {
    if (!plan.decisions[i]) continue;
    if (!mods[i].candidates[*plan.decisions[i]].pinned || mods[i].listed)
      out.push_back(install_choice(mods, i, *plan.decisions[i]));
  }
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
