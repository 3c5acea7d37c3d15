/*
 * Decides whether the mods chosen in a search context load together with the installed items and
 * the environment, and names the conflict when they don't. Building a context first turns the
 * problem into id sets and reverse indices from ids and projects to the mods or items concerned.
 * Checks then gather the present nodes from the decisions, test pairs of them for breaks and
 * incompatibilities, and test single nodes for unmet needs. The indices cover all candidates of a
 * mod, so whatever they yield is filtered by the current decisions. One check stops at the first
 * conflict, while another collects them for explanations.
 */
#include "content/resolve/rules.h"

#include <algorithm>

#include "content/resolve/mod_version.h"

namespace varu::content {

namespace {

// The declarations of a candidate or item node; none for the environment
// and for a candidate out of range.
const Declared* declared_of(const ResolveProblem& p, const Node& n) {
  if (const auto* c = problem_candidate(p, n)) return &c->declared;
  if (const auto* i = problem_item(p, n)) return &i->declared;
  return nullptr;
}

const std::vector<ModVersion>& provided_of(const SearchContext& ctx, const Node& n) {
  // Static because a reference is returned; it must outlive the call.
  static const std::vector<ModVersion> kNone;
  if (n.kind == Node::Kind::Environment) return ctx.environment_provides;
  const Declared* d = declared_of(*ctx.problem, n);
  return d ? d->mods : kNone;
}

bool is_undecided(const SearchContext& ctx, std::size_t mod) {
  return ctx.decisions[mod].kind == Decision::Kind::Undecided;
}

}  // namespace

// The predicates are alternatives, and one that can't be decided counts as met. `found` is written
// only on a version failure, so over several providers it ends up with the last one that failed,
// and a caller must ignore it once another provider serves the need.
bool provided_satisfies(const ModVersion& provided, const Relation& need, std::optional<std::string>& found) {
  if (provided.id != need.id) return false;
  if (!provided.version || need.versions.empty()) return true;
  for (const auto& predicate : need.versions)
    if (health_dependency_met(*provided.version, predicate) != Tri::False) return true;
  found = provided.version;
  return false;
}

// Stricter than for a dependency: an undecidable predicate doesn't hit, so doubt never excludes a
// mod.
bool relation_hits(const Relation& relation, const ModVersion& provided) {
  if (provided.id != relation.id) return false;
  if (!provided.version) {
    // An unversioned provider is hit only by a relation on every version.
    const auto normalized = resolve_version_predicate(relation.versions);
    return !normalized || std::all_of(normalized->begin(), normalized->end(), [](const auto& t) { return t.empty(); });
  }
  return std::any_of(relation.versions.begin(), relation.versions.end(),
                     [&](const auto& pr) { return health_dependency_met(*provided.version, pr) == Tri::True; });
}

// Several candidates of one mod usually share ids, and the search of the list keeps the mod from
// being entered once per candidate. Order of first entry is kept.
void index_list_add(IdIndex& table, const std::string& id, std::size_t index) {
  auto& list = table[id];
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

SearchContext search_context_new(const ResolveProblem& problem) {
  SearchContext ctx;
  for (auto& e : resolve_environment_ids(problem.target)) {
    // The id has to be copied into the set before the next line moves it away.
    ctx.environment_ids.insert(e.id);
    ctx.environment_provides.push_back({std::move(e.id), std::move(e.version)});
  }
  const std::size_t n = problem.mods.size();
  ctx.problem = &problem;
  ctx.decisions.assign(n, Decision::undecided());
  // The starting best is the set with every mod left out, and its score is counted to match in the
  // loop: with three mods, two of them wanted, it begins at 2, 0, 0.
  ctx.best_decisions.assign(n, Decision::left_out());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& mod = problem.mods[i];
    ctx.order.push_back(i);
    if (mod.wanted) ++ctx.best_score.wanted_left_out;
    ctx.project_index[mod.project_id] = i;
    auto& sets = ctx.candidate_ids.emplace_back();
    ctx.bad.emplace_back(mod.candidates.size(), false);
    for (const auto& c : mod.candidates) {
      auto& ids = sets.emplace_back();
      for (const auto& m : c.declared.mods) {
        ids.insert(m.id);
        // Entered for each candidate, chosen or not, so a hit means the mod could provide the id
        // in some version, not that it does now.
        index_list_add(ctx.providers, m.id, i);
      }
      for (const auto& r : c.declared.depends) index_list_add(ctx.dependents, r.id, i);
      for (const auto& p : c.required_projects) index_list_add(ctx.project_references, p, i);
    }
  }
  for (std::size_t i = 0; i < problem.items.size(); ++i) {
    const auto& item = problem.items[i];
    auto& ids = ctx.item_ids.emplace_back();
    for (const auto& m : item.declared.mods) ids.insert(m.id);
    for (const auto& r : item.declared.depends) index_list_add(ctx.item_dependents, r.id, i);
    // An item without a project id can't stand in for a required project; it still serves
    // dependencies through its mod ids.
    if (item.project_id) ctx.installed_projects.insert(*item.project_id);
  }
  return ctx;
}

// Leaves nothing undecided, so no need is excused as still open. `choices` may be shorter than the
// mod list; the rest are left out.
SearchContext context_with_decisions(const ResolveProblem& problem,
                                     const std::vector<std::optional<std::size_t>>& choices) {
  SearchContext ctx = search_context_new(problem);
  for (std::size_t i = 0; i < ctx.decisions.size(); ++i)
    ctx.decisions[i] = i < choices.size() && choices[i] ? Decision::chosen(*choices[i]) : Decision::left_out();
  return ctx;
}

// Reopening matters because an unmet need is passed over while a mod that could provide it is
// undecided. Wanted mods that were left out stay so, and so do mods without candidates, which
// could never serve anything.
SearchContext probe_context(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& found,
                            std::size_t mod, std::size_t candidate, bool reopen) {
  SearchContext ctx = context_with_decisions(problem, found);
  if (reopen)
    for (std::size_t i = 0; i < ctx.decisions.size(); ++i)
      if (!problem.mods[i].wanted && ctx.decisions[i].kind == Decision::Kind::LeftOut && !problem.mods[i].candidates.empty())
        ctx.decisions[i] = Decision::undecided();
  // Set last, so the tried candidate wins over both the earlier choice and the reopening.
  if (mod < ctx.decisions.size()) ctx.decisions[mod] = Decision::chosen(candidate);
  return ctx;
}

// The order also decides which conflict is met first, and so which one a check that stops early
// reports.
std::vector<Node> present_nodes(const SearchContext& ctx) {
  std::vector<Node> out;
  for (std::size_t i = 0; i < ctx.decisions.size(); ++i)
    if (ctx.decisions[i].is_chosen()) out.push_back(Node::of_candidate(i, ctx.decisions[i].candidate));
  for (std::size_t i = 0; i < ctx.item_ids.size(); ++i) out.push_back(Node::of_item(i));
  out.push_back(Node::environment());
  return out;
}

namespace {

// A quick set lookup that ignores versions; callers go through the provided entries only after it
// succeeds.
bool node_provides(const SearchContext& ctx, const Node& node, const std::string& id) {
  switch (node.kind) {
    case Node::Kind::Candidate:
      return node.index < ctx.candidate_ids.size() && node.candidate < ctx.candidate_ids[node.index].size() &&
             ctx.candidate_ids[node.index][node.candidate].contains(id);
    case Node::Kind::Item: return node.index < ctx.item_ids.size() && ctx.item_ids[node.index].contains(id);
    case Node::Kind::Environment: break;
  }
  // Reached only for the environment, as the other kinds return above.
  return ctx.environment_ids.contains(id);
}

}  // namespace

// One direction only: what `declarer` says about `other`. The environment declares nothing and so
// never conflicts as declarer.
std::optional<Conflict> relation_conflict(const SearchContext& ctx, const Node& declarer, const Node& other,
                                          RelationKind kind) {
  const Declared* d = declared_of(*ctx.problem, declarer);
  if (!d) return std::nullopt;
  for (const auto& r : kind == RelationKind::Breaks ? d->breaks : d->conflicts) {
    if (!node_provides(ctx, other, r.id)) continue;
    for (const auto& p : provided_of(ctx, other))
      if (relation_hits(r, p)) return conflict::DeclaredRelation{declarer, other, r.id, r.versions, kind};
  }
  return std::nullopt;
}

// Also one direction only. The identity of `other` is worked out first: a candidate has both
// project and version, while an item may lack either, and the environment can't be named at all.
std::optional<Conflict> incompatible_conflict(const ResolveProblem& problem, const Node& declarer, const Node& other) {
  std::optional<std::string> project;
  std::optional<std::string> version;
  if (const auto* c = problem_candidate(problem, other)) {
    project = problem.mods[other.index].project_id;
    version = c->version.id;
  } else if (const auto* i = problem_item(problem, other)) {
    project = i->project_id;
    version = i->version_id;
  } else {
    return std::nullopt;
  }
  // For project P at version V2, a record of P alone or of V2 alone matches, but P with V1
  // doesn't. The checks for presence come first because two empty optionals compare equal and
  // would match unrelated records.
  const auto names_other = [&](const Dependency& d) {
    if (project && version)
      return (d.project_id == project && (!d.version_id || d.version_id == version)) ||
             (!d.project_id && d.version_id == version);
    // With the version unknown, a record about one particular version can't be confirmed and
    // doesn't count.
    if (project) return d.project_id == project && !d.version_id;
    if (version) return !d.project_id && d.version_id == version;
    return false;
  };
  if (const auto* c = problem_candidate(problem, declarer)) {
    for (const auto& d : c->version.dependencies)
      if (d.dependency_type == "incompatible" && names_other(d)) return conflict::Incompatible{declarer, other};
  } else if (const auto* i = problem_item(problem, declarer)) {
    for (const auto& d : i->incompatible)
      if (names_other(d)) return conflict::Incompatible{declarer, other};
  }
  return std::nullopt;
}

// Breaks and incompatibilities are tried both ways round, but the own-id test expects the
// candidate as `a` and the item as `b`, which is how the callers here pass them. Only the first
// conflict of a pair is returned.
std::optional<Conflict> node_conflict(const SearchContext& ctx, const Node& a, const Node& b) {
  const auto& p = *ctx.problem;
  if (const auto* c = problem_candidate(p, a))
    if (const auto* i = problem_item(p, b))
      if (!c->declared.mods.empty() && !i->declared.mods.empty() && c->declared.mods[0].id == i->declared.mods[0].id)
        return conflict::AlreadyInstalled{b};
  if (auto c = relation_conflict(ctx, a, b, RelationKind::Breaks)) return c;
  if (auto c = relation_conflict(ctx, b, a, RelationKind::Breaks)) return c;
  if (auto c = incompatible_conflict(p, a, b)) return c;
  return incompatible_conflict(p, b, a);
}

// `present` normally includes the node itself, so a jar that provides what it depends on meets its
// own need. For a need of "api" at 2 or later with only 1.0 present, the result carries 1.0 as
// `found`, unless a mod that could provide "api" is undecided.
std::optional<Conflict> unmet_dependency(const SearchContext& ctx, const Node& node, const std::vector<Node>& present) {
  const auto& p = *ctx.problem;
  const Declared* d = declared_of(p, node);
  if (!d) return std::nullopt;
  for (const auto& r : d->depends) {
    if (node.kind == Node::Kind::Item &&
        std::none_of(present.begin(), present.end(), [&](const Node& q) {
          return q.kind == Node::Kind::Candidate && node_provides(ctx, q, r.id);
        }))
      continue;  // installed content's needs matter only where a chosen mod takes part
    // Fresh for each dependency, so a version that failed one need isn't reported for another.
    std::optional<std::string> found;
    bool met = false;
    for (const auto& q : present) {
      if (!node_provides(ctx, q, r.id)) continue;
      for (const auto& entry : provided_of(ctx, q))
        if (provided_satisfies(entry, r, found)) {
          met = true;
          break;
        }
      if (met) break;
    }
    if (met) continue;
    const auto providers = ctx.providers.find(r.id);
    if (providers != ctx.providers.end() &&
        std::any_of(providers->second.begin(), providers->second.end(), [&](std::size_t m) { return is_undecided(ctx, m); }))
      continue;  // still open
    if (found) return conflict::MissingDependency{node, r.id, r.versions, found};
    // No provider is present, but some mod in the problem has a candidate for the id, so the need
    // counts as missing.
    if (providers != ctx.providers.end()) return conflict::MissingDependency{node, r.id, r.versions, std::nullopt};
    // Nothing in the problem and nothing present serves it: not ours to judge.
  }
  if (const auto* c = problem_candidate(p, node)) {
    for (const auto& project : c->required_projects) {
      // An installed item of the project is enough, whatever its version.
      if (ctx.installed_projects.contains(project)) continue;
      const auto it = ctx.project_index.find(project);
      // An undecided project passes for now and is tested again when its mod is decided. The end
      // test must come first, as the iterator is dereferenced after it.
      if (it == ctx.project_index.end() || ctx.decisions[it->second].kind == Decision::Kind::LeftOut)
        return conflict::MissingProject{node, project};
    }
  }
  return std::nullopt;
}

// Meant to run after a single decision changed: it retests only what that mod can affect instead
// of every present node. `mod` must be a valid index, and the first conflict found ends the check.
std::optional<Conflict> check_decision(const SearchContext& ctx, std::size_t mod) {
  const auto& p = *ctx.problem;
  const auto present = present_nodes(ctx);
  std::vector<Node> retest;
  const auto add = [&](const Node& n) {
    if (std::find(retest.begin(), retest.end(), n) == retest.end()) retest.push_back(n);
  };
  if (ctx.decisions[mod].is_chosen()) {
    const Node self = Node::of_candidate(mod, ctx.decisions[mod].candidate);
    for (const auto& q : present)
      if (q != self)
        if (auto c = node_conflict(ctx, self, q)) return c;
    add(self);
  }
  // All candidates of the mod are walked, not just the chosen one, since choosing one or leaving
  // the mod out can take an id away. If 1.0 provides "lib" and "extra" but 2.0 only "lib", picking
  // 2.0 must still retest those who depend on "extra".
  IdSet seen;
  for (const auto& c : p.mods[mod].candidates)
    for (const auto& m : c.declared.mods) {
      if (!seen.insert(m.id).second) continue;
      if (const auto it = ctx.dependents.find(m.id); it != ctx.dependents.end())
        for (std::size_t other : it->second)
          if (ctx.decisions[other].is_chosen()) add(Node::of_candidate(other, ctx.decisions[other].candidate));
      // Items are always present, so unlike mods they need no look at the decisions.
      if (const auto it = ctx.item_dependents.find(m.id); it != ctx.item_dependents.end())
        for (std::size_t item : it->second) add(Node::of_item(item));
    }
  // Required projects go by project id rather than mod id, so those who name this project are
  // found through an index of their own.
  if (const auto it = ctx.project_references.find(p.mods[mod].project_id); it != ctx.project_references.end())
    for (std::size_t other : it->second)
      if (ctx.decisions[other].is_chosen()) add(Node::of_candidate(other, ctx.decisions[other].candidate));
  for (const auto& n : retest)
    if (auto c = unmet_dependency(ctx, n, present)) return c;
  return std::nullopt;
}

// Doesn't stop early, but yields at most one conflict per pair and one unmet need per node, as the
// helpers return their first. Needs are tested for every present candidate and item, without the
// narrowing by index.
std::vector<Conflict> decision_conflicts(const SearchContext& ctx, std::size_t mod) {
  std::vector<Conflict> out;
  const auto present = present_nodes(ctx);
  if (ctx.decisions[mod].is_chosen()) {
    const Node self = Node::of_candidate(mod, ctx.decisions[mod].candidate);
    for (const auto& q : present)
      if (q != self)
        if (auto c = node_conflict(ctx, self, q)) out.push_back(std::move(*c));
  }
  for (const auto& q : present)
    if (q.kind != Node::Kind::Environment)
      if (auto c = unmet_dependency(ctx, q, present)) out.push_back(std::move(*c));
  return out;
}

}  // namespace varu::content
