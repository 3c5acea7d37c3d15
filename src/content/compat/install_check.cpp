/*
 * Answers whether the asked projects fit by running the resolver with the asked versions pinned
 * and, when something is left out, collecting the reasons and trying wider requests. The second
 * run drops the pins, and the third also asks for the installed projects that the reasons name.
 * Options are added in the order version, others, anyway, and a failed run ends the check with its
 * error.
 */
#include "content/compat/install_check.h"

#include <algorithm>

namespace varu::content {

core::Result<CheckAnswer> install_check(const ResolveContext& context, const GameTarget& target,
                                        const std::vector<AskedProject>& asked, const std::vector<ScannedMod>& records,
                                        const std::map<std::string, std::string>& asked_version, bool update,
                                        const Cancel& cancel) {
  // `update` applies to all the runs, so the wider ones also look only for newer versions; the
  // pins are passed per run because only the first uses them.
  const auto run = [&](const std::vector<AskedProject>& projects,
                       const std::map<std::string, std::string>& pinned) -> core::Result<ResolvePlan> {
    ResolveRequest request = check_request(target, records, projects);
    request.pinned = pinned;
    request.only_newer = update;
    return resolve_plan(context, request, cancel);
  };
  const ResolvePlan first = VARU_TRY(run(asked, asked_version));
  const auto& mods = first.problem.mods;

  // Takes candidate 0 of each mod that has one, for the option to install anyway. With candidates
  // for mods 0 and 2 only, this is (0,0) and (2,0).
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t m = 0; m < mods.size(); ++m)
    if (!mods[m].candidates.empty()) pairs.emplace_back(m, 0);

  CheckAnswer answer;
  // A fit needs candidate 0 chosen for every mod. The index comes from the element's address, so
  // the lambda must take the mod by reference, not by copy.
  const bool fits = std::all_of(mods.begin(), mods.end(), [&](const ProblemMod& mod) {
    const auto m = static_cast<std::size_t>(&mod - mods.data());
    return !mod.candidates.empty() && m < first.decisions.size() && first.decisions[m] == 0u;
  });
  if (fits) {
    answer.ok = true;
    // Nothing to install is still a fit: `ok` is true and no option is added.
    if (auto installs = plan_installs(first); !installs.empty())
      answer.options.push_back({.kind = OptionKind::Asked, .installs = std::move(installs)});
    answer.warnings = clash_warnings(first.problem, first.decisions);
    return answer;
  }

  const auto is_asked = [&](const std::string& project) {
    return std::any_of(asked.begin(), asked.end(), [&](const AskedProject& a) { return a.first == project; });
  };
  std::vector<std::string> involved;
  for (std::size_t m = 0; m < mods.size(); ++m) {
    if (mods[m].candidates.empty()) {
      why_list_add(answer.problems, why::NoVersion{mods[m].title, target.game_version, target.loader});
      continue;
    }
    if (m < first.decisions.size() && first.decisions[m] == 0u) continue;
    LeftOut left_out = left_out_explanation(first, m);
    for (Why& w : left_out.reasons) why_list_add(answer.problems, std::move(w));
    // Asked projects are left out because the third run asks for them anyway, and repeats because
    // each project should be asked for once.
    for (std::string& p : left_out.projects)
      if (!is_asked(p) && std::find(involved.begin(), involved.end(), p) == involved.end())
        involved.push_back(std::move(p));
  }
  // Without a single candidate there is nothing to install even by force, so the answer carries
  // just the problems.
  if (pairs.empty()) return answer;

  // Another version of the asked projects.
  std::optional<ResolvePlan> unpinned;
  // With no pins this run would repeat the first, so the first plan is used again.
  if (!asked_version.empty()) unpinned = VARU_TRY(run(asked, {}));
  const ResolvePlan& second = unpinned ? *unpinned : first;
  if (plan_chose_first(second, mods.size())) {
    auto installs = plan_installs(second);
    // A plan that installs only dependencies would not bring an asked project, so it is not
    // offered as another version.
    if (std::any_of(installs.begin(), installs.end(), [](const PlannedInstall& v) { return !v.dependency; }))
      answer.options.push_back({.kind = OptionKind::Version, .installs = std::move(installs)});
  }
  // `second` may refer to this plan and must not be used past this point.
  unpinned.reset();

  // Other versions of the installed mods the reasons name.
  if (!involved.empty()) {
    std::vector<AskedProject> extended = asked;
    for (const std::string& project : involved) {
      const auto record = std::find_if(records.begin(), records.end(), [&](const ScannedMod& r) {
        return r.modrinth && r.modrinth->project_id == project;
      });
      extended.emplace_back(project, record == records.end() ? project : record->label);
    }
    const ResolvePlan third = VARU_TRY(run(extended, {}));
    auto installs = plan_installs(third);
    // Offered only if an involved project really changes; otherwise the option would promise other
    // versions it doesn't install.
    const bool changes_involved = std::any_of(installs.begin(), installs.end(), [&](const PlannedInstall& v) {
      return std::find(involved.begin(), involved.end(), v.project_id) != involved.end();
    });
    if (plan_chose_first(third, extended.size()) && changes_involved)
      answer.options.push_back({.kind = OptionKind::WithOthers, .installs = std::move(installs)});
  }

  answer.options.push_back({.kind = OptionKind::Anyway, .installs = pair_installs(first, pairs)});
  return answer;
}

}  // namespace varu::content
