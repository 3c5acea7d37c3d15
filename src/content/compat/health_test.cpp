/*
 * Checks the health of an instance from real jars in a test game directory through to the reasons,
 * the JSON and the list of files that could be turned on. Instance writes the jars and runs the
 * check; content_health gives the finished result, while content_health_check gives the report
 * that health_result condenses. The later tests fill a HealthReport by hand to reach states that
 * are simpler to build than to install.
 */
#include "content/compat/health.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/json/sample_file_test_support.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

struct Instance : testing::TestInstance {
  Instance() : TestInstance(game::Loader::Fabric, "0.15.0") {}
  // `extra` is spliced into the mod's JSON after other members, so it must start with a comma, as
  // in `,"depends":{...}`. Writing the same file name again replaces the jar, which one test uses
  // to change a version.
  void jar(const std::string& file, const std::string& id, const std::string& version, const std::string& extra = "") {
    testing::write_jar(target.game_dir / "mods" / file, {{"fabric.mod.json", testing::fabric_mod_json(id, version, extra)}});
  }
  // `turned_on` names files to count as on although they are disabled on disk. A failed check is
  // reported and gives an empty report, so the calling test goes on; the error is only read when
  // the expectation fails.
  HealthReport check(const std::vector<std::string>& turned_on = {}) const {
    auto r = content_health_check(target, turned_on);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : HealthReport{};
  }
};

std::vector<std::string> json_texts(const std::vector<Why>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(why_json(w).dump());
  return out;
}

// The jar has a dependency nothing provides, so any check that did run would show a problem. An
// unchecked health has `ok` false with empty lists, which is why `checked` has to be read before
// `ok`.
TEST(ContentHealth, AVanillaInstanceIsNotCheckedAndNothingIsRead) {
  Instance in;
  in.target.loader = game::Loader::Vanilla;
  in.jar("a.jar", "a", "1.0", R"(,"depends":{"missing":"*"})");
  auto health = content_health(in.target);
  ASSERT_TRUE(health);
  EXPECT_EQ(*health, ModHealth{});
  EXPECT_EQ(mod_health_json(*health).dump(), R"({"problems":[],"warnings":[],"checked":false,"ok":false})");
  EXPECT_FALSE(fs::exists(content_index_path(in.target.meta_dir)));
}

// a's conflict with b matches, since `*` accepts 1.2, but it lands in the warnings and leaves `ok`
// true. With no other name known, the reasons show the file names.
TEST(ContentHealth, HealthyModsAndWarningsAloneAreOk) {
  Instance in;
  in.jar("a.jar", "a", "1.0", R"(,"depends":{"b":">=1.0","minecraft":"1.20.x","fabricloader":">=0.14"},"conflicts":{"b":"*"})");
  in.jar("b.jar", "b", "1.2");
  auto health = content_health(in.target);
  ASSERT_TRUE(health) << health.error().to_string();
  EXPECT_TRUE(health->checked);
  EXPECT_TRUE(health->ok);
  EXPECT_TRUE(health->problems.empty());
  EXPECT_EQ(json_texts(health->warnings),
            std::vector<std::string>{R"({"code":"conflicts","mod":{"name":"a.jar","version":"1.0"},"other":{"name":"b.jar","version":"1.2"}})"});
  EXPECT_TRUE(fs::exists(content_index_path(in.target.meta_dir)));  // the refresh was saved
}

// While lib is off, its missing "gone" is not reported and the one problem is a's. Counted as on,
// 2.1 meets a's `>=2.0` and the one problem left is lib's own, recorded for item 1.
TEST(ContentHealth, ATurnedOffProviderIsNamedAndCountingItOnChecksItsOwnNeeds) {
  Instance in;
  in.jar("a.jar", "a", "1.0", R"(,"depends":{"lib":">=2.0"})");
  in.jar("lib.jar.disabled", "lib", "2.1", R"(,"depends":{"gone":"*"})");
  const HealthReport report = in.check();
  ASSERT_EQ(report.problems.size(), 1u);
  const ModHealth health = health_result(report);
  EXPECT_FALSE(health.ok);
  EXPECT_EQ(json_texts(health.problems),
            std::vector<std::string>{R"({"code":"needsTurnedOff","mod":{"name":"a.jar","version":"1.0"},"dependency":"lib.jar.disabled"})"});
  EXPECT_EQ(turn_on_candidates(report, report.problems), (std::vector<FileRef>{{"lib.jar.disabled", "lib.jar.disabled"}}));

  // Counted as on, the file is an installed item whose own needs count.
  const HealthReport on = in.check({"lib.jar.disabled"});
  EXPECT_EQ(on.files, (std::vector<std::string>{"a.jar", "lib.jar.disabled"}));
  // A file counted as on moves from the turned-off list to the installed items; it is not in both.
  EXPECT_TRUE(on.turned_off.empty());
  ASSERT_EQ(on.problems.size(), 1u);
  EXPECT_EQ(on.problems[0].item, 1u);
  EXPECT_EQ(problems_of_item(on, 1).size(), 1u);
  EXPECT_TRUE(problems_of_item(on, 0).empty());

  // Provided only at a refused version: "needs" with that version, no candidate.
  in.jar("lib.jar.disabled", "lib", "1.5+fabric");
  // 1.5 is below the needed 2.0, so turning the file on would not help and it must not be offered.
  const HealthReport refused = in.check();
  EXPECT_EQ(json_texts(health_result(refused).problems),
            std::vector<std::string>{R"({"code":"needs","mod":{"name":"a.jar","version":"1.0"},"dependency":"lib","range":{"op":"atLeast","version":"2.0"},"found":"1.5"})"});
  EXPECT_TRUE(turn_on_candidates(refused, refused.problems).empty());
}

