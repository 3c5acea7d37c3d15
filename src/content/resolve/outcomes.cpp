#include "content/resolve/outcomes.h"

#include <algorithm>

#include <fmt/format.h>

#include "content/resolve/explain.h"
#include "content/resolve/search.h"
#include "content/resolve/mod_version.h"
#include "core/overload.h"

namespace varu::content {

namespace {

std::string node_label(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Candidate: return fmt::format("node {}", n.index);
    case Node::Kind::Item: return fmt::format("fixed {}", n.index);
    case Node::Kind::Environment: break;
  }
  return "platform";
}

bool of_mod(const Node& n, std::size_t mod) { return n.kind == Node::Kind::Candidate && n.index == mod; }

std::optional<std::string> label_of(const ResolveProblem& p, const std::optional<std::size_t>& candidate,
                                    std::size_t mod) {
  const auto& cs = p.mods[mod].candidates;
  if (!candidate || *candidate >= cs.size()) return std::nullopt;
  return candidate_version_label(cs[*candidate]);
}

std::optional<Conflict> resolve_first_conflict(const ResolveProblem& problem, const FoundDecisions& found,
                                               std::size_t mod, std::size_t candidate) {
  const auto reopened = probe_context(problem, found, mod, candidate, true);
  if (auto c = check_decision(reopened, mod)) return c;
  return check_decision(probe_context(problem, found, mod, candidate, false), mod);
}

}  // namespace

std::vector<Conflict> resolve_candidate_conflicts(const ResolveProblem& problem, const FoundDecisions& found,
                                                  std::size_t mod, std::size_t candidate) {
  const auto reopened = probe_context(problem, found, mod, candidate, true);
  if (auto list = decision_conflicts(reopened, mod); !list.empty()) return list;
  return decision_conflicts(probe_context(problem, found, mod, candidate, false), mod);
}

namespace {

// What a conflict blames, seen from mod `mod`; only compared, never shown.
std::string resolve_conflict_label(const Conflict& conflict, std::size_t mod) {
  return std::visit(core::Overload{
                        [&](const conflict::DeclaredRelation& r) {
                          return node_label(of_mod(r.declarer, mod) ? r.other : r.declarer);
                        },
                        [&](const conflict::Incompatible& r) {
                          return node_label(of_mod(r.declarer, mod) ? r.other : r.declarer);
                        },
                        [&](const conflict::MissingDependency& m) {
                          return of_mod(m.node, mod) ? fmt::format("mod {}", m.id) : node_label(m.node);
                        },
                        [&](const conflict::MissingProject& m) {
                          return of_mod(m.node, mod) ? fmt::format("project {}", m.project) : node_label(m.node);
                        },
                        [](const conflict::AlreadyInstalled& a) { return node_label(a.item); },
                    },
                    conflict);
}

}  // namespace

std::vector<ModOutcome> resolve_mod_outcomes(const ResolveProblem& problem, const FoundDecisions& found) {
  std::vector<ModOutcome> out;
  for (std::size_t i = 0; i < problem.mods.size(); ++i) {
    const auto& mod = problem.mods[i];
    if (const auto k = found[i]) {
      if (is_release(mod.candidates[*k].version)) {
        if (*k == 0) out.push_back(outcome::NewestRelease{});
        else out.push_back(outcome::OlderRelease{resolve_first_conflict(problem, found, i, 0)});
      } else {
        std::optional<Conflict> c;
        if (is_release(mod.candidates[0].version)) c = resolve_first_conflict(problem, found, i, 0);
        out.push_back(outcome::NonRelease{std::move(c)});
      }
      continue;
    }
    if (!mod.wanted) {
      out.push_back(outcome::NotNeeded{});
      continue;
    }
    if (mod.candidates.empty()) {
      out.push_back(outcome::Missing{});
      continue;
    }
    const auto lists_with = [&](bool reopen) {
      std::vector<std::vector<Conflict>> lists;
      for (std::size_t j = 0; j < mod.candidates.size(); ++j)
        lists.push_back(decision_conflicts(probe_context(problem, found, i, j, reopen), i));
      return lists;
    };
    auto lists = lists_with(true);
    if (lists[0].empty()) lists = lists_with(false);
    std::optional<Conflict> picked;
    for (const auto& c : lists[0]) {
      const auto label = resolve_conflict_label(c, i);
      const bool shared = std::all_of(lists.begin(), lists.end(), [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](const Conflict& o) { return resolve_conflict_label(o, i) == label; });
      });
      if (shared) {
        picked = c;
        break;
      }
    }
    if (!picked && !lists[0].empty()) picked = lists[0][0];
    out.push_back(outcome::Missing{std::move(picked)});
  }
  return out;
}

