#include "content/resolve/outcomes.h"

#include <gtest/gtest.h>

#include "content/resolve/search.h"

namespace varu::content {
namespace {

using game::Loader;

Candidate version(const std::string& id, const std::string& v, const std::string& type = "release") {
  Candidate c;
  c.version.id = id + "@" + v;
  c.version.version_number = v;
  c.version.version_type = type;
  c.declared.mods.push_back({id, v});
  return c;
}

Relation rel(std::string id, std::vector<std::string> versions = {}) { return {std::move(id), std::move(versions)}; }

ResolveProblem base() {
  ResolveProblem p;
  p.target = {"1.21", "0.16.0", "21", Loader::Fabric};
  return p;
}

std::vector<std::string> texts(const std::vector<ReportEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(why_text(e.reason));
  return out;
}

TEST(ModOutcomes, ReportEntries) {
  auto p = base();
  p.items.push_back(InstalledItem{"old.jar", Declared{{{"old", "1.0"}}, {}, {}, {}}, {}, std::nullopt, std::nullopt});
  // A beta only.
  p.mods.push_back(ProblemMod{"b", {version("b", "1.0-beta.1", "beta")}, true, "Beta Mod", false});
  // The newest release breaks the installed item.
  auto newest = version("r", "2.0");
  newest.declared.breaks = {rel("old", {"*"})};
  p.mods.push_back(ProblemMod{"r", {newest, version("r", "1.0")}, true, "Rel", false});
  // Three candidates that all clash with the item, candidate 0 also with
  // Java first.
  auto c0 = version("m", "3");
  c0.declared.depends = {rel("java", {">=25"})};
  c0.declared.breaks = {rel("old", {"*"})};
  auto c1 = version("m", "2");
  c1.declared.breaks = {rel("old", {"*"})};
  auto c2 = version("m", "1");
  c2.declared.breaks = {rel("old", {"<2"})};
  p.mods.push_back(ProblemMod{"m", {c0, c1, c2}, true, "Missing Mod", false});
  p.mods.push_back(ProblemMod{"none", {}, true, "Nothing", false});
  p.mods.push_back(ProblemMod{"dep", {version("dep", "1")}, false, "Dep", false});

  const auto found = search_mod_set(p);
  ASSERT_EQ(found, (FoundDecisions{0, 1, std::nullopt, std::nullopt, std::nullopt}));
  const auto outcomes = resolve_mod_outcomes(p, found);
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<outcome::NonRelease>(outcomes[0]));
  EXPECT_FALSE(std::get<outcome::NonRelease>(outcomes[0]).conflict);
  EXPECT_EQ(std::get<outcome::OlderRelease>(outcomes[1]).conflict,
            Conflict(conflict::DeclaredRelation{Node::of_candidate(1, 0), Node::of_item(0), "old", {"*"},
                                                RelationKind::Breaks}));
  // The shared cause wins over candidate 0's first conflict.
  EXPECT_EQ(std::get<outcome::Missing>(outcomes[2]).conflict,
            Conflict(conflict::DeclaredRelation{Node::of_candidate(2, 0), Node::of_item(0), "old", {"*"},
                                                RelationKind::Breaks}));
  EXPECT_TRUE(std::holds_alternative<outcome::NotNeeded>(outcomes[4]));

  const auto report = resolve_report(p, found, outcomes);
  EXPECT_EQ(texts(report), (std::vector<std::string>{
                               "No release for Minecraft 1.21 with Fabric yet.",
                               "Rel 2.0 won't run with old.jar 1.0.",
                               "Missing Mod 3 won't run with old.jar 1.0.",
                               "No version for Minecraft 1.21 with Fabric yet.",
                           }));
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[0].chosen_label, "1.0-beta.1");
  EXPECT_EQ(report[0].first_label, std::nullopt);
  EXPECT_EQ(report[1].kind, ReportEntry::Kind::OlderRelease);
  EXPECT_EQ(report[1].chosen_label, "1.0");
  EXPECT_EQ(report[1].first_label, "2.0");
  EXPECT_EQ(report[2].chosen_label, std::nullopt);
  EXPECT_EQ(report[2].first_label, "3");
  EXPECT_EQ(report[3].mod, 3u);
  EXPECT_EQ(report[3].first_label, std::nullopt);
}

TEST(ModOutcomes, ALibraryLeftOutIsExplainedByItsOwnConflict) {
  auto p = base();
  auto newest = version("app", "2.0");
  newest.required_projects = {"lib"};
  p.mods.push_back(ProblemMod{"app", {newest, version("app", "1.0")}, true, "App", false});
  p.mods.push_back(ProblemMod{"other", {version("other", "1.0")}, true, "Other", false});
  auto lib = version("lib", "1.0");
  lib.declared.breaks = {rel("other", {"*"})};
  p.mods.push_back(ProblemMod{"lib", {lib}, false, "Lib", false});
  const auto found = search_mod_set(p);
  ASSERT_EQ(found, (FoundDecisions{1, 0, std::nullopt}));
  const auto report = resolve_report(p, found, resolve_mod_outcomes(p, found));
  EXPECT_EQ(texts(report), (std::vector<std::string>{
                               "App 2.0 needs Lib, which won't run with your other mods: Lib 1.0 won't run with Other 1.0.",
                           }));
}

TEST(PickWithDeclared, GivenFilesAgainstKeptOnes) {
  const GameTarget target{"1.21", "0.16.0", "21", Loader::Fabric};
  const auto declared = [](std::string id, std::string v) { return Declared{{{std::move(id), std::move(v)}}, {}, {}, {}}; };
  GivenFile a{"a.jar", "A", declared("a", "1.0+mc1.21"), std::nullopt};
  a.declared.breaks = {rel("b")};
  GivenFile b{"b.jar", "B", declared("b", "1.0"), std::nullopt};
  b.declared.breaks = {rel("a")};
  GivenFile c{"c.jar", "C", declared("c", "2.0+x"), "pc"};
  // An empty list hits only an unversioned provider.
  c.declared.breaks = {rel("kept"), rel("kept", {">=1"})};
  c.declared.depends = {rel("gone"), rel("kept"), rel("ghost")};
  const KeptFile kept{"kept.jar", declared("kept", "1.5"), std::nullopt};

  // Given files that break each other: one is left out, nothing is reported.
  EXPECT_TRUE(resolve_pick_with_declared(target, {a, b}, {}, {}).empty());
  EXPECT_TRUE(resolve_pick_with_declared(target, {}, {kept}, {{"gone", "Gone"}}).empty());

  const auto reports = resolve_pick_with_declared(target, {a, c}, {kept}, {{"gone", "Gone Mod"}, {"kept", "Kept"}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "c.jar");
  EXPECT_EQ(reports[0].title, "C");
  std::vector<std::string> t;
  for (const auto& w : reports[0].reasons) t.push_back(why_text(w));
  EXPECT_EQ(t, (std::vector<std::string>{
                   "C 2.0 won't run with kept.jar 1.5 (it needs a version older than 1).",
                   "C 2.0 needs Gone Mod, which this version of the modpack no longer has.",
               }));
}

}  // namespace
}  // namespace varu::content
