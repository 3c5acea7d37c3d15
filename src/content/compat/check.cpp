/*
 * Turns the scanned mod records of an instance into a resolver request, then reads the resolver's
 * plan back as installs, reasons and option edits. `check_request` works before the resolver runs,
 * the plan readers after it. In a plan, mods, candidates and decisions are tied together by index
 * only: decision m belongs to mod m and holds a position in that mod's candidates.
 * `turned_off_copies` belongs last, on options whose installs are final, because it swaps
 * downloads for files already on disk.
 */
#include "content/compat/check.h"

#include <algorithm>

#include "content/resolve/explain.h"
#include "core/overload.h"

namespace varu::content {

namespace {

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The record must be linked: dereferencing an empty `modrinth` is undefined, so the caller tests
// the link first.
InstalledVersion installed_version_of(const ScannedMod& mod) {
  const Identified& link = *mod.modrinth;
  return InstalledVersion{link.version_id, link.version_number, link.version_type, link.date_published, mod.declared};
}

// The nodes a conflict names that the left-out explanation looks at.
std::vector<Node> named_nodes(const Conflict& conflict) {
  // A new conflict type needs a handler here, or the visit won't compile. `AlreadyInstalled` names
  // no node, so it can give a reason but never a project.
  return std::visit(core::Overload{
                        [](const conflict::DeclaredRelation& r) { return std::vector<Node>{r.declarer, r.other}; },
                        [](const conflict::Incompatible& i) { return std::vector<Node>{i.declarer, i.other}; },
                        [](const conflict::MissingDependency& m) { return std::vector<Node>{m.node}; },
                        [](const conflict::MissingProject& m) { return std::vector<Node>{m.node}; },
                        [](const conflict::AlreadyInstalled&) { return std::vector<Node>{}; },
                    },
                    conflict);
}

// A turned-on mod file as something the result must fit with: its title,
// declarations, link and incompatible records.
InstalledItem installed_item_of(const ScannedMod& mod) {
  InstalledItem item{.name = mod.label, .declared = mod.declared, .incompatible = {}, .project_id = {}, .version_id = {}};
  // An unlinked file still takes part through its declarations. Its `project_id` stays empty, and
  // `left_out_explanation` passes such items over.
  if (mod.modrinth) {
    item.incompatible = mod.modrinth->incompatible;
    item.project_id = mod.modrinth->project_id;
    item.version_id = mod.modrinth->version_id;
  }
  return item;
}

}  // namespace

ResolveRequest check_request(const GameTarget& target, const std::vector<ScannedMod>& records,
                             const std::vector<AskedProject>& asked) {
  ResolveRequest request;
  request.target = target;
  request.requests = asked;
  const auto is_asked = [&](const std::string& project) {
    return std::any_of(asked.begin(), asked.end(), [&](const AskedProject& a) { return a.first == project; });
  };
  for (const ScannedMod& mod : records) {
    const bool linked = mod.modrinth.has_value();
    // This test comes before the turned-on one so that an asked project's current file never lands
    // in `present`, where the result would have to fit with it. If two turned-on files share an
    // asked project, the later one wins.
    if (linked && is_asked(mod.modrinth->project_id)) {
      // A turned-off copy isn't installed as it stands: the project gets its
      // versions like any other, and the copy is turned on when one is it.
      if (mod.enabled) request.installed.insert_or_assign(mod.modrinth->project_id, installed_version_of(mod));
    } else if (mod.enabled) {
      request.present.push_back(installed_item_of(mod));
    } else if (linked && !request.installed.contains(mod.modrinth->project_id)) {
      // Reached only for projects that weren't asked, so it can't replace an asked project's
      // version. With C1 and C2 both turned off, in that order, C1 stays.
      request.installed.emplace(mod.modrinth->project_id, installed_version_of(mod));
    }
  }
  return request;
}

bool plan_chose_first(const ResolvePlan& plan, std::size_t count) {
  // Without this, `begin() + count` below would run past the end of a shorter decision list.
  if (plan.decisions.size() < count) return false;
  // A decision of 0 counts as chosen, since only its presence is tested. With decisions {0, 0, 0,
  // none, 0}, a count of 3 gives true and 4 gives false; a count of 0 is true.
  return std::all_of(plan.decisions.begin(), plan.decisions.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const auto& d) { return d.has_value(); });
}

