/*
 * Decides from what mods declare whether they can load together, collecting all findings instead
 * of stopping at the first. health_rules moves the mods into a ResolveProblem, takes each item in
 * turn for its relations, dependencies and copies, and then goes over the pairs for
 * incompatibilities. Findings name items by position, so report.files and report.problem.items
 * have to keep the same length and order. Turned-off mods join the report afterwards, where
 * health_problem uses them to explain a missing dependency more closely.
 */
#include "content/compat/health_rules.h"

#include <utility>

#include "content/resolve/explain.h"
#include "content/resolve/rules.h"
#include "content/resolve/mod_version.h"

namespace varu::content {

namespace {

// The breaks or conflicts of item `a` that hit item `b`: one record per
// requirement that names one of b's ids.
void relations(HealthReport& report, std::size_t a, std::size_t b, RelationKind kind) {
  const auto& items = report.problem.items;
  const Declared& declared = items[a].declared;
  for (const Relation& r : kind == RelationKind::Breaks ? declared.breaks : declared.conflicts) {
    bool hit = false;
    for (const ModVersion& provided : items[b].declared.mods)
      if ((hit = relation_hits(r, provided))) break;
    if (!hit) continue;
    conflict::DeclaredRelation found{Node::of_item(a), Node::of_item(b), r.id, r.versions, kind};
    // A break becomes a problem, while a conflict is turned into its reason at once and kept only
    // as a warning, so it never makes the report fail.
    if (kind == RelationKind::Breaks) {
      report.problems.push_back({std::move(found), a});
    } else {
      why_list_add(report.warnings, resolve_conflict_why(report.problem, Node::of_item(a), found));
    }
  }
}

// Whether some entry of `provided` serves `need`; `found` keeps the version
// of the last provider that was refused.
bool served_by(const std::vector<ModVersion>& provided, const Relation& need, std::optional<std::string>& found) {
  // `found` may hold an earlier refusal even when a later entry serves the need, so it means
  // something only if the need stays unmet.
  for (const ModVersion& p : provided)
    if (provided_satisfies(p, need, found)) return true;
  return false;
}

void dependencies(HealthReport& report, std::size_t a, const std::vector<ModVersion>& environment) {
  const auto& items = report.problem.items;
  for (const Relation& d : items[a].declared.depends) {
    // Starts empty for each dependency. If it is still empty at the end, nothing has the id at
    // all, which health_problem and turn_on_candidates tell apart from a refused version.
    std::optional<std::string> found;
    bool met = false;
    // Item a itself is among the providers, so a jar that also provides what it needs is served by
    // its own entry.
    for (const InstalledItem& item : items)
      if ((met = served_by(item.declared.mods, d, found))) break;
    // The environment is tried last, so its refusal is the one kept: a need for Minecraft 1.21 on
    // 1.20.1 is recorded with 1.20.1 as found.
    if (!met) met = served_by(environment, d, found);
    if (!met) report.problems.push_back({conflict::MissingDependency{Node::of_item(a), d.id, d.versions, found}, a});
  }
}

}  // namespace

HealthReport health_rules(const GameTarget& target, std::vector<HealthMod> mods) {
  HealthReport report;
  report.problem.target = target;
  for (HealthMod& m : mods) {
    // File and item are added in the same step, which keeps index i the same mod in both lists.
    report.files.push_back(std::move(m.file));
    report.problem.items.push_back(InstalledItem{.name = std::move(m.name),
                                                 .declared = std::move(m.declared.declared),
                                                 .incompatible = std::move(m.incompatible),
                                                 .project_id = std::move(m.project_id),
                                                 .version_id = std::move(m.version_id)});
  }
  std::vector<ModVersion> environment;
  for (auto& e : resolve_environment_ids(target)) environment.push_back({std::move(e.id), std::move(e.version)});

  const auto& items = report.problem.items;
  const std::size_t n = items.size();
  for (std::size_t a = 0; a < n; ++a) {
    // A relation is declared by one side only, so b runs over all other items and not just the
    // later ones.
    for (const RelationKind kind : {RelationKind::Breaks, RelationKind::Conflicts})
      for (std::size_t b = 0; b < n; ++b)
        if (b != a) relations(report, a, b, kind);
    dependencies(report, a, environment);
    // Without this test front() would be called on an empty list for a mod that declares nothing.
    // Only first ids are compared, so sharing an id further down the lists doesn't make two files
    // copies.
    if (items[a].declared.mods.empty()) continue;
    // Starting after a records each pair once, for the earlier item: three copies 0, 1 and 2 give
    // the pairs 0-1, 0-2 and 1-2.
    for (std::size_t b = a + 1; b < n; ++b)
      if (!items[b].declared.mods.empty() && items[b].declared.mods.front().id == items[a].declared.mods.front().id) {
        // Built in place: moving a temporary variant in trips GCC 12's
        // maybe-uninitialized warning on another alternative in -O2 builds.
        HealthProblem& duplicate = report.problems.emplace_back();
        duplicate.conflict.emplace<conflict::AlreadyInstalled>(Node::of_item(b));
        duplicate.item = a;
      }
  }
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      auto found = incompatible_conflict(report.problem, Node::of_item(a), Node::of_item(b));
      // The other direction is asked only when the first finds nothing, so a pair gives at most
      // one problem. It is stored for a in both cases.
      if (!found) found = incompatible_conflict(report.problem, Node::of_item(b), Node::of_item(a));
      if (found) report.problems.push_back({std::move(*found), a});
    }
  return report;
}

