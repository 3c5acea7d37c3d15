/*
 * Picks at most one candidate per mod by branch and bound over separate groups of mods. The entry
 * point first marks candidates that fail by themselves, then joins mods that can affect one
 * another with a union-find and searches the groups one after another. The group answers are
 * merged and tested as a whole; if that test fails, one search over all mods replaces them. A
 * single SearchContext carries decisions, best result and step count through all of this, and the
 * count is not reset between searches, so they share one budget.
 */
#include "content/resolve/search.h"

#include <algorithm>
#include <numeric>

#include "content/resolve/mod_version.h"
#include "core/log.h"

namespace varu::content {

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::resolve";

// Reaching the end of the order means a new best, because a choice is followed only while its
// score is strictly below the best one. For one wanted mod with an alpha and then a release, step
// 1 accepts the alpha, step 2 replaces it with the release, and step 3, leaving the mod out, is
// cut.
void search_branch(SearchContext& ctx, std::size_t depth, SetScore score, std::size_t budget) {
  const auto& p = *ctx.problem;
  if (depth == ctx.order.size()) {
    ctx.best_decisions = ctx.decisions;
    ctx.best_score = score;
    return;
  }
  const std::size_t b = ctx.order[depth];
  const auto& mod = p.mods[b];
  bool required = mod.wanted;
  for (std::size_t i = 0; !required && i < ctx.decisions.size(); ++i)
    if (ctx.decisions[i].is_chosen()) {
      const auto& rp = p.mods[i].candidates[ctx.decisions[i].candidate].required_projects;
      required = std::find(rp.begin(), rp.end(), mod.project_id) != rp.end();
    }
  std::vector<Decision> choices;
  // Ties keep the set found first, so this order decides them: a mod that no chosen candidate
  // requires is tried as left out first, a required or wanted one last.
  if (!required) choices.push_back(Decision::left_out());
  for (std::size_t j = 0; j < mod.candidates.size(); ++j)
    if (!ctx.bad[b][j]) choices.push_back(Decision::chosen(j));
  if (required) choices.push_back(Decision::left_out());

  for (const auto& choice : choices) {
    // Once the budget is exceeded, the callers up the stack break at their next choice too, and
    // the best set so far stands.
    if (++ctx.steps > budget) break;
    SetScore next = score;
    if (!choice.is_chosen()) {
      if (mod.wanted) ++next.wanted_left_out;
    } else if (const auto& type = mod.candidates[choice.candidate].version.version_type; type == "beta") {
      ++next.not_release;
    } else if (type != "release") {
      // An alpha, an empty type or an unknown one counts in both fields, so it loses to a beta at
      // equal not_release.
      ++next.not_release;
      ++next.not_beta;
    }
    // Scores never fall with depth, so a partial score that is no better than the best can't lead
    // to a better set.
    if (!(next < ctx.best_score)) continue;
    ctx.decisions[b] = choice;
    if (!check_decision(ctx, b)) search_branch(ctx, depth + 1, next, budget);
  }
  // Going back to undecided keeps this mod's last choice from affecting the checks of its caller's
  // next choices.
  ctx.decisions[b] = Decision::undecided();
}

// Union-find over mod indices; the smaller root wins.
struct Groups {
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  // Shortens the path while walking it: with 3 -> 2 -> 0, find(3) points 3 straight at 0 and
  // returns 0.
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a > b) std::swap(a, b);
    parent[b] = a;
  }
};

bool requires_project(const ProblemMod& mod, const std::string& project) {
  return std::any_of(mod.candidates.begin(), mod.candidates.end(), [&](const Candidate& c) {
    return std::find(c.required_projects.begin(), c.required_projects.end(), project) != c.required_projects.end();
  });
}

std::vector<Relation> all_depends(const ProblemMod& mod) {
  std::vector<Relation> out;
  for (const auto& c : mod.candidates) out.insert(out.end(), c.declared.depends.begin(), c.declared.depends.end());
  return out;
}

// Looks at all candidate pairs, including ones marked bad, so it may link more mods than needed.
bool pair_conflicts(const SearchContext& ctx, std::size_t e, std::size_t f) {
  const auto& p = *ctx.problem;
  for (std::size_t x = 0; x < p.mods[e].candidates.size(); ++x)
    for (std::size_t y = 0; y < p.mods[f].candidates.size(); ++y)
      if (node_conflict(ctx, Node::of_candidate(e, x), Node::of_candidate(f, y))) return true;
  return false;
}

