// The working record of a mod set search and the rules that find why a set
// of mods doesn't load together: breaks, Modrinth incompatibilities, a
// mod already installed, unmet dependencies and required projects left out.
// Declared conflicts never exclude anything here.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/resolve/problem.h"

namespace varu::content {

struct Decision {
  enum class Kind : std::uint8_t { Undecided, LeftOut, Chosen };
  Kind kind = Kind::Undecided;
  std::size_t candidate = 0;  // when chosen
  bool operator==(const Decision&) const = default;

  static Decision undecided() { return {}; }
  static Decision left_out() { return {Kind::LeftOut, 0}; }
  static Decision chosen(std::size_t candidate) { return {Kind::Chosen, candidate}; }
  bool is_chosen() const { return kind == Kind::Chosen; }
};

// Lower is better, compared in order.
struct SetScore {
  std::size_t wanted_left_out = 0;
  std::size_t not_release = 0;
  std::size_t not_beta = 0;  // neither release nor beta
  auto operator<=>(const SetScore&) const = default;
};

using IdSet = std::unordered_set<std::string>;
using IdIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

struct SearchContext {
  std::vector<ModVersion> environment_provides;
  std::vector<std::vector<IdSet>> candidate_ids;  // per mod, per candidate
  std::vector<IdSet> item_ids;
  std::vector<std::vector<bool>> bad;  // fails with nothing else chosen
  std::vector<Decision> decisions;
  std::vector<std::size_t> order;
  SetScore best_score;
  std::vector<Decision> best_decisions;
  const ResolveProblem* problem = nullptr;  // outlives the context
  std::unordered_map<std::string, std::size_t> project_index;  // a repeated project maps to its later mod
  IdSet installed_projects;
  IdIndex providers;           // id -> mods whose candidates provide it
  IdIndex dependents;          // id -> mods whose candidates depend on it
  IdIndex item_dependents;     // id -> items that depend on it
  IdIndex project_references;  // project -> mods whose candidates require it
  IdSet environment_ids;
  std::size_t steps = 0;
};

// Whether `provided` serves `need`: the same id, and no version on either
// side or a predicate that holds or can't be decided; a version that fails
// every predicate is kept in `found`.
bool provided_satisfies(const ModVersion& provided, const Relation& need, std::optional<std::string>& found);
// Whether a breaks or conflicts `relation` hits `provided`: the same id and
// a predicate that holds; an unversioned provider only by a relation on
// every version.
bool relation_hits(const Relation& relation, const ModVersion& provided);

SearchContext search_context_new(const ResolveProblem& problem);
// Appends `index` to the id's list unless it is there.
void index_list_add(IdIndex& table, const std::string& id, std::size_t index);
// Chosen where a candidate is given, left out elsewhere.
SearchContext context_with_decisions(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& choices);
// The context of `found` with mod `mod` tried at `candidate`; `reopen`
// turns dependency-only mods left out (with candidates) back to undecided.
SearchContext probe_context(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& found,
                            std::size_t mod, std::size_t candidate, bool reopen);

// Chosen candidates in mod order, then every item, then the environment.
std::vector<Node> present_nodes(const SearchContext& context);

std::optional<Conflict> relation_conflict(const SearchContext& context, const Node& declarer, const Node& other,
                                          RelationKind kind);
std::optional<Conflict> incompatible_conflict(const ResolveProblem& problem, const Node& declarer, const Node& other);
std::optional<Conflict> node_conflict(const SearchContext& context, const Node& a, const Node& b);
std::optional<Conflict> unmet_dependency(const SearchContext& context, const Node& node, const std::vector<Node>& present);

// Mod `mod`'s decision against everything present, and the needs of the
// present nodes it could touch.
std::optional<Conflict> check_decision(const SearchContext& context, std::size_t mod);
// Every conflict involving mod `mod`'s decision, for explanations.
std::vector<Conflict> decision_conflicts(const SearchContext& context, std::size_t mod);

}  // namespace varu::content