HealthReport health_report_set_turned_off(HealthReport report, std::vector<HealthMod> turned_off) {
  report.turned_off = std::move(turned_off);
  return report;
}

TurnedOffProvider dependency_provider(const HealthReport& report, const Relation& relation) {
  using Status = TurnedOffProvider::Status;
  const auto& mods = report.turned_off;
  const auto first_entry = [&](const HealthMod& m) -> const ModVersion* {
    for (const ModVersion& p : m.declared.declared.mods)
      if (p.id == relation.id) return &p;
    return nullptr;
  };
  // A full pass for a fitting file comes before the pass for any file with the id. With lib 1.0 in
  // file 0, lib 2.0 in file 1 and a need for 2.0, the answer is file 1 and not the unfit file 0.
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const ModVersion* p = first_entry(mods[i]);
    if (!p) continue;
    std::optional<std::string> refused;
    if (provided_satisfies(*p, relation, refused)) return {i, Status::Satisfied};
  }
  for (std::size_t i = 0; i < mods.size(); ++i)
    if (first_entry(mods[i])) return {i, Status::Unfit};
  // The index is one past the end here, so callers have to test the status before they use it.
  return {mods.size(), Status::Absent};
}

Why health_problem(const HealthReport& report, const HealthProblem& problem) {
  const ResolveProblem& p = report.problem;
  const Node own = Node::of_item(problem.item);
  if (const auto* missing = std::get_if<conflict::MissingDependency>(&problem.conflict); missing && !missing->found) {
    const Relation relation{missing->id, missing->versions};
    const TurnedOffProvider provider = dependency_provider(report, relation);
    if (provider.status == TurnedOffProvider::Status::Satisfied)
      return why::NeedsTurnedOff{resolve_party(p, missing->node), report.turned_off[provider.index].name};
    if (provider.status == TurnedOffProvider::Status::Unfit) {
      const HealthMod& off = report.turned_off[provider.index];
      std::optional<std::string> found;
      for (const ModVersion& m : off.declared.declared.mods)
        if (m.id == missing->id) {
          // The build part is dropped, so "1.5+mc1.20" is shown as "1.5". A mod that declares no
          // version is shown by its name instead.
          found = m.version ? std::string(version_strip_build(*m.version)) : off.name;
          break;
        }
      return why::Needs{resolve_party(p, missing->node), resolve_id_name(p, missing->id),
                        resolve_need(missing->versions), std::move(found)};
    }
  }
  // The stored item and the one named in the conflict are the two copies, and the id shown is the
  // first one, which is what health_rules compared. Whatever doesn't fit this case gets the
  // general reason below.
  if (const auto* same = std::get_if<conflict::AlreadyInstalled>(&problem.conflict);
      same && same->item.kind == Node::Kind::Item) {
    const InstalledItem* mine = problem_item(p, own);
    const InstalledItem* other = problem_item(p, same->item);
    if (mine && other && !mine->declared.mods.empty())
      return why::SameMod{mine->name, other->name, mine->declared.mods.front().id};
  }
  return resolve_conflict_why(p, own, problem.conflict);
}

}  // namespace varu::content
