/*
 * Pins down which problems and warnings health_rules finds and how health_problem words them, with
 * mods built in memory instead of jars on disk. Rows are written as ModSpec, mod() turns them into
 * HealthMod records, and reasons() renders a report's problems as JSON text, so a changed finding,
 * order or wording fails a row alike. The turned-off cases run the rules first and attach the
 * turned-off mods to the finished report, then read both the reason and dependency_provider from
 * it.
 */
#include "content/compat/health_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::content {
namespace {

// Rows fill this by position: one that needs only `breaks` writes `{}` for `depends` first, and
// one that needs only `project` writes four empty lists. `depends`, `breaks` and `conflicts` share
// a type, so swapping them would still compile and change what the rows mean.
struct ModSpec {
  std::string file;
  std::vector<ModVersion> ids;
  std::vector<Relation> depends = {};
  std::vector<Relation> breaks = {};
  std::vector<Relation> conflicts = {};
  std::vector<Dependency> incompatible = {};
  std::optional<std::string> project = std::nullopt;
};

// The "Mod " prefix tells names and ids apart in the expected reasons: file "b" with id "b" shows
// as "Mod b" where the reason knows the mod and as plain "b" where it only has the id of the
// dependency.
HealthMod mod(const ModSpec& s) {
  HealthMod m{.file = s.file, .name = "Mod " + s.file, .project_id = s.project, .version_id = std::nullopt};
  m.declared.declared = Declared{.mods = s.ids, .depends = s.depends, .breaks = s.breaks, .conflicts = s.conflicts};
  m.declared.format = 2;
  m.incompatible = s.incompatible;
  // Without a project there is no version id either, so neither id is there for an incompatible
  // record to match.
  if (s.project) m.version_id = *s.project + "-v";
  return m;
}

// Leaving `java` out means the version is unknown, not that Java is absent: a `>=21` requirement
// then counts as met, while fabric("17") turns it into a problem.
GameTarget fabric(std::optional<std::string> java = std::nullopt) {
  return GameTarget{.game_version = "1.20.4", .loader_version = "0.15.0", .java_version = std::move(java),
                    .loader = game::Loader::Fabric};
}

// Keeps the report's order and any repeats, so comparing the result with a list also checks the
// order in which the rules ran.
std::vector<std::string> reasons(const HealthReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.problems) out.push_back(why_json(health_problem(report, p)).dump());
  return out;
}

