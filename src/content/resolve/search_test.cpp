#include "content/resolve/search.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using game::Loader;
using Picks = std::vector<std::optional<std::size_t>>;
constexpr std::optional<std::size_t> kOut;

// A small builder: mods with candidates that provide their id at a version.
struct Builder {
  ResolveProblem p;
  Builder() { p.target = {"1.21", "0.16.0", "21", Loader::Fabric}; }

  ProblemMod& mod(std::string project, bool wanted) {
    p.mods.push_back(ProblemMod{project, {}, wanted, project, false});
    return p.mods.back();
  }
  static Candidate& version(ProblemMod& m, std::string id, std::string version, std::string type = "release") {
    Candidate c;
    c.version.id = m.project_id + "@" + version;
    c.version.version_type = std::move(type);
    c.declared.mods.push_back({std::move(id), std::move(version)});
    m.candidates.push_back(std::move(c));
    return m.candidates.back();
  }
  InstalledItem& item(std::string name, std::string id, std::optional<std::string> version) {
    InstalledItem i;
    i.name = std::move(name);
    i.declared.mods.push_back({std::move(id), std::move(version)});
    p.items.push_back(std::move(i));
    return p.items.back();
  }
};

Relation rel(std::string id, std::vector<std::string> versions = {}) { return {std::move(id), std::move(versions)}; }

TEST(ModSetRules, Dependencies) {
  // a depends on lib >=2; lib is served by mod L (versions 3 and 1).
  Builder b;
  auto& a = b.mod("a", true);
  Builder::version(a, "a", "1.0").declared.depends = {rel("lib", {">=2"}), rel("nobody")};
  auto& l = b.mod("L", false);
  Builder::version(l, "lib", "3.0");
  Builder::version(l, "lib", "1.0");
  const auto& p = b.p;
  const Node A = Node::of_candidate(0, 0);

  auto ctx = search_context_new(p);
  ctx.decisions[0] = Decision::chosen(0);
  // L undecided: open; a dependency no one could serve is ignored.
  EXPECT_FALSE(unmet_dependency(ctx, A, present_nodes(ctx)));
  ctx.decisions[1] = Decision::chosen(1);
  EXPECT_EQ(unmet_dependency(ctx, A, present_nodes(ctx)),
            Conflict(conflict::MissingDependency{A, "lib", {">=2"}, "1.0"}));
  ctx.decisions[1] = Decision::left_out();
  EXPECT_EQ(unmet_dependency(ctx, A, present_nodes(ctx)),
            Conflict(conflict::MissingDependency{A, "lib", {">=2"}, std::nullopt}));
  ctx.decisions[1] = Decision::chosen(0);
  EXPECT_FALSE(unmet_dependency(ctx, A, present_nodes(ctx)));
  // Leaving L out re-tests a's needs.
  ctx.decisions[1] = Decision::left_out();
  EXPECT_TRUE(check_decision(ctx, 1).has_value());

  // An unversioned provider and an undecidable predicate both serve.
  Builder u;
  auto& x = u.mod("x", true);
  Builder::version(x, "x", "1").declared.depends = {rel("y", {">=5"}), rel("z", {">=1.x"})};
  u.item("y.jar", "y", std::nullopt);
  u.item("z.jar", "z", "0.1");
  auto uc = context_with_decisions(u.p, {0});
  EXPECT_FALSE(unmet_dependency(uc, Node::of_candidate(0, 0), present_nodes(uc)));
}

TEST(ModSetRules, InstalledNeedsCountOnlyWhereAChosenModTakesPart) {
  Builder b;
  b.item("dep.jar", "dep", "1").declared.depends = {rel("core", {">=2"})};
  b.item("old-core.jar", "core-other", "1");
  auto& c = b.mod("core", false);
  Builder::version(c, "core", "1.0");
  auto ctx = context_with_decisions(b.p, {kOut});
  EXPECT_FALSE(unmet_dependency(ctx, Node::of_item(0), present_nodes(ctx)));
  ctx.decisions[0] = Decision::chosen(0);
  EXPECT_EQ(unmet_dependency(ctx, Node::of_item(0), present_nodes(ctx)),
            Conflict(conflict::MissingDependency{Node::of_item(0), "core", {">=2"}, "1.0"}));
}

