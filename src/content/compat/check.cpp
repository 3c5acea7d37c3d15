#include "content/compat/check.h"

#include "content/resolve/explain.h"

namespace varu::content {

VersionChange install_choice(const std::vector<ProblemMod>& mods, std::size_t mod, std::size_t candidate) {
  const ProblemMod& m = mods[mod];
  const Candidate& c = m.candidates[candidate];
  VersionChange out;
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

std::vector<VersionChange> plan_installs(const ResolvePlan& plan) {
  std::vector<VersionChange> out;
  const auto& mods = plan.problem.mods;
  for (std::size_t i = 0; i < mods.size() && i < plan.decisions.size(); ++i) {
    if (!plan.decisions[i]) continue;
    if (!mods[i].candidates[*plan.decisions[i]].pinned || mods[i].listed)
      out.push_back(install_choice(mods, i, *plan.decisions[i]));
  }
  return out;
}

}  // namespace varu::content
