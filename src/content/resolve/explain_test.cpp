/*
 * Checks the reasons built for conflicts against one small hand-made problem. The first test
 * compares the final sentences, so it also covers the wording produced by why_text; the second
 * compares the Clash and Needs fields directly; the third covers labels and names on their own.
 * The node constants refer to entries by position, so they hold only for the order in which
 * problem() adds them.
 */
#include "content/resolve/explain.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

using game::Loader;
using Entries = std::vector<std::string>;

// The default number "mr-1" matches no declared version used here, so it would show up in a
// sentence if the label wrongly fell back to it.
Candidate candidate(std::vector<ModVersion> provides, std::string number = "mr-1") {
  Candidate c;
  // The id must be built before number is moved away on the next line.
  c.version.id = "v-" + number;
  c.version.version_number = std::move(number);
  c.version.version_type = "release";
  c.declared.mods = std::move(provides);
  return c;
}

// X (declares x), Y (own id y, also provides lib), an item z.jar (own id z
// 3.0+build), an item without a version, a project with no candidates.
ResolveProblem problem() {
  ResolveProblem p;
  // The game version and Java version given here come back in the expected sentences as "Minecraft
  // 1.20.1" and "Java 17".
  p.target = {"1.20.1", "0.15", "17", Loader::Fabric};
  // The suffix "+mc1.20" must vanish from the texts, which show "X 1.0".
  p.mods.push_back(ProblemMod{"px", {candidate({{"x", "1.0+mc1.20"}})}, true, "X", false});
  // The order of the two entries matters: y comes first and is the own id, which makes lib a
  // provided one.
  p.mods.push_back(ProblemMod{"py", {candidate({{"y", "0.4.10"}, {"lib", "2.0"}})}, true, "Y", false});
  // An empty candidate list leads to the "has no version for" reason, while "py", which has a
  // candidate, leads to "won't run with your other mods".
  p.mods.push_back(ProblemMod{"pe", {}, false, "Empty", false});
  p.items.push_back(InstalledItem{"z.jar", Declared{{{"z", "3.0+build"}}, {}, {}, {}}, {}, "pz", std::nullopt});
  p.items.push_back(InstalledItem{"w.jar", Declared{{{"w", std::nullopt}}, {}, {}, {}}, {}, std::nullopt, std::nullopt});
  return p;
}

// Indices follow the push order in problem(): X is the first mod's first candidate and W the
// second item. Adding an entry in front of these would shift them.
const Node X = Node::of_candidate(0, 0);
const Node Y = Node::of_candidate(1, 0);
const Node Z = Node::of_item(0);
const Node W = Node::of_item(1);
const Node ENV = Node::environment();

// Makes either kind of relation despite its name; pass RelationKind::Conflicts for the milder
// sentence.
conflict::DeclaredRelation breaks(Node declarer, Node other, std::string id, Entries versions,
                                  RelationKind kind = RelationKind::Breaks) {
  return {declarer, other, std::move(id), std::move(versions), kind};
}

TEST(ConflictWhy, EachConflictAsItsReason) {
  const auto p = problem();
  // The about node matters only for AlreadyInstalled, whose sentence names it as the duplicate;
  // the other reasons take their parties from the conflict itself.
  const struct {
    Node about;
    Conflict conflict;
    std::string text;
  } cases[] = {
      // The other's own id is the relation's: "(it needs {})".
      {X, breaks(X, Y, "y", {"<2.0"}), "X 1.0 won't run with Y 0.4.10 (it needs 2.0 or newer)."},
      {X, breaks(X, Y, "y", {"<=2.0"}), "X 1.0 won't run with Y 0.4.10 (it needs a version newer than 2.0)."},
      {X, breaks(X, Y, "y", {">0.3"}), "X 1.0 won't run with Y 0.4.10 (it needs 0.3 or older)."},
      {X, breaks(X, Y, "y", {">=0.3"}), "X 1.0 won't run with Y 0.4.10 (it needs a version older than 0.3)."},
      // Met through a later provided id: the module is named (by its id:
      // only own ids have display names).
      {X, breaks(X, Y, "lib", {"<3"}), "X 1.0 won't run with Y 0.4.10 (it needs lib 3 or newer)."},
      // The game itself.
      {X, breaks(X, ENV, "minecraft", {"<1.21"}), "X 1.0 won't run with Minecraft 1.20.1 (it needs 1.21 or newer)."},
      {X, breaks(X, ENV, "java", {"<21"}), "X 1.0 won't run with Java 17 (it needs 21 or newer)."},
      // Alternatives and exact versions: the refused versions are shown.
      {X, breaks(X, Y, "y", {"1.2", "1.3"}), "X 1.0 won't run with Y 1.2 or 1.3."},
      {X, breaks(X, Y, "y", {"=0.4.10"}), "X 1.0 won't run with Y 0.4.10."},
      {X, breaks(X, Y, "y", {">=0.3 <0.5"}), "X 1.0 won't run with Y >= 0.3 < 0.5."},
      {X, breaks(X, Y, "y", {"*"}), "X 1.0 won't run with Y 0.4.10."},
      {X, breaks(X, Z, "z", {}), "X 1.0 won't run with z.jar 3.0."},
      {X, breaks(X, W, "w", {}, RelationKind::Conflicts), "X 1.0 doesn't work well with w.jar."},
      {X, conflict::MissingDependency{X, "lib", {">=2.1"}, "0.5.0+mc1.20"}, "X 1.0 needs lib 2.1 or newer, not 0.5.0."},
      {X, conflict::MissingDependency{X, "fabricloader", {">=0.16"}, std::nullopt},
       "X 1.0 needs Fabric Loader 0.16 or newer, which isn't installed."},
      {X, conflict::MissingDependency{X, "nothing", {}, std::nullopt}, "X 1.0 needs nothing, which isn't installed."},
      {X, conflict::MissingProject{X, "pe"}, "X 1.0 needs Empty, which has no version for Minecraft 1.20.1 with Fabric yet."},
      {X, conflict::MissingProject{X, "py"}, "X 1.0 needs Y, which won't run with your other mods."},
      {X, conflict::MissingProject{X, "AbCd1234"}, "X 1.0 needs AbCd1234, which won't run with your other mods."},
      {X, conflict::Incompatible{Z, X}, "Modrinth lists z.jar 3.0 as incompatible with X 1.0."},
      {X, conflict::AlreadyInstalled{Z}, "X 1.0 is already installed (z.jar)."},
  };
  // Each case goes through both the conversion and the text, so a failure may come from either;
  // the next test narrows it down by looking at fields.
  for (const auto& c : cases) EXPECT_EQ(why_text(resolve_conflict_why(p, c.about, c.conflict)), c.text);
}