TEST(HealthRules, OneRowPerRule) {
  struct Case {
    const char* what;
    GameTarget target;
    std::vector<ModSpec> mods;
    std::vector<std::string> problems;  // reasons' JSON
    std::size_t warnings = 0;
  };
  // Several rows differ in one detail. An empty predicate list in `breaks` hits an id without a
  // version (c, carried by Mod b) but spares b at 1.0. A broken range is reported as its opposite,
  // what would be accepted: breaking `>=1.0` with 1.2 present gives a need below 1.0. Build
  // metadata is dropped from the version shown, so 1.5+build reads 1.5. Among the two files of one
  // mod, c has "same" only as its second id and adds no problem.
  const Case cases[] = {
      {"a dependency on the game met by the game itself", fabric(),
       {{"a", {{"a", "1.0"}}, {{"minecraft", {">=1.20"}}}}}, {}},
      {"a dependency on a newer game", fabric(),
       {{"a", {{"a", "1.0"}}, {{"minecraft", {">=1.21"}}}}},
       {R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"Minecraft","range":{"op":"atLeast","version":"1.21"},"found":"1.20.4"})"}},
      {"a dependency another mod provides", fabric(),
       {{"a", {{"a", "1.0"}}, {{"b", {">=2.0"}}}}, {"b", {{"b", "2.1"}}}}, {}},
      {"a provider at a refused version", fabric(),
       {{"a", {{"a", "1.0"}}, {{"b", {">=2.0"}}}}, {"b", {{"b", "1.5+build"}}}},
       {R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"Mod b","range":{"op":"atLeast","version":"2.0"},"found":"1.5"})"}},
      {"a dependency nothing provides", fabric(),
       {{"a", {{"a", "1.0"}}, {{"b", {}}}}},
       {R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"b"})"}},
      {"an undecidable predicate is met", fabric(),
       {{"a", {{"a", "1.0"}}, {{"b", {">not-a-version"}}}}, {"b", {{"b", "1.0"}}}}, {}},
      {"an unreadable installed version only counts as itself", fabric(),
       {{"a", {{"a", "1.0"}}, {{"b", {"=2023-05-01"}}}}, {"b", {{"b", "2023-05-01"}}}}, {}},
      {"Java unknown: a Java requirement is met", fabric(),
       {{"a", {{"a", "1.0"}}, {{"java", {">=21"}}}}}, {}},
      {"Java known and too old", fabric("17"),
       {{"a", {{"a", "1.0"}}, {{"java", {">=21"}}}}},
       {R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"Java","range":{"op":"atLeast","version":"21"},"found":"17"})"}},
      {"breaks hit", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {{"b", {">=1.0"}}}}, {"b", {{"b", "1.2"}}}},
       {R"({"code":"breaks","mod":{"name":"Mod a","version":"1.0"},"other":{"name":"Mod b","version":"1.2"},"needs":{"op":"below","version":"1.0"}})"}},
      {"breaks missed", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {{"b", {">=1.0"}}}}, {"b", {{"b", "0.9"}}}}, {}},
      {"breaks without predicates hits an unversioned id", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {{"c", {}}}}, {"b", {{"b", "1.0"}, {"c", std::nullopt}}}},
       {R"({"code":"breaks","mod":{"name":"Mod a","version":"1.0"},"other":{"name":"Mod b","version":"1.0"}})"}},
      {"breaks without predicates spares a versioned id", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {{"b", {}}}}, {"b", {{"b", "1.0"}}}}, {}},
      {"conflicts only warn, once", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {}, {{"c", {}}}}, {"b", {{"b", "1.0"}}, {}, {}, {{"c", {}}}},
        {"c", {{"c", std::nullopt}}}},
       {}, 2},
      {"two files of one mod", fabric(),
       {{"a", {{"same", "1.0"}}}, {"b", {{"same", "2.0"}}}, {"c", {{"other", "1.0"}, {"same", std::nullopt}}}},
       {R"({"code":"sameMod","mod":"Mod a","other":"Mod b","id":"same"})"}},
      {"an incompatibility both files list gives one problem", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {}, {}, {{std::nullopt, "pb", std::nullopt, "incompatible"}}, "pa"},
        {"b", {{"b", "1.0"}}, {}, {}, {}, {{std::nullopt, "pa", std::nullopt, "incompatible"}}, "pb"}},
       {R"({"code":"incompatible","mod":{"name":"Mod a","version":"1.0"},"other":{"name":"Mod b","version":"1.0"}})"}},
      {"an incompatibility only the later file lists", fabric(),
       {{"a", {{"a", "1.0"}}, {}, {}, {}, {}, "pa"},
        {"b", {{"b", "1.0"}}, {}, {}, {}, {{std::nullopt, "pa", std::nullopt, "incompatible"}}, "pb"}},
       {R"({"code":"incompatible","mod":{"name":"Mod b","version":"1.0"},"other":{"name":"Mod a","version":"1.0"}})"}},
  };
  for (const Case& c : cases) {
    std::vector<HealthMod> mods;
    for (const auto& s : c.mods) mods.push_back(mod(s));
    const HealthReport report = health_rules(c.target, mods);
    // The whole list is compared, so a row that expects `{}` also fails on an unexpected extra
    // problem.
    EXPECT_EQ(reasons(report), c.problems) << c.what;
    // Only the number of warnings is held here: a and b each declare a conflict with c, which
    // makes two warnings and no problem.
    EXPECT_EQ(report.warnings.size(), c.warnings) << c.what;
    EXPECT_EQ(report.files.size(), c.mods.size()) << c.what;
  }
}

// The predicate `*` matters in a's breaks: an empty list would spare b, which has a version, and
// the first problem would be gone.
TEST(HealthRules, FindingsAreRecordedForTheirItemInRuleOrder) {
  // a: breaks b, needs x; later the incompatibility of b and c.
  const HealthReport report = health_rules(
      fabric(), {mod({"a", {{"a", "1.0"}}, {{"x", {}}}, {{"b", {"*"}}}}),
                 mod({"b", {{"b", "1.0"}}, {}, {}, {}, {{std::nullopt, "pc", std::nullopt, "incompatible"}}, "pb"}),
                 mod({"c", {{"c", "1.0"}}, {}, {}, {}, {}, "pc"})});
  // Stops the test on a wrong count, since the lines below index up to problems[2].
  ASSERT_EQ(report.problems.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<conflict::DeclaredRelation>(report.problems[0].conflict));
  EXPECT_EQ(report.problems[0].item, 0u);
  EXPECT_TRUE(std::holds_alternative<conflict::MissingDependency>(report.problems[1].conflict));
  EXPECT_EQ(report.problems[1].item, 0u);
  // The nodes are positions in the list given to health_rules, so b is 1 and c is 2, and the
  // problem belongs to the earlier of them.
  EXPECT_EQ(report.problems[2].conflict, (Conflict{conflict::Incompatible{Node::of_item(1), Node::of_item(2)}}));
  EXPECT_EQ(report.problems[2].item, 1u);
  EXPECT_EQ(report.problem.items[1].project_id, "pb");
  EXPECT_TRUE(report.problem.mods.empty());
}