std::optional<Why> resolve_outcome_why(const ResolveProblem& problem, const FoundDecisions& found, std::size_t mod,
                                       const std::optional<Conflict>& conflict) {
  if (!conflict) return std::nullopt;
  Why plain = resolve_conflict_why(problem, Node::of_candidate(mod, 0), *conflict);
  // A missing provider: say why the provider itself doesn't fit.
  std::optional<std::size_t> provider;
  Node node;
  if (const auto* m = std::get_if<conflict::MissingProject>(&*conflict); m && m->node.kind == Node::Kind::Candidate) {
    node = m->node;
    for (std::size_t k = 0; k < problem.mods.size() && !provider; ++k)
      if (problem.mods[k].project_id == m->project) provider = k;
  } else if (const auto* d = std::get_if<conflict::MissingDependency>(&*conflict);
             d && d->node.kind == Node::Kind::Candidate && !d->found) {
    node = d->node;
    for (std::size_t k = 0; k < problem.mods.size() && !provider; ++k) {
      const auto& pm = problem.mods[k];
      if (k == mod || found[k] || pm.candidates.empty()) continue;
      if (std::any_of(pm.candidates.begin(), pm.candidates.end(), [&](const Candidate& c) {
            return std::any_of(c.declared.mods.begin(), c.declared.mods.end(),
                               [&](const ModVersion& v) { return v.id == d->id; });
          }))
        provider = k;
    }
  }
  if (!provider || *provider == mod || found[*provider] || problem.mods[*provider].candidates.empty()) return plain;
  auto ctx = context_with_decisions(problem, found);
  ctx.decisions[node.index] = Decision::chosen(node.candidate);
  ctx.decisions[*provider] = Decision::chosen(0);
  const auto why_not = check_decision(ctx, *provider);
  if (!why_not) return plain;
  return why::NeedsUnfit{resolve_party(problem, node), problem.mods[*provider].title,
                         WhyBox(resolve_conflict_why(problem, Node::of_candidate(*provider, 0), *why_not))};
}

std::vector<ReportEntry> resolve_report(const ResolveProblem& problem, const FoundDecisions& found,
                                        const std::vector<ModOutcome>& outcomes) {
  std::vector<ReportEntry> out;
  const auto& t = problem.target;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto chosen = label_of(problem, found[i], i);
    const auto first = label_of(problem, std::optional<std::size_t>(0), i);
    std::visit(core::Overload{
                   [&](const outcome::OlderRelease& o) {
                     Why reason = resolve_outcome_why(problem, found, i, o.conflict).value_or(why::DoesntFit{});
                     out.push_back({chosen, first, std::move(reason), i, ReportEntry::Kind::OlderRelease});
                   },
                   [&](const outcome::NonRelease& o) {
                     Why reason = resolve_outcome_why(problem, found, i, o.conflict)
                                      .value_or(why::NoRelease{t.game_version, t.loader});
                     out.push_back({chosen, std::nullopt, std::move(reason), i, ReportEntry::Kind::NonRelease});
                   },
                   [&](const outcome::Missing& o) {
                     Why reason = problem.mods[i].candidates.empty()
                                      ? Why(why::NoVersion{std::nullopt, t.game_version, t.loader})
                                      : resolve_outcome_why(problem, found, i, o.conflict).value_or(why::DoesntFit{});
                     out.push_back({std::nullopt, first, std::move(reason), i, ReportEntry::Kind::Missing});
                   },
                   [](const outcome::NewestRelease&) {},
                   [](const outcome::NotNeeded&) {},
               },
               outcomes[i]);
  }
  return out;
}