TEST(ConflictWhy, FieldsOfTheClash) {
  const auto p = problem();
  // The relation names Y's own id, so the module stays unset and the bound is read as Y's version.
  const Why own = resolve_conflict_why(p, X, breaks(X, Y, "y", {"<2.0"}));
  EXPECT_EQ(own, Why(why::Breaks{Clash{{"X", "1.0"}, {"Y", "0.4.10"}, need::AtLeast{"2.0"}, std::nullopt, need::Any{}}}));
  // The same bound on lib differs only in the module field, which now says whose version is meant.
  const Why later = resolve_conflict_why(p, X, breaks(X, Y, "lib", {"<2.0"}));
  EXPECT_EQ(later, Why(why::Breaks{Clash{{"X", "1.0"}, {"Y", "0.4.10"}, need::AtLeast{"2.0"}, "lib", need::Any{}}}));
  // Two alternatives are not a single bound, so needs stays Any, the refused list is filled, and Y
  // loses its 0.4.10.
  const Why written = resolve_conflict_why(p, X, breaks(X, Y, "y", {"1.2", "1.3"}));
  EXPECT_EQ(written, Why(why::Breaks{Clash{{"X", "1.0"}, {"Y", std::nullopt}, need::Any{}, std::nullopt,
                                           need::AnyOf{{"1.2", "1.3"}}}}));
  // A found version of "+x" is cut to an empty string and must stay present, distinct from nothing
  // found. The id y is shown as "Y" because it is an own id.
  const Why needs = resolve_conflict_why(p, X, conflict::MissingDependency{X, "y", {"<1"}, "+x"});
  EXPECT_EQ(needs, Why(why::Needs{{"X", "1.0"}, "Y", need::Below{"1"}, ""}));
}

TEST(ConflictWhy, NamesAndLabels) {
  const auto p = problem();
  // These four cover the label's fallbacks in turn: a cut declared version, one that is empty
  // after the cut, no declared mod at all, and nothing from either source.
  EXPECT_EQ(candidate_version_label(candidate({{"a", "0.5.8+mc1.21"}})), "0.5.8");
  EXPECT_EQ(candidate_version_label(candidate({{"a", "+build"}}, "7.0")), "7.0");
  EXPECT_EQ(candidate_version_label(candidate({}, "7.0")), "7.0");
  EXPECT_EQ(candidate_version_label(candidate({{"a", std::nullopt}}, "")), "");
  // An item without a declared version has an unset version, not an empty one.
  EXPECT_EQ(resolve_party(p, W), (Party{"w.jar", std::nullopt}));
  EXPECT_EQ(resolve_party(p, ENV), (Party{"Minecraft", std::nullopt}));
  EXPECT_EQ(resolve_node_name(p, Node::Kind::Environment, 0), "Minecraft");
  // "lib" is only provided, so it stays as it is. "Java" with a capital is not a fixed id; it
  // comes back unchanged and merely looks like the fixed name.
  const std::pair<std::string, std::string> names[] = {
      {"java", "Java"},   {"forge", "Forge"},      {"neoforge", "NeoForge"},         {"minecraft", "Minecraft"},
      {"fabricloader", "Fabric Loader"},           {"fabric-loader", "Fabric Loader"}, {"quilt_loader", "Quilt Loader"},
      {"x", "X"},         {"z", "z.jar"},          {"lib", "lib"},                   {"Java", "Java"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(resolve_id_name(p, id), name);
}

}  // namespace
}  // namespace varu::content
