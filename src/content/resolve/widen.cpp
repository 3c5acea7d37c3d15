/*
 * After a search, picks the projects whose window of versions may be too narrow and raises their
 * limits in place. Indexes tie the parts together: position i means the same mod in problem.mods,
 * outcomes and sets. The outcomes and the conflicts behind them are first gathered into one set of
 * indexes. A first pass over it raises release limits; a second raises the limits for other
 * versions, but only if the first changed nothing and a mod came out missing. A true result is the
 * caller's cue to build the problem again and repeat the search.
 */
#include "content/resolve/widen.h"

#include <algorithm>
#include <set>

#include "core/overload.h"

namespace varu::content {

namespace {

// Installed items have their own numbering, so a node that isn't a candidate is dropped before its
// index could be taken for a mod's.
void add_mod(std::vector<std::size_t>& out, const Node& n) {
  if (n.kind == Node::Kind::Candidate && std::find(out.begin(), out.end(), n.index) == out.end())
    out.push_back(n.index);
}

void add_index(std::vector<std::size_t>& out, std::size_t i) {
  if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
}

std::optional<std::size_t> mod_of_project(const ResolveProblem& p, const std::string& project) {
  for (std::size_t k = 0; k < p.mods.size(); ++k)
    if (p.mods[k].project_id == project) return k;
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> conflict_mods(const ResolveProblem& problem, const Conflict& conflict) {
  std::vector<std::size_t> out;
  std::visit(core::Overload{
                 [&](const conflict::DeclaredRelation& r) {
                   add_mod(out, r.declarer);
                   add_mod(out, r.other);
                 },
                 [&](const conflict::MissingDependency& m) {
                   add_mod(out, m.node);
                   // The id alone is matched, not the version: a project that provides the
                   // dependency in an unfitting version is just the one where another version may
                   // help. add_index keeps a project with several matching candidates to one
                   // entry.
                   for (std::size_t k = 0; k < problem.mods.size(); ++k)
                     for (const auto& c : problem.mods[k].candidates)
                       if (std::any_of(c.declared.mods.begin(), c.declared.mods.end(),
                                       [&](const ModVersion& v) { return v.id == m.id; }))
                         add_index(out, k);
                 },
                 [&](const conflict::MissingProject& m) {
                   add_mod(out, m.node);
                   if (const auto k = mod_of_project(problem, m.project)) add_index(out, *k);
                 },
                 [&](const conflict::Incompatible& i) {
                   add_mod(out, i.declarer);
                   add_mod(out, i.other);
                 },
                 [](const conflict::AlreadyInstalled&) {},
             },
             conflict);
  return out;
}

bool widen_candidate_windows(std::vector<CandidateSet>& sets, const ResolveProblem& problem, const FoundDecisions& found,
                             const std::vector<ModOutcome>& outcomes) {
  std::set<std::size_t> widen;
  bool wanted_left_out = false;
  const auto add_conflict = [&](const std::optional<Conflict>& c) {
    if (c)
      for (std::size_t m : conflict_mods(problem, *c)) widen.insert(m);
  };
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    std::visit(core::Overload{
                   [&](const outcome::OlderRelease& o) {
                     widen.insert(i);
                     add_conflict(o.conflict);
                   },
                   [&](const outcome::NonRelease& o) {
                     widen.insert(i);
                     add_conflict(o.conflict);
                   },
                   [&](const outcome::Missing&) {
                     // The missing mod isn't added outright; it joins when a conflict of one of
                     // its candidates names it. The projects its candidates require are added
                     // directly, if they are part of the problem.
                     const auto& mod = problem.mods[i];
                     for (const auto& c : mod.candidates)
                       for (const auto& project : c.required_projects)
                         if (const auto k = mod_of_project(problem, project)) widen.insert(*k);
                     wanted_left_out = true;
                     for (std::size_t c = 0; c < mod.candidates.size(); ++c)
                       for (const auto& conflict : decision_conflicts(probe_context(problem, found, i, c, true), i))
                         add_conflict(conflict);
                   },
                   [](const outcome::NewestRelease&) {},
                   [](const outcome::NotNeeded&) {},
               },
               outcomes[i]);
  }
  bool changed = false;
  for (std::size_t s : widen) {
    if (s >= sets.size()) continue;
    auto& set = sets[s];
    const std::size_t releases =
        static_cast<std::size_t>(std::count_if(set.versions.begin(), set.versions.end(), is_release));
    // With four releases and a limit of 1, wanted is 3 and the window grows; on the next call 3 is
    // no longer above the limit, so nothing changes. The max below keeps a larger limit from
    // shrinking.
    const std::size_t wanted = std::min<std::size_t>(releases, 3);
    if (wanted > set.release_limit) changed = true;
    set.release_limit = std::max(set.release_limit, wanted);
  }
  if (changed || !wanted_left_out) return changed;
  for (std::size_t s : widen) {
    if (s >= sets.size()) continue;
    auto& set = sets[s];
    if (set.other_limit >= 2) continue;
    const std::size_t others = set.versions.size() - static_cast<std::size_t>(std::count_if(
                                                         set.versions.begin(), set.versions.end(), is_release));
    // The limit goes to 2 even when fewer others exist, but that counts as a change only if a
    // version comes in: one beta at limit 0 does, one beta at limit 1 doesn't.
    if (others > set.other_limit) changed = true;
    set.other_limit = 2;
  }
  return changed;
}

}  // namespace varu::content