TEST(ModSetRules, BreaksIncompatibleAndDuplicates) {
  Builder b;
  auto& a = b.mod("pa", true);
  auto& a1 = Builder::version(a, "a", "1.0");
  a1.declared.breaks = {rel("u"), rel("v", {"<1", ">=3"})};
  Dependency inc;
  inc.dependency_type = "incompatible";
  inc.version_id = "iv";
  a1.version.dependencies = {inc};
  Dependency optional_one;
  optional_one.dependency_type = "optional";
  optional_one.project_id = "pw";
  a1.version.dependencies.push_back(optional_one);
  b.item("u.jar", "u", std::nullopt);  // 0: unversioned, hit by an empty list
  b.item("u2.jar", "u", "1.0");        // 1: versioned, not hit by an empty list
  b.item("v.jar", "v", "3.1");         // 2: one true alternative hits
  b.item("v2.jar", "v", "2.0");        // 3: all false: no hit
  auto& w = b.item("w.jar", "w", "1");  // 4: named by version id only
  w.version_id = "iv";
  w.project_id = "any";
  b.item("a-copy.jar", "a", "0.9");  // 5: the same own id
  auto& x = b.item("x.jar", "x", "1");  // 6: incompatible with every version of pa
  x.incompatible = {Dependency{std::nullopt, "pa", std::nullopt, "required"}};
  b.item("pw.jar", "pw-id", "1").project_id = "pw";  // 7: an optional dependency doesn't count

  const auto ctx = context_with_decisions(b.p, {0});
  const Node A = Node::of_candidate(0, 0);
  const struct {
    std::size_t item;
    std::optional<Conflict> want;
  } cases[] = {
      {0, conflict::DeclaredRelation{A, Node::of_item(0), "u", {}, RelationKind::Breaks}},
      {1, std::nullopt},
      {2, conflict::DeclaredRelation{A, Node::of_item(2), "v", {"<1", ">=3"}, RelationKind::Breaks}},
      {3, std::nullopt},
      {4, conflict::Incompatible{A, Node::of_item(4)}},
      {5, conflict::AlreadyInstalled{Node::of_item(5)}},
      {6, conflict::Incompatible{Node::of_item(6), A}},
      {7, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(node_conflict(ctx, A, Node::of_item(c.item)), c.want) << c.item;
  // A duplicate comes only from a candidate tested against an item.
  EXPECT_FALSE(node_conflict(ctx, Node::of_item(5), A));
  // A conflicts entry never excludes.
  Builder cf;
  Builder::version(cf.mod("c", true), "c", "1").declared.conflicts = {rel("d")};
  cf.item("d.jar", "d", std::nullopt);
  const auto cc = context_with_decisions(cf.p, {0});
  EXPECT_FALSE(node_conflict(cc, Node::of_candidate(0, 0), Node::of_item(0)));
  EXPECT_TRUE(relation_conflict(cc, Node::of_candidate(0, 0), Node::of_item(0), RelationKind::Conflicts));
}

TEST(ModSetRules, RequiredProjectsAndIndexLists) {
  Builder b;
  auto& a = b.mod("a", true);
  Builder::version(a, "a", "1").required_projects = {"installed", "dep", "nowhere"};
  b.item("i.jar", "i", "1").project_id = "installed";
  Builder::version(b.mod("dep", false), "dep", "1");
  auto ctx = search_context_new(b.p);
  ctx.decisions = {Decision::chosen(0), Decision::undecided()};
  EXPECT_EQ(unmet_dependency(ctx, Node::of_candidate(0, 0), present_nodes(ctx)),
            Conflict(conflict::MissingProject{Node::of_candidate(0, 0), "nowhere"}));
  b.p.mods[0].candidates[0].required_projects = {"dep"};
  ctx = search_context_new(b.p);
  ctx.decisions = {Decision::chosen(0), Decision::left_out()};
  EXPECT_EQ(unmet_dependency(ctx, Node::of_candidate(0, 0), present_nodes(ctx)),
            Conflict(conflict::MissingProject{Node::of_candidate(0, 0), "dep"}));

  IdIndex t;
  index_list_add(t, "k", 2);
  index_list_add(t, "k", 1);
  index_list_add(t, "k", 2);
  EXPECT_EQ(t["k"], (std::vector<std::size_t>{2, 1}));
}

TEST(ModSetRules, ProbeReopensOnlyDependenciesLeftOut) {
  Builder b;
  Builder::version(b.mod("w", true), "w", "1");
  Builder::version(b.mod("d1", false), "d1", "1");
  Builder::version(b.mod("d2", false), "d2", "1");
  b.mod("d3", false);  // no candidates
  const auto ctx = probe_context(b.p, {kOut, kOut, 0, kOut}, 0, 0, true);
  EXPECT_EQ(ctx.decisions, (std::vector<Decision>{Decision::chosen(0), Decision::undecided(), Decision::chosen(0),
                                                  Decision::left_out()}));
}

TEST(ModSetSearch, Cases) {
  {  // No mods.
    EXPECT_TRUE(search_mod_set(ResolveProblem{}).empty());
  }
  {  // Newest versions break each other: the earlier mod keeps its newest.
    Builder b;
    auto& a = b.mod("a", true);
    Builder::version(a, "a", "2").declared.breaks = {rel("b", {">=2"})};
    Builder::version(a, "a", "1");
    auto& m = b.mod("b", true);
    Builder::version(m, "b", "2");
    Builder::version(m, "b", "1");
    EXPECT_EQ(search_mod_set(b.p), (Picks{0, 1}));
  }
  {  // A dependency-only mod that serves no one is left out; a wanted mod
     // without a viable candidate is left out with what only it needed.
    Builder b;
    auto& w = b.mod("w", true);
    Builder::version(w, "w", "1").declared.depends = {rel("minecraft", {">=1.22"})};
    w.candidates[0].required_projects = {"only"};
    Builder::version(b.mod("only", false), "only", "1");
    Builder::version(b.mod("idle", false), "idle", "1");
    Builder::version(b.mod("ok", true), "ok", "1");
    EXPECT_EQ(search_mod_set(b.p), (Picks{kOut, kOut, kOut, 0}));
  }
  {  // A beta is taken over a release only when the score is then lower,
     // and over an alpha (or an unknown type) at equal counts.
    Builder b;
    auto& a = b.mod("a", true);
    Builder::version(a, "a", "3", "alpha");
    Builder::version(a, "a", "2", "");
    Builder::version(a, "a", "1.5", "beta");
    Builder::version(a, "a", "1", "release").declared.breaks = {rel("c")};
    Builder::version(b.mod("c", true), "c", "1").declared.mods[0].version = std::nullopt;
    EXPECT_EQ(search_mod_set(b.p), (Picks{2, 0}));
  }
  {  // A wanted mod of one group serves a dependency of the other group's
     // choice but can't be chosen: the joined set fails and one search
     // over all mods decides, leaving both out.
    Builder b;
    auto& w = b.mod("w", true);
    Builder::version(w, "w", "1").declared.depends = {rel("s", {">=2"})};
    auto& s = b.mod("s", true);
    Builder::version(s, "s", "2.0").declared.breaks = {rel("minecraft", {">=1.0"})};
    EXPECT_EQ(search_mod_set(b.p), (Picks{kOut, kOut}));
  }
}

TEST(ModSetSearch, EveryChoiceTriedCountsAndTheBudgetStopsIt) {
  // Two wanted mods of three releases each, searched as one group. Steps: mod 0 tries its first choice (1); mod 1 tries
  // its first (2): best set. Then every further choice is tried and cut by
  // the bound: mod 1 two more and LeftOut (5), mod 0 two more (7) and its
  // LeftOut (8).
  Builder b;
  for (const char* name : {"a", "b"}) {
    auto& m = b.mod(name, true);
    for (const char* v : {"3", "2", "1"}) Builder::version(m, name, v);
  }
  b.p.mods[0].candidates[0].declared.breaks = {rel("b", {"<0"})};
  b.p.mods[1].candidates[0].declared.breaks = {rel("a", {"<0"})};
  auto ctx = search_context_new(b.p);
  search_component(ctx, {0, 1});
  EXPECT_EQ(ctx.steps, 8u);

  testing::TempDir dir;
  testing::LogCapture log(dir, "varu_content::content::resolve=warn");
  // Apart, they are two groups. A budget of 1: a's first choice is tried
  // and kept; the later group stops at its first step and is left out.
  EXPECT_EQ(search_mod_set(b.p, 1), (Picks{0, kOut}));
  EXPECT_EQ(log.count("mod set search stopped after 1 steps: the best set found so far is used"), 1u);
  EXPECT_EQ(search_mod_set(b.p), (Picks{0, 0}));
  EXPECT_EQ(log.count("mod set search stopped"), 1u);
}

}  // namespace
}  // namespace varu::content
