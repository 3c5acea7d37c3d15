/*
 * Checks which versions a candidate window lets through and how the problem is put together from a
 * request, candidate sets and lookup tables. The window and loader tests run tables of cases
 * through one loop each, while the last test builds one problem from four differing sets and
 * inspects each resulting mod. Two small builders supply versions and declarations with just the
 * fields these tests depend on.
 */
#include "content/resolve/problem.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

using game::Loader;
using Indices = std::vector<std::size_t>;

Version version(std::string id, std::string type, std::vector<std::string> loaders = {"fabric"}) {
  Version v;
  v.id = std::move(id);
  v.version_type = std::move(type);
  v.loaders = std::move(loaders);
  return v;
}

Declared provides(std::string id, std::string v) {
  Declared d;
  d.mods.push_back({std::move(id), std::move(v)});
  return d;
}

// The cases cover separate limits for releases and others, a pinned version beyond its limit, and
// empty input or an empty result.
TEST(CandidateWindow, KeepsTheLimitsAndThePinnedVersion) {
  const std::vector<Version> rrb = {version("R1", "release"), version("R2", "release"), version("B1", "beta")};
  const std::vector<Version> rbr = {version("R1", "release"), version("B1", "beta"), version("R2", "release")};
  // Alpha and an empty type count as others together with beta, so a limit of 2 takes the first
  // two whatever their exact type.
  const std::vector<Version> betas = {version("B1", "beta"), version("A1", "alpha"), version("X", "")};
  const struct {
    std::vector<Version> versions;
    std::size_t releases, others;
    std::optional<std::size_t> pinned;
    Indices want;
  } cases[] = {
      {rrb, 1, 0, std::nullopt, {0}},
      {rrb, 1, 0, 2, {0, 2}},
      {rbr, 1, 0, std::nullopt, {0}},
      {rbr, 1, 0, 2, {0, 2}},
      {rrb, 2, 1, std::nullopt, {0, 1, 2}},
      {betas, 0, 1, std::nullopt, {0}},
      {betas, 0, 2, std::nullopt, {0, 1}},
      {betas, 1, 0, std::nullopt, {}},
      {{}, 1, 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    CandidateSet set;
    set.versions = c.versions;
    set.release_limit = c.releases;
    set.other_limit = c.others;
    set.pinned = c.pinned;
    // The limits are printed on failure to help tell the cases apart.
    EXPECT_EQ(candidate_window(set), c.want) << c.releases << "/" << c.others;
  }
}

// Acceptance depends on loader and game version together: Quilt takes fabric versions but Fabric
// doesn't take quilt ones, and NeoForge takes forge versions on 1.20.1 but not on 1.21.
TEST(ResolveProblem, RequiredProjectsOfVersionsMadeForOtherLoadersToo) {
  const struct {
    Loader loader;
    std::string game;
    std::vector<std::string> loaders;
    std::vector<std::string> want;
  } cases[] = {
      // Listed for a loader the target doesn't take: projects with nothing
      // for the target go; the others stay.
      {Loader::Fabric, "1.21", {"fabric", "neoforge"}, {"kept"}},
      {Loader::Fabric, "1.21", {"fabric"}, {"gone", "kept"}},
      {Loader::Fabric, "1.21", {}, {"gone", "kept"}},
      {Loader::Quilt, "1.21", {"quilt", "fabric"}, {"gone", "kept"}},
      {Loader::Fabric, "1.21", {"fabric", "quilt"}, {"kept"}},
      {Loader::NeoForge, "1.20.1", {"neoforge", "forge"}, {"gone", "kept"}},
      {Loader::NeoForge, "1.21", {"neoforge", "forge"}, {"kept"}},
  };
  for (const auto& c : cases) {
    ResolveRequest request;
    request.target = {c.game, std::nullopt, std::nullopt, c.loader};
    CandidateSet set;
    set.project_id = "p";
    set.versions = {version("v1", "release", c.loaders)};
    // The version requires both projects and only "gone" is in the no-version set, so the outcome
    // shows whether a foreign loader was seen.
    const auto problem = resolve_problem_new(request, {set}, {}, {{"v1", {"gone", "kept"}}}, {"gone"});
    ASSERT_EQ(problem.mods.size(), 1u);
    ASSERT_EQ(problem.mods[0].candidates.size(), 1u);
    EXPECT_EQ(problem.mods[0].candidates[0].required_projects, c.want) << c.game << " " << c.loaders.size();
  }
}

// Four sets go in: requested and installed, installed only, pinned without an installed record,
// and one without versions.
TEST(ResolveProblem, DeclarationsPinnedFromTheRequestOthersByVersion) {
  ResolveRequest request;
  request.target = {"1.21", "0.16", "21", Loader::Fabric};
  request.present = {InstalledItem{"x.jar", provides("x", "1"), {}, "px", std::nullopt}};
  request.installed["a"] = InstalledVersion{"a2", "2", "release", "", provides("a", "2.0")};
  request.installed["b"] = InstalledVersion{"b1", "1", "release", "", provides("b", "1.0")};
  request.requests = {{"a", "A"}};

  CandidateSet a;  // requested: not listed although pinned
  a.project_id = "a";
  a.title = "A";
  a.wanted = true;
  // Under the default limits of 1 and 0, a3 takes the only release place and a2 comes in solely
  // because it is pinned.
  a.versions = {version("a3", "release"), version("a2", "release")};
  a.pinned = 1;
  CandidateSet b;  // installed, not requested: listed
  b.project_id = "b";
  b.title = "B";
  b.versions = {version("b1", "release")};
  b.pinned = 0;
  CandidateSet c;  // pinned, but nothing on hand: no declarations
  c.project_id = "c";
  c.versions = {version("c1", "beta")};
  c.release_limit = 0;
  c.other_limit = 1;
  c.pinned = 0;
  CandidateSet empty;
  empty.project_id = "e";

  // The "wrong" entries sit under the ids of pinned versions, so looking those up by version id
  // would fail the comparisons below.
  const std::map<std::string, Declared> by_version = {
      {"a3", provides("a", "3.0")}, {"a2", provides("a", "wrong")}, {"c1", provides("c", "wrong")}};
  const auto problem = resolve_problem_new(request, {a, b, c, empty}, by_version, {}, {});
  EXPECT_EQ(problem.target, request.target);
  EXPECT_EQ(problem.items, request.present);
  ASSERT_EQ(problem.mods.size(), 4u);

  const auto& pa = problem.mods[0];
  EXPECT_TRUE(pa.wanted);
  EXPECT_FALSE(pa.listed);
  ASSERT_EQ(pa.candidates.size(), 2u);
  EXPECT_FALSE(pa.candidates[0].pinned);
  EXPECT_EQ(pa.candidates[0].declared, provides("a", "3.0"));
  EXPECT_TRUE(pa.candidates[1].pinned);
  EXPECT_EQ(pa.candidates[1].declared, provides("a", "2.0"));

  EXPECT_TRUE(problem.mods[1].listed);
  EXPECT_FALSE(problem.mods[1].wanted);
  EXPECT_EQ(problem.mods[1].title, "B");

  ASSERT_EQ(problem.mods[2].candidates.size(), 1u);
  EXPECT_EQ(problem.mods[2].candidates[0].declared, Declared{});
  // Being pinned is not enough to be listed; the request must also hold an installed record for
  // the project.
  EXPECT_FALSE(problem.mods[2].listed);

  // A set without versions still yields a mod, which keeps the positions in step with the sets.
  EXPECT_TRUE(problem.mods[3].candidates.empty());
}

}  // namespace
}  // namespace varu::content
