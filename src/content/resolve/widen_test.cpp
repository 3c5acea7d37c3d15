/*
 * Checks which windows grow and in what order, which mods a conflict leads to, and then the full
 * round of search, widening and second search. The first two tests use hand-made problems whose
 * mods have no candidates, so the outcomes passed in decide alone what is widened. Calls within a
 * test share one vector of sets, and each starts from the limits the one before left.
 */
#include "content/resolve/widen.h"

#include <gtest/gtest.h>

#include "content/resolve/search.h"

namespace varu::content {
namespace {

using game::Loader;

Version v(const std::string& id, const std::string& type) {
  Version out;
  out.id = id;
  out.version_type = type;
  return out;
}

CandidateSet set_of(std::string project, std::vector<Version> versions, bool wanted) {
  CandidateSet s;
  s.project_id = project;
  s.title = project;
  s.versions = std::move(versions);
  s.wanted = wanted;
  // The window starts with a single version: one release, or one other version if the project has
  // no release.
  const bool any_release = std::any_of(s.versions.begin(), s.versions.end(), is_release);
  s.release_limit = any_release ? 1 : 0;
  s.other_limit = any_release ? 0 : 1;
  return s;
}

TEST(WidenWindows, ReleasesFirstThenOthersWhenAWantedModIsMissing) {
  std::vector<CandidateSet> sets = {
      set_of("r", {v("R1", "release"), v("R2", "release"), v("R3", "release"), v("R4", "release")}, true),
      set_of("b", {v("B1", "beta"), v("B2", "beta"), v("B3", "beta")}, true),
  };
  ResolveProblem p;
  p.target = {"1.21", std::nullopt, std::nullopt, Loader::Fabric};
  p.mods.resize(2);
  const FoundDecisions found = {1, 0};
  const std::vector<ModOutcome> older = {outcome::OlderRelease{}, outcome::NonRelease{}};
  // r has four releases, so its limit goes from 1 to 3 and R4 stays out. The repeat finds 3 in
  // place and returns false. b has no release to add, and without a missing mod its betas aren't
  // touched.
  EXPECT_TRUE(widen_candidate_windows(sets, p, found, older));
  EXPECT_EQ(candidate_window(sets[0]), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(widen_candidate_windows(sets, p, found, older));
  EXPECT_EQ(sets[1].other_limit, 1u);

  // A wanted mod left out allows the second pass.
  p.mods[0].wanted = true;
  // NonRelease puts b among the sets to widen and Missing unlocks the second pass; b's three betas
  // exceed its limit of 1, which becomes 2.
  const std::vector<ModOutcome> missing = {outcome::Missing{}, outcome::NonRelease{}};
  EXPECT_TRUE(widen_candidate_windows(sets, p, {std::nullopt, 0}, missing));
  EXPECT_EQ(candidate_window(sets[1]), (std::vector<std::size_t>{0, 1}));

  // Nothing but newest releases: nothing to widen.
  EXPECT_FALSE(widen_candidate_windows(sets, p, found, {outcome::NewestRelease{}, outcome::NotNeeded{}}));
}

TEST(WidenWindows, OneReleaseAndOneBeta) {
  std::vector<CandidateSet> sets = {set_of("m", {v("R1", "release"), v("B1", "beta")}, true),
                                    set_of("n", {v("R1", "release")}, false)};
  ResolveProblem p;
  p.mods.resize(2);
  p.mods[0].wanted = true;
  // m kept at a beta is widened; its one release is in already, so only
  // the second pass (a wanted mod is missing) grows it.
  const std::vector<ModOutcome> outcomes = {outcome::NonRelease{}, outcome::Missing{}};
  EXPECT_TRUE(widen_candidate_windows(sets, p, {0, std::nullopt}, outcomes));
  EXPECT_EQ(sets[0].other_limit, 2u);
  // All others are in already: no change, the limit stays 2.
  EXPECT_FALSE(widen_candidate_windows(sets, p, {0, std::nullopt}, outcomes));
}

TEST(WidenWindows, ConflictMods) {
  ResolveProblem p;
  Candidate lib;
  lib.declared.mods = {{"lib", "1"}};
  p.mods = {ProblemMod{"a", {Candidate{}}, true, "A", false}, ProblemMod{"b", {lib}, false, "B", false},
            ProblemMod{"c", {lib, lib}, false, "C", false}};
  using L = std::vector<std::size_t>;
  const Node A = Node::of_candidate(0, 0);
  EXPECT_EQ(conflict_mods(p, conflict::DeclaredRelation{A, Node::of_candidate(2, 1), "x", {}, RelationKind::Breaks}),
            (L{0, 2}));
  // Both b and c declare "lib"; c does so in two candidates and is still listed once.
  EXPECT_EQ(conflict_mods(p, conflict::MissingDependency{A, "lib", {}, std::nullopt}), (L{0, 1, 2}));
  EXPECT_EQ(conflict_mods(p, conflict::MissingProject{A, "c"}), (L{0, 2}));
  EXPECT_EQ(conflict_mods(p, conflict::Incompatible{Node::of_item(0), A}), (L{0}));
  // An installed item isn't a mod of the problem, so a conflict that names nothing else leads to
  // no window.
  EXPECT_EQ(conflict_mods(p, conflict::AlreadyInstalled{Node::of_item(0)}), L{});
}

// An older release found by widening: the newest release breaks an
// installed mod; after widening the search takes the release before it.
TEST(WidenWindows, FindsAnOlderRelease) {
  ResolveRequest request;
  request.target = {"1.21", "0.16", "21", Loader::Fabric};
  request.present = {InstalledItem{"old.jar", Declared{{{"old", "1.0"}}, {}, {}, {}}, {}, std::nullopt, std::nullopt}};
  std::vector<CandidateSet> sets = {set_of("m", {v("m2", "release"), v("m1", "release")}, true)};
  // The range "*" takes in the installed 1.0, so m2 can't be picked while old.jar is present.
  Declared newest{{{"m", "2.0"}}, {}, {{"old", {"*"}}}, {}};
  Declared older{{{"m", "1.0"}}, {}, {}, {}};
  const std::map<std::string, Declared> declared = {{"m2", newest}, {"m1", older}};

  auto problem = resolve_problem_new(request, sets, declared, {}, {});
  // The limit of 1 admits m2 alone, which is ruled out, so the first search leaves m without a
  // candidate.
  auto found = search_mod_set(problem);
  EXPECT_EQ(found, (FoundDecisions{std::nullopt}));
  ASSERT_TRUE(widen_candidate_windows(sets, problem, found, resolve_mod_outcomes(problem, found)));
  // Widening raised the limit from 1 to 2, the smaller of two releases and 3. That changes the
  // sets, not the problem already built, so it is built again before the search.
  problem = resolve_problem_new(request, sets, declared, {}, {});
  found = search_mod_set(problem);
  // The decision is a position among m's candidates: 1 is m1, behind m2 at 0.
  EXPECT_EQ(found, (FoundDecisions{1}));
  EXPECT_EQ(problem.mods[0].candidates[1].version.id, "m1");
}

}  // namespace
}  // namespace varu::content