// Both indexes are checked by `at`, which throws when one is out of range.
PlannedInstall install_choice(const std::vector<ProblemMod>& mods, std::size_t m, std::size_t c) {
  const ProblemMod& mod = mods.at(m);
  const Candidate& candidate = mod.candidates.at(c);
  PlannedInstall out{.project_id = mod.project_id,
                    .version_id = candidate.version.id,
                    .title = mod.title,
                    .version = candidate_version_label(candidate),
                    .channel = candidate.version.version_type.empty() ? "release" : candidate.version.version_type,
                    .from = std::nullopt,
                    .dependency = !mod.wanted};
  // The first pinned candidate supplies `from`. When the chosen candidate is that one, `from` and
  // `version` are the same label.
  for (const Candidate& other : mod.candidates)
    if (other.pinned) {
      out.from = candidate_version_label(other);
      break;
    }
  return out;
}

std::vector<PlannedInstall> plan_installs(const ResolvePlan& plan) {
  std::vector<PlannedInstall> out;
  const auto& mods = plan.problem.mods;
  // Mods beyond the end of the decisions count as not chosen.
  for (std::size_t m = 0; m < mods.size() && m < plan.decisions.size(); ++m) {
    const auto& chosen = plan.decisions[m];
    if (!chosen) continue;
    if (!mods[m].candidates.at(*chosen).pinned || mods[m].listed) out.push_back(install_choice(mods, m, *chosen));
  }
  return out;
}

std::vector<PlannedInstall> pair_installs(const ResolvePlan& plan,
                                         const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  std::vector<PlannedInstall> out;
  const auto& mods = plan.problem.mods;
  // All pairs go in before any dependency is looked at, so a project that has its own pair isn't
  // added a second time below.
  for (const auto& [m, c] : pairs)
    if (!mods.at(m).candidates.at(c).pinned) out.push_back(install_choice(mods, m, c));
  for (const auto& [m, c] : pairs)
    for (const std::string& project : mods.at(m).candidates.at(c).required_projects) {
      // A required project that is itself wanted doesn't match. Only the pairs' own requirements
      // are followed, not those of the dependencies added here.
      const auto dep = std::find_if(mods.begin(), mods.end(),
                                    [&](const ProblemMod& p) { return p.project_id == project && !p.wanted; });
      if (dep == mods.end() || dep->candidates.empty()) continue;
      // The pinned candidate may stand at any position, so the whole list is searched and not just
      // the first entry.
      if (std::any_of(dep->candidates.begin(), dep->candidates.end(), [](const Candidate& x) { return x.pinned; }))
        continue;
      if (std::any_of(out.begin(), out.end(), [&](const PlannedInstall& v) { return v.project_id == project; }))
        continue;
      out.push_back(install_choice(mods, static_cast<std::size_t>(dep - mods.begin()), 0));
    }
  return out;
}

LeftOut left_out_explanation(const ResolvePlan& plan, std::size_t m) {
  const ResolveProblem& problem = plan.problem;
  // Candidate 0 is the preferred one; it is held against the decisions the plan made for the rest.
  const auto conflicts = resolve_candidate_conflicts(problem, plan.decisions, m, 0);
  LeftOut out;
  for (const Conflict& c : conflicts) why_list_add(out.reasons, resolve_conflict_why(problem, Node::of_candidate(m, 0), c));
  // Nodes that aren't installed items give a null pointer and are skipped. The linear search keeps
  // the projects unique in order of first appearance.
  for (const Conflict& c : conflicts)
    for (const Node& n : named_nodes(c))
      if (const InstalledItem* item = problem_item(problem, n); item && item->project_id)
        if (!listed(out.projects, *item->project_id)) out.projects.push_back(*item->project_id);
  return out;
}

CheckOption option_with_enabled(CheckOption option, FileRef file) {
  // `option` is a copy, so the caller's own option keeps its files unchanged.
  option.enable.push_back(std::move(file));
  return option;
}

void turned_off_copies(std::vector<CheckOption>& options, const std::vector<ScannedMod>& records) {
  for (CheckOption& option : options) {
    // The installs to keep are moved into a new list that replaces the old one as a whole, which
    // leaves the loop free to drop entries without upsetting its iteration.
    std::vector<PlannedInstall> kept;
    for (PlannedInstall& change : option.installs) {
      const auto off = std::find_if(records.begin(), records.end(), [&](const ScannedMod& r) {
        return !r.enabled && r.modrinth && r.modrinth->project_id == change.project_id;
      });
      if (off == records.end()) {
        kept.push_back(std::move(change));
        continue;
      }
      // Compared by file name alone, so a file already listed keeps the title it has.
      if (std::none_of(option.enable.begin(), option.enable.end(), [&](const FileRef& f) { return f.file == off->name; }))
        option.enable.push_back({off->name, off->label});
      // With P1 turned off on disk, a planned P1 is dropped because turning the file on is enough.
      // A planned P2 stays, next to the file being turned on.
      if (off->modrinth->version_id != change.version_id) kept.push_back(std::move(change));
    }
    option.installs = std::move(kept);
  }
}

}  // namespace varu::content
