/*
 * Feeds hand-built definitions, records and jar lists to the planning functions and compares the
 * plain values they return. No game state, server or file is set up: paths such as `/w/same.jar`
 * are only carried through or compared by name. The three tests follow the order of a preparation,
 * from choosing the set through the reuse test to the inputs of the set-up.
 */
#include "dev/templates/template_plan.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

// Fills only the id and the slug. The other members keep their defaults, so two mods built from
// the same pair compare equal.
content::PackMod mod(std::string id, std::string slug) { return content::PackMod{.project_id = id, .slug = slug}; }

TEST(TemplatePlan, TheOptimizedSetIsTheFirstThatFitsWithoutDynamicFps) {
  const content::PackDefinition definition{
      .id = "varu-optimized",
      .revision = 4,
      .sets = {
          content::PackSet{.minecraft = {">=1.22"}, .mods = {mod("AAAAAAAA", "old")}},
          content::PackSet{.minecraft = {">=1.21 <1.22"}, .mods = {mod("BBBBBBBB", "sodium"), mod("CCCCCCCC", "dynamic-fps"),
                                                                   mod("DDDDDDDD", "Dynamic-FPS")}},
          content::PackSet{.minecraft = {">=1.21"}, .mods = {mod("EEEEEEEE", "second")}},
      }};
  // 1.21.4 is below the first set's range and fits both the second and the third, so getting the
  // second shows that the order of the sets decides.
  auto chosen = choose_optimized_set(definition, "1.21.4");
  ASSERT_TRUE(chosen.has_value());
  // The slug is compared exactly: `dynamic-fps` goes, while `Dynamic-FPS` stays.
  EXPECT_EQ(chosen->mods, (std::vector<content::PackMod>{mod("BBBBBBBB", "sodium"), mod("DDDDDDDD", "Dynamic-FPS")}));
  EXPECT_EQ(definition.sets[1].mods.size(), 3u);  // the definition is left as it was
  EXPECT_FALSE(choose_optimized_set(definition, "1.20.1").has_value());

  // Kept on removal: the required mods by slug, the set's mods by id or slug.
  EXPECT_TRUE(keeps_dropped_project("P7dR8mSH", "fabric-api", std::nullopt));
  EXPECT_TRUE(keeps_dropped_project("x", "fabric-language-kotlin", std::nullopt));
  EXPECT_TRUE(keeps_dropped_project("BBBBBBBB", "renamed", chosen));
  EXPECT_TRUE(keeps_dropped_project("ZZZZZZZZ", "sodium", chosen));
  // It was taken out of the chosen set, so nothing protects it from removal.
  EXPECT_FALSE(keeps_dropped_project("CCCCCCCC", "dynamic-fps", chosen));
  EXPECT_FALSE(keeps_dropped_project("BBBBBBBB", "sodium", std::nullopt));
}

TEST(TemplatePlan, TheReuseTestComparesEveryInputInOrder) {
  const TemplateRecord record{.minecraft = "1.21.4",
                              .steward_sha1 = "s1",
                              .mods = {ModFile{"sodium.jar", "m"}},
                              .optimized = 4,
                              .modrinth = {"a", "b"},
                              .jars = {ModFile{"mine.jar", "j1"}}};
  const std::vector<std::string> modrinth = {"a", "b"};
  const std::vector<ModFile> jars = {ModFile{"mine.jar", "j1"}};
  // The baseline that matches. Each check below changes one input of it, so a failure points at
  // the comparison concerned.
  EXPECT_TRUE(record_is_current(record, "s1", 4, modrinth, jars));
  EXPECT_FALSE(record_is_current(record, "s2", 4, modrinth, jars));
  EXPECT_FALSE(record_is_current(record, "s1", 5, modrinth, jars));
  EXPECT_FALSE(record_is_current(record, "s1", 4, {"b", "a"}, jars));  // another order is a change
  // The same file name with another hash is a rebuilt jar, and that counts as a change.
  EXPECT_FALSE(record_is_current(record, "s1", 4, modrinth, {ModFile{"mine.jar", "j2"}}));
  EXPECT_FALSE(record_is_current(record, "s1", 4, modrinth, {}));
  TemplateRecord with_dynamic = record;
  with_dynamic.mods.push_back(ModFile{"dynamic-fps-3.9.jar", "d"});
  EXPECT_FALSE(record_is_current(with_dynamic, "s1", 4, modrinth, jars));
}

TEST(TemplatePlan, SetupInputsAndTheStaleLists) {
  const WorkspaceClientMods mods{.workspace_id = "demo",
                                 .jar_paths = {"/w/new-name.jar", "/w/same.jar"},
                                 .modrinth = {"kept", "added"}};
  const std::vector<ModFile> current = {ModFile{"new-name.jar", "n"}, ModFile{"same.jar", "rebuilt"}};
  const TemplateRecord kept{.modrinth = {"dropped", "kept"},
                            .jars = {ModFile{"old-name.jar", "o"}, ModFile{"same.jar", "before"}}};
  const TemplateSetup setup = make_template_setup("dev-clients-1-21-4-demo", "1.21.4", "/c/steward.jar", &mods, current, &kept);
  EXPECT_EQ(setup.instance_id, "dev-clients-1-21-4-demo");
  EXPECT_EQ(setup.drop_modrinth, (std::vector<std::string>{"dropped"}));
  // The add list is the workspace's whole list, `kept` included, not just what is new since the
  // record.
  EXPECT_EQ(setup.add_modrinth, (std::vector<std::string>{"kept", "added"}));
  EXPECT_EQ(setup.copy_jars, mods.jar_paths);
  // A rebuilt jar of the same name is copied again, not dropped.
  EXPECT_EQ(setup.drop_jars, (std::vector<std::string>{"old-name.jar"}));
  EXPECT_EQ(setup.steward_jar, "/c/steward.jar");

  // A new template of a version without a workspace: both pointers are null and each list comes
  // out empty.
  const TemplateSetup fresh = make_template_setup("i", "1.21.4", "/c/s.jar", nullptr, {}, nullptr);
  EXPECT_TRUE(fresh.drop_modrinth.empty() && fresh.add_modrinth.empty() && fresh.copy_jars.empty() &&
              fresh.drop_jars.empty());
  // Without workspace mods every earlier workspace mod is stale.
  const TemplateSetup gone = make_template_setup("i", "1.21.4", "/c/s.jar", nullptr, {}, &kept);
  EXPECT_EQ(gone.drop_modrinth, (std::vector<std::string>{"dropped", "kept"}));
  EXPECT_EQ(gone.drop_jars, (std::vector<std::string>{"old-name.jar", "same.jar"}));

  EXPECT_EQ(template_instance_base("1.21.4"), "dev-clients-1-21-4");
  // The `+` that joins version and workspace in a key becomes a dash, as the dots do.
  EXPECT_EQ(template_instance_base("1.21.4+demo"), "dev-clients-1-21-4-demo");
}

}  // namespace
}  // namespace varu::dev
