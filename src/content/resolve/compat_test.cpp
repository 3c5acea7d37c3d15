/*
 * Checks how a content target becomes a game target, and which declared conflicts turn into
 * warnings as mods are chosen or left out.
 */
#include "content/resolve/compat.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

Candidate candidate(std::string id, std::vector<Relation> conflicts = {}) {
  Candidate c;
  c.version.id = id + "-1";
  c.version.version_type = "release";
  c.declared.mods.push_back({std::move(id), "1.0"});
  c.declared.conflicts = std::move(conflicts);
  return c;
}

TEST(Compat, TargetOfAnInstance) {
  ContentTarget t;
  t.game_version = "1.21";
  t.loader = game::Loader::Quilt;
  t.loader_version = "0.26";
  EXPECT_EQ(compat_target(t), (GameTarget{"1.21", "0.26", std::nullopt, game::Loader::Quilt}));
  // Zero is a present value, so it must come out as "0" and not as an unknown Java version.
  t.java_major = 0;
  EXPECT_EQ(compat_target(t).java_version, "0");
  t.java_major = 21;
  EXPECT_EQ(compat_target(t).java_version, "21");
}

TEST(Compat, ClashWarningsOfChosenModsOnly) {
  ResolveProblem p;
  p.target = {"1.21", "0.16.0", "21", game::Loader::Fabric};
  p.mods.push_back(ProblemMod{"a", {candidate("a", {{"b", {"*"}}, {"own", {"*"}}})}, true, "A", false});
  p.mods.push_back(ProblemMod{"b", {candidate("b")}, true, "B", false});
  InstalledItem own;
  own.name = "own.jar";
  own.declared.mods.push_back({"own", "2.0"});
  // A clash between two installed files: `own` rejects `other`, and both are present in every call
  // below. It must never show up in a count.
  own.declared.conflicts.push_back({"other", {"*"}});
  p.items.push_back(own);
  InstalledItem other;
  other.name = "other.jar";
  other.declared.mods.push_back({"other", "1.0"});
  p.items.push_back(other);

  // Both directions are tested, yet each clash is one warning; items among
  // themselves are the health check's.
  const auto both = clash_warnings(p, {0, 0});
  // One warning for a against b and one for a against the installed `own`.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(why_code(both[0]), "conflicts");
  EXPECT_EQ(why_code(both[1]), "conflicts");
  EXPECT_NE(both[0], both[1]);
  // With b left out only the clash with the installed file stays.
  EXPECT_EQ(clash_warnings(p, {0, std::nullopt}).size(), 1u);
  // With a left out nothing names b and b names nothing, so only the pair of installed files is
  // left, which isn't tested.
  EXPECT_TRUE(clash_warnings(p, {std::nullopt, 0}).empty());
}

}  // namespace
}  // namespace varu::content