TEST(HealthRules, ADependencyATurnedOffModWouldServe) {
  struct Case {
    const char* what;
    std::vector<ModSpec> off;
    std::string reason;
    TurnedOffProvider provider;
  };
  // In the first row z is passed over and b at 2.5 meets `>=2.0`, so the index is 1. In the last
  // row nothing provides b, and the index 1 is the size of the list, not a position in it; check
  // the status before using it.
  const Case cases[] = {
      {"accepted: turned off", {{"z.jar.disabled", {{"z", "1.0"}}}, {"b.jar.disabled", {{"b", "2.5"}}}},
       R"({"code":"needsTurnedOff","mod":{"name":"Mod a","version":"1.0"},"dependency":"Mod b.jar.disabled"})",
       {1, TurnedOffProvider::Status::Satisfied}},
      {"refused: needs with its version", {{"b.jar.disabled", {{"b", "1.0+fabric"}}}},
       R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"b","range":{"op":"atLeast","version":"2.0"},"found":"1.0"})",
       {0, TurnedOffProvider::Status::Unfit}},
      {"none: the plain reason", {{"z.jar.disabled", {{"z", "1.0"}}}},
       R"({"code":"needs","mod":{"name":"Mod a","version":"1.0"},"dependency":"b","range":{"op":"atLeast","version":"2.0"}})",
       {1, TurnedOffProvider::Status::Absent}},
  };
  for (const Case& c : cases) {
    std::vector<HealthMod> off;
    for (const auto& s : c.off) off.push_back(mod(s));
    // The problem found by the rules stays a missing dependency; attaching the turned-off mods
    // afterwards only changes how it is worded.
    const HealthReport report =
        health_report_set_turned_off(health_rules(fabric(), {mod({"a", {{"a", "1.0"}}, {{"b", {">=2.0"}}}})}), off);
    EXPECT_EQ(reasons(report), std::vector<std::string>{c.reason}) << c.what;
    EXPECT_EQ(dependency_provider(report, Relation{"b", {">=2.0"}}), c.provider) << c.what;
  }
  // A predicate that can't be decided counts the provider as serving.
  const HealthReport report = health_report_set_turned_off(health_rules(fabric(), {}), {mod({"b", {{"b", "1.0"}}})});
  // 1.0 fails `<0.1`, yet the undecidable predicate beside it is enough for Satisfied; the next
  // check shows `<0.1` alone giving Unfit.
  EXPECT_EQ(dependency_provider(report, Relation{"b", {">not-a-version", "<0.1"}}),
            (TurnedOffProvider{0, TurnedOffProvider::Status::Satisfied}));
  EXPECT_EQ(dependency_provider(report, Relation{"b", {"<0.1"}}),
            (TurnedOffProvider{0, TurnedOffProvider::Status::Unfit}));
  // With no predicates, a provider at whatever version serves.
  EXPECT_EQ(dependency_provider(report, Relation{"b", {}}), (TurnedOffProvider{0, TurnedOffProvider::Status::Satisfied}));
}

// Three files of one mod give a problem per pair, a-b, a-c and b-c, rather than one for the group.
TEST(HealthRules, SameModNamesTheRecordedItemsOwnId) {
  // b's first id equals a's; the reason's id is a's own id (the recorded item).
  const HealthReport report =
      health_rules(fabric(), {mod({"a", {{"dup", "1.0"}, {"extra", "1"}}}), mod({"b", {{"dup", "3.0"}}}),
                              mod({"c", {{"dup", "4.0"}}})});
  EXPECT_EQ(reasons(report), (std::vector<std::string>{
                                 R"({"code":"sameMod","mod":"Mod a","other":"Mod b","id":"dup"})",
                                 R"({"code":"sameMod","mod":"Mod a","other":"Mod c","id":"dup"})",
                                 R"({"code":"sameMod","mod":"Mod b","other":"Mod c","id":"dup"})"}));
  // Each pair is recorded for its earlier file, so b owns only the b-c problem.
  EXPECT_EQ(report.problems[0].item, 0u);
  EXPECT_EQ(report.problems[2].item, 1u);
}

}  // namespace
}  // namespace varu::content