std::vector<FileReport> resolve_pick_with_declared(const GameTarget& target, const std::vector<GivenFile>& given,
                                                   const std::vector<KeptFile>& kept,
                                                   const std::map<std::string, std::string>& previous,
                                                   UnprovidedNeeds unprovided) {
  ResolveProblem p;
  p.target = target;
  for (const auto& f : given) {
    ProblemMod mod;
    mod.project_id = f.project_id.value_or("file:" + f.name);
    mod.title = f.title;
    mod.wanted = true;
    Candidate c;
    c.version.id = "file:" + f.name;
    c.version.project_id = mod.project_id;
    c.version.version_type = "release";
    c.declared = f.declared;
    c.pinned = true;
    mod.candidates.push_back(std::move(c));
    p.mods.push_back(std::move(mod));
  }
  for (const auto& k : kept) p.items.push_back(InstalledItem{k.name, k.declared, {}, k.project_id, std::nullopt});
  const auto found = search_mod_set(p);

  IdSet known;
  for (const auto& e : resolve_environment_ids(target)) known.insert(e.id);
  for (const auto& f : given)
    for (const auto& m : f.declared.mods) known.insert(m.id);
  for (const auto& k : kept)
    for (const auto& m : k.declared.mods) known.insert(m.id);

  // A `needs` reason for each required id of `declared` that nothing
  // provides, when such needs are reported. An id that `previous` provided
  // is a `packDropped` one instead, which a given file has already had.
  const auto add_unprovided = [&](std::vector<Why>& reasons, const Node& about, const Declared& declared) {
    if (unprovided != UnprovidedNeeds::Reported) return;
    for (const auto& r : declared.depends) {
      if (known.contains(r.id)) continue;
      if (const auto it = previous.find(r.id); it != previous.end()) {
        if (about.kind == Node::Kind::Item) why_list_add(reasons, why::PackDropped{resolve_party(p, about), it->second});
        continue;
      }
      why_list_add(reasons, resolve_conflict_why(p, about, conflict::MissingDependency{about, r.id, r.versions, {}}));
    }
  };

  std::vector<FileReport> out;
  for (std::size_t i = 0; i < given.size(); ++i) {
    std::vector<Why> reasons;
    const Node about = Node::of_candidate(i, 0);
    if (!found[i]) {
      for (const auto& c : resolve_candidate_conflicts(p, found, i, 0)) {
        // Clashes between two given files: the search settled those.
        const bool between_given = std::visit(
            core::Overload{
                [](const conflict::DeclaredRelation& r) {
                  return r.declarer.kind == Node::Kind::Candidate && r.other.kind == Node::Kind::Candidate;
                },
                [](const conflict::Incompatible& r) {
                  return r.declarer.kind == Node::Kind::Candidate && r.other.kind == Node::Kind::Candidate;
                },
                [](const conflict::AlreadyInstalled& a) { return a.item.kind == Node::Kind::Candidate; },
                [](const auto&) { return false; },
            },
            c);
        if (!between_given) why_list_add(reasons, resolve_conflict_why(p, about, c));
      }
    }
    if (!previous.empty()) {
      const auto& mods = given[i].declared.mods;
      std::optional<std::string> version;
      if (!mods.empty() && mods[0].version)
        if (const auto cut = version_strip_build(*mods[0].version); !cut.empty()) version = std::string(cut);
      for (const auto& r : given[i].declared.depends) {
        const auto it = previous.find(r.id);
        if (it == previous.end() || known.contains(r.id)) continue;
        reasons.push_back(why::PackDropped{Party{given[i].title, version}, it->second});
      }
    }
    add_unprovided(reasons, about, given[i].declared);
    if (!reasons.empty()) out.push_back(FileReport{given[i].name, given[i].title, std::move(reasons)});
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (!kept[k].file) continue;
    std::vector<Why> reasons;
    add_unprovided(reasons, Node::of_item(k), kept[k].declared);
    if (!reasons.empty()) out.push_back(FileReport{*kept[k].file, kept[k].name, std::move(reasons)});
  }
  return out;
}

}  // namespace varu::content
