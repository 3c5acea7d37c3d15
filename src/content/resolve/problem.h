// The resolver's input and the problem the mod set search works on: the
// request a caller builds, one candidate set per Modrinth project taking
// part (with the window of versions that take part), and the problem made
// from them, with what is present in a mod set (`Node`) and the ways a set
// fails (`Conflict`).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "content/content/declared.h"
#include "content/modrinth/records.h"
#include "content/resolve/predicates.h"

namespace varu::content {

// An installed content file that stays as it is while resolving.
struct InstalledItem {
  std::string name;
  Declared declared;  // `mods` are what it provides, its own id first
  std::vector<Dependency> incompatible;  // Modrinth records it is incompatible with
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  bool operator==(const InstalledItem&) const = default;
};

// The version of a project installed now, as the resolver sees it.
struct InstalledVersion {
  std::string version_id;
  std::string version_number;
  std::string version_type;
  std::string date_published;
  Declared declared;
  bool operator==(const InstalledVersion&) const = default;
};

// What the resolver is asked.
struct ResolveRequest {
  GameTarget target;
  std::vector<std::pair<std::string, std::string>> requests;  // (project id, title), may change version
  std::vector<InstalledItem> present;                         // what the result must fit with
  std::map<std::string, InstalledVersion> installed;          // by project id: installed now
  std::map<std::string, std::string> pinned;                  // project id -> the version asked for
  std::set<std::string> keep_installed;  // taken up as dependencies: the installed version first
  bool only_newer = false;               // drop candidates not newer than the installed one
  bool skip_installed_fetch = false;     // don't fetch an installed version missing from the list
};

// One project's candidate versions, most preferred first, and how many
// releases and others take part.
struct CandidateSet {
  std::optional<std::size_t> pinned;  // index of the installed version
  std::string project_id;
  std::string title;
  std::vector<Version> versions;
  std::size_t release_limit = 1;
  std::size_t other_limit = 0;
  bool wanted = false;
};

bool is_release(const Version& v);

// The indices of the versions that take part, ascending.
std::vector<std::size_t> candidate_window(const CandidateSet& set);

// One version of a problem mod.
struct Candidate {
  Version version;
  bool pinned = false;
  Declared declared;  // `mods` are what its jar provides, its own id first
  std::vector<std::string> required_projects;
};

struct ProblemMod {
  std::string project_id;
  std::vector<Candidate> candidates;  // most preferred first
  bool wanted = false;
  std::string title;
  bool listed = false;
};

struct ResolveProblem {
  GameTarget target;
  std::vector<ProblemMod> mods;  // in priority order
  std::vector<InstalledItem> items;
};

// Builds the problem: each set's window as candidates, the declarations of
// the installed version from the request (by project id), of the others
// from `declared` (by version id); required projects from `required` (by
// version id), dropping those in `no_version` when a version is listed for
// a loader the target doesn't accept.
ResolveProblem resolve_problem_new(const ResolveRequest& request, const std::vector<CandidateSet>& sets,
                                   const std::map<std::string, Declared>& declared,
                                   const std::map<std::string, std::vector<std::string>>& required,
                                   const std::set<std::string>& no_version);

// Something present in a mod set: a chosen candidate, an installed item
// (always present) or the game with Java and the loader (always present).
struct Node {
  enum class Kind : std::uint8_t { Candidate, Item, Environment };
  Kind kind = Kind::Environment;
  std::size_t index = 0;      // mod or item
  std::size_t candidate = 0;  // of a candidate node
  bool operator==(const Node&) const = default;

  static Node of_candidate(std::size_t mod, std::size_t candidate) { return {Kind::Candidate, mod, candidate}; }
  static Node of_item(std::size_t item) { return {Kind::Item, item, 0}; }
  static Node environment() { return {}; }
};

// The candidate or item a node stands for; none for another kind or an
// index out of range.
const Candidate* problem_candidate(const ResolveProblem& problem, const Node& node);
const InstalledItem* problem_item(const ResolveProblem& problem, const Node& node);

enum class RelationKind : std::uint8_t { Breaks, Conflicts };

namespace conflict {
// The declarer's breaks (or conflicts) entry for `id` hits what `other` provides.
struct DeclaredRelation {
  Node declarer;
  Node other;
  std::string id;
  std::vector<std::string> versions;
  RelationKind kind = RelationKind::Breaks;
  bool operator==(const DeclaredRelation&) const = default;
};
// The node's depends entry for `id` has no acceptable provider; `found` is
// the version of a present provider that failed it.
struct MissingDependency {
  Node node;
  std::string id;
  std::vector<std::string> versions;
  std::optional<std::string> found;
  bool operator==(const MissingDependency&) const = default;
};
// A project the node's candidate requires is left out or not there at all.
struct MissingProject {
  Node node;
  std::string project;
  bool operator==(const MissingProject&) const = default;
};
// The declarer's Modrinth incompatible list names `other`.
struct Incompatible {
  Node declarer;
  Node other;
  bool operator==(const Incompatible&) const = default;
};
// The candidate's own mod id is the own id of this installed item.
struct AlreadyInstalled {
  Node item;
  bool operator==(const AlreadyInstalled&) const = default;
};
}  // namespace conflict

using Conflict = std::variant<conflict::DeclaredRelation, conflict::MissingDependency, conflict::MissingProject,
                              conflict::Incompatible, conflict::AlreadyInstalled>;

}  // namespace varu::content
