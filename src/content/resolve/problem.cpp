/*
 * Turns a resolve request and its per-project candidate sets into the problem the search works on.
 * A window picks which version indices of a set take part, and each picked version is joined with
 * its declarations and required projects from the lookup tables passed in. Sets, versions and
 * present items keep their order, so the indices held by a node address the result's vectors
 * directly. Two bounds-checked lookups turn such a node back into a pointer to its candidate or
 * item.
 */
#include "content/resolve/problem.h"

#include <algorithm>

#include "content/util/accepted_loaders.h"

namespace varu::content {

bool is_release(const Version& v) { return v.version_type == "release"; }

// Walks the versions once with separate counts for releases and everything else. With release,
// beta, release, limits 1 and 0 and index 2 pinned, index 0 fits, the beta counts 1 against 0 and
// drops out, and the second release counts 2 against 1 but stays as pinned: {0, 2}.
std::vector<std::size_t> candidate_window(const CandidateSet& set) {
  std::vector<std::size_t> out;
  std::size_t releases = 0;
  std::size_t others = 0;
  for (std::size_t i = 0; i < set.versions.size(); ++i) {
    const bool release = is_release(set.versions[i]);
    // Counted before comparing, so a limit of 0 admits none of that kind; a pinned version uses up
    // a place of its kind too.
    const std::size_t count = release ? ++releases : ++others;
    const std::size_t limit = release ? set.release_limit : set.other_limit;
    if (count <= limit || set.pinned == i) out.push_back(i);
  }
  return out;
}

// The pointer reaches into `p.mods`, so it holds only while those vectors are left unchanged.
const Candidate* problem_candidate(const ResolveProblem& p, const Node& n) {
  if (n.kind != Node::Kind::Candidate || n.index >= p.mods.size()) return nullptr;
  const auto& cs = p.mods[n.index].candidates;
  return n.candidate < cs.size() ? &cs[n.candidate] : nullptr;
}

const InstalledItem* problem_item(const ResolveProblem& p, const Node& n) {
  if (n.kind != Node::Kind::Item || n.index >= p.items.size()) return nullptr;
  return &p.items[n.index];
}

namespace {

// Required projects of a version, without those Modrinth has nothing of for
// the target when the version is also listed for a loader the target
// doesn't take (it likely needs them only there).
std::vector<std::string> required_of(const Version& v, const std::vector<std::string>& accepted,
                                     const std::map<std::string, std::vector<std::string>>& required,
                                     const std::set<std::string>& no_version) {
  const auto it = required.find(v.id);
  if (it == required.end()) return {};
  std::vector<std::string> out = it->second;
  // A version with no loaders listed has no foreign one and keeps its whole list.
  const bool foreign = std::any_of(v.loaders.begin(), v.loaders.end(), [&](const std::string& l) {
    return std::find(accepted.begin(), accepted.end(), l) == accepted.end();
  });
  if (foreign) std::erase_if(out, [&](const std::string& p) { return no_version.contains(p); });
  return out;
}

}  // namespace

ResolveProblem resolve_problem_new(const ResolveRequest& request, const std::vector<CandidateSet>& sets,
                                   const std::map<std::string, Declared>& declared,
                                   const std::map<std::string, std::vector<std::string>>& required,
                                   const std::set<std::string>& no_version) {
  ResolveProblem problem;
  problem.target = request.target;
  const auto accepted = accepted_loaders_for_game(request.target.loader, request.target.game_version);
  for (const auto& set : sets) {
    ProblemMod mod;
    mod.project_id = set.project_id;
    mod.title = set.title;
    mod.wanted = set.wanted;
    mod.listed = set.pinned.has_value() && request.installed.contains(set.project_id) &&
                 std::none_of(request.requests.begin(), request.requests.end(),
                              [&](const auto& r) { return r.first == set.project_id; });
    for (std::size_t i : candidate_window(set)) {
      Candidate c;
      c.version = set.versions[i];
      c.pinned = set.pinned == i;
      // The installed version never falls back to `declared`: without an entry in the request its
      // declarations stay empty.
      if (c.pinned) {
        if (const auto it = request.installed.find(set.project_id); it != request.installed.end())
          c.declared = it->second.declared;
      } else if (const auto it = declared.find(c.version.id); it != declared.end()) {
        c.declared = it->second;
      }
      c.required_projects = required_of(c.version, accepted, required, no_version);
      mod.candidates.push_back(std::move(c));
    }
    // Added even when the window is empty, so that mod i still belongs to set i.
    problem.mods.push_back(std::move(mod));
  }
  problem.items = request.present;
  return problem;
}

}  // namespace varu::content