// Overwrites ctx.decisions with the merged set. Conflicts are tested starting from chosen
// candidates, so a clash between two installed items doesn't fail the set.
bool joined_set_fails(SearchContext& ctx, const std::vector<Decision>& joined) {
  ctx.decisions = joined;
  const auto present = present_nodes(ctx);
  for (const auto& s : present) {
    if (s.kind != Node::Kind::Candidate) continue;
    for (const auto& q : present)
      if (q != s && node_conflict(ctx, s, q)) return true;
  }
  for (const auto& q : present)
    if (q.kind != Node::Kind::Environment && unmet_dependency(ctx, q, present)) return true;
  return false;
}

// Whether mod `mod` joins the group of a mod depending on `entries`.
bool requirement_links_mod(const ProblemMod& mod, const std::vector<Relation>& entries) {
  for (const auto& r : entries)
    for (const auto& c : mod.candidates)
      for (const auto& provided : c.declared.mods) {
        if (provided.id != r.id) continue;
        // A mod nobody asked for is chosen only if the search sees who needs it, so a matching id
        // is enough to link it.
        if (!mod.wanted) return true;
        // A wanted mod joins only where one of its versions surely fails.
        if (provided.version && !r.versions.empty() &&
            std::all_of(r.versions.begin(), r.versions.end(), [&](const std::string& pr) {
              return health_dependency_met(*provided.version, pr) == Tri::False;
            }))
          return true;
      }
  return false;
}

}  // namespace

std::vector<Decision> search_component(SearchContext& ctx, const std::vector<std::size_t>& members, std::size_t budget) {
  std::fill(ctx.decisions.begin(), ctx.decisions.end(), Decision::undecided());
  // The starting best leaves all members out; with two wanted members its score is wanted_left_out
  // = 2. Mods outside the group stay undecided in the result.
  ctx.best_decisions = ctx.decisions;
  ctx.best_score = {};
  for (std::size_t m : members) {
    ctx.best_decisions[m] = Decision::left_out();
    if (ctx.problem->mods[m].wanted) ++ctx.best_score.wanted_left_out;
  }
  ctx.order = members;
  search_branch(ctx, 0, {}, budget);
  return ctx.best_decisions;
}

std::vector<std::optional<std::size_t>> search_mod_set(const ResolveProblem& problem, std::size_t budget) {
  SearchContext ctx = search_context_new(problem);
  const std::size_t n = problem.mods.size();
  // Candidates that fail with nothing else chosen are never tried.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < problem.mods[i].candidates.size(); ++j) {
      ctx.decisions[i] = Decision::chosen(j);
      ctx.bad[i][j] = check_decision(ctx, i).has_value();
    }
    // Without this reset, the next mod would be tested against this mod's last candidate.
    ctx.decisions[i] = Decision::undecided();
  }

  Groups groups(n);
  for (std::size_t e = 0; e < n; ++e)
    for (std::size_t f = e + 1; f < n; ++f) {
      const auto& me = problem.mods[e];
      const auto& mf = problem.mods[f];
      if (requires_project(me, mf.project_id) || requires_project(mf, me.project_id) ||
          requirement_links_mod(mf, all_depends(me)) || requirement_links_mod(me, all_depends(mf)) ||
          pair_conflicts(ctx, e, f))
        groups.join(e, f);
    }
  // Mods providing an id that an installed item depends on are searched together, since the choice
  // among them decides whether that item's need is met.
  for (const auto& item : problem.items)
    for (const auto& r : item.declared.depends)
      if (const auto it = ctx.providers.find(r.id); it != ctx.providers.end())
        for (std::size_t m : it->second) groups.join(it->second.front(), m);

  std::vector<std::vector<std::size_t>> members;
  std::vector<std::optional<std::size_t>> slot(n);
  for (std::size_t h = 0; h < n; ++h) {
    const std::size_t root = groups.find(h);
    if (!slot[root]) {
      slot[root] = members.size();
      members.emplace_back();
    }
    members[*slot[root]].push_back(h);
  }

  std::vector<Decision> joined(n, Decision::left_out());
  for (const auto& group : members) {
    const auto answer = search_component(ctx, group, budget);
    // Copies the group's own members only, as the answer holds undecided for the rest.
    for (std::size_t m : group) joined[m] = answer[m];
  }
  // Grouping doesn't link a wanted mod that might serve a dependency, so such a mod may end up
  // left out while another group relies on it. The repeat search has just the steps that remain.
  if (joined_set_fails(ctx, joined)) {
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    joined = search_component(ctx, all, budget);
  }
  // A search that ends on exactly `budget` steps was complete and gives no warning.
  if (ctx.steps > budget)
    core::log::warn(kLogTarget, "mod set search stopped after {} steps: the best set found so far is used", budget);

  std::vector<std::optional<std::size_t>> out(n);
  for (std::size_t i = 0; i < n; ++i)
    if (joined[i].is_chosen()) out[i] = joined[i].candidate;
  return out;
}

}  // namespace varu::content