TEST(ContentHealth, EqualReasonsAppearOnce) {
  HealthReport report = health_rules(GameTarget{.game_version = "1.20.1", .loader = game::Loader::Fabric}, {});
  // Items and file names are parallel lists, so each item pushed by hand needs its file name as
  // well.
  report.problem.items.push_back(InstalledItem{.name = "A"});
  report.files.push_back("a.jar");
  const conflict::MissingDependency missing{Node::of_item(0), "x", {}, std::nullopt};
  // The first two problems are equal and fold into one reason; the third differs in its
  // dependency, which leaves two of three.
  report.problems = {{missing, 0}, {missing, 0}, {conflict::MissingDependency{Node::of_item(0), "y", {}, "1"}, 0}};
  const ModHealth health = health_result(report);
  EXPECT_EQ(health.problems.size(), 2u);
  EXPECT_EQ(mod_health_json(health)["problems"][1].dump(), R"({"code":"needs","mod":{"name":"A"},"dependency":"y","found":"1"})");
}

// Both forms of a health (the report's and the command's answer), held to
// the committed bytes: one with a reason of each list, one unchecked.
TEST(ContentHealth, BothFormsWriteTheCommittedBytes) {
  HealthReport report = health_rules(GameTarget{.game_version = "1.20.1", .loader = game::Loader::Fabric}, {});
  report.problem.items.push_back(InstalledItem{.name = "A"});
  report.files.push_back("a.jar");
  report.problems = {{conflict::MissingDependency{Node::of_item(0), "lib", {}, "1.5"}, 0}};
  ModHealth some = health_result(report);
  // Reuses the problem's reason so that both lists have content in the sample; no rule produces a
  // "needs" warning.
  some.warnings = {some.problems.front()};
  const std::pair<const char*, ModHealth> cases[] = {
      {"src/content/compat/testdata/health", some},
      {"src/content/compat/testdata/health_unchecked", ModHealth{}},
  };
  for (const auto& [stem, health] : cases) {
    // Each health is written in two forms, four samples in all. The text is compared exactly, so a
    // changed key order or indentation fails too.
    for (const auto& [suffix, text] : {std::pair{"_report.json", mod_health_json(health).dump(2)},
                                       std::pair{"_answer.json", mod_health_answer_json(health).dump(2)}}) {
      const std::string file = std::string(stem) + suffix;
      EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
    }
  }
}

// A is item 0, B is 1 and C is 2. The refused dependency names no item for its provider; C is
// found because it declares the id "lib".
TEST(ContentHealth, TheItemsAProblemInvolves) {
  HealthReport report;
  for (const char* name : {"A", "B", "C"}) report.problem.items.push_back(InstalledItem{.name = name});
  report.problem.items[2].declared.mods = {{"lib", "1.0"}};
  const HealthProblem breaks{conflict::DeclaredRelation{Node::of_item(0), Node::of_item(1), "b", {}, RelationKind::Breaks}, 0};
  const HealthProblem refused{conflict::MissingDependency{Node::of_item(1), "lib", {">=2"}, "1.0"}, 1};
  const HealthProblem environment{conflict::DeclaredRelation{Node::of_item(2), Node::environment(), "minecraft", {}, RelationKind::Breaks}, 2};
  const HealthProblem same{conflict::AlreadyInstalled{Node::of_item(2)}, 0};
  report.problems = {breaks, refused, environment, same};
  EXPECT_EQ(conflict_items(breaks.conflict), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(conflict_items(environment.conflict), (std::vector<std::size_t>{2}));
  EXPECT_EQ(health_problem_files(report, breaks), (std::vector<std::size_t>{1}));
  EXPECT_EQ(health_problem_files(report, refused), (std::vector<std::size_t>{2}));
  // The game is not an item, so a problem with it leads to no other file.
  EXPECT_TRUE(health_problem_files(report, environment).empty());
  EXPECT_EQ(health_problem_files(report, same), (std::vector<std::size_t>{2}));
  // `refused` is missing here although C is the file it leads to: an item's problems are those
  // recorded for it or naming it in the conflict, not those it merely provides a wrong version
  // for.
  EXPECT_EQ(problems_of_item(report, 2), (std::vector<HealthProblem>{environment, same}));
  EXPECT_EQ(problems_of_item(report, 1), (std::vector<HealthProblem>{breaks, refused}));
}

}  // namespace
}  // namespace varu::content
