/*
 * Exercises the settings from three sides: the check of single values, the two shapes of a list
 * entry, and the variables computed for a real folder with env files. The first two tests work in
 * memory, while the last one writes a workspace into a temporary directory and loads its manifest
 * from a text.
 */
#include "dev/manifest/setting_specs.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

TEST(SettingSpecs, ValueCheckByType) {
  struct Case {
    SettingType type;
    std::string value;
    std::string stored;  // "" with a problem
    std::string problem;
  };
  // Each refused value carries the full message, key included, so the wording shown to the user is
  // pinned along with the verdict.
  const Case cases[] = {
      {SettingType::Bool, " YES ", "true", ""},
      {SettingType::Bool, "Off", "false", ""},
      {SettingType::Bool, "maybe", "", "FLAG: true or false."},
      {SettingType::Bool, "2", "", "FLAG: true or false."},
      {SettingType::Number, "1e3", "1e3", ""},
      {SettingType::Number, "-0.5", "-0.5", ""},
      {SettingType::Number, "12abc", "", "FLAG: a number."},
      {SettingType::Number, " -1.5e3 ", "-1.5e3", ""},
      {SettingType::Number, "Infinity", "Infinity", ""},
      {SettingType::Number, ".5", ".5", ""},
      {SettingType::Number, "1e", "", "FLAG: a number."},
      {SettingType::Number, "0x10", "", "FLAG: a number."},
      {SettingType::String, "  hi  ", "hi", ""},
      {SettingType::String, "a\nb", "", "FLAG: one line of text."},
      {SettingType::String, "", "", ""},
      {SettingType::Enum, " b ", "b", ""},
      {SettingType::Enum, "B", "", "FLAG: one of a, b."},
      {SettingType::Enum, "slow", "", "FLAG: one of a, b."},
  };
  for (const auto& c : cases) {
    // Every case gets the values a and b, but only the Enum branch looks at them.
    SettingSpec spec{.key = "FLAG", .type = c.type, .values = {"a", "b"}};
    auto r = setting_value_problem(spec, c.value);
    // An empty `problem` marks a case that must succeed, which is why the empty String case really
    // expects "" to be stored.
    if (c.problem.empty()) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, c.stored);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(core::error_code(r.error()), "invalid_input");
      EXPECT_EQ(core::error_user_message(r.error()), c.problem);
    }
  }
}

TEST(SettingSpecs, ListAndMapForms) {
  // The first entry names its fields and the second gives them by position. The unquoted 25565 and
  // true must arrive as the texts "25565" and "true".
  auto list = read_setting_list(
      read_yaml_value("- {key: A, default: 25565, applies: setup, affects: [lobby*]}\n- [B, L, D, bool, true]\n",
                      "varu-dev.yml")
          .value());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].default_value, "25565");
  EXPECT_EQ((*list)[0].applies, SettingApplies::Setup);
  EXPECT_EQ(
      (*list)[1],
      (SettingSpec{.key = "B", .label = "L", .description = "D", .type = SettingType::Bool, .default_value = "true"}));
  EXPECT_TRUE(validate_settings(*list));
}

TEST(SettingSpecs, FindSettingAndTheProcessEnvironment) {
  testing::TempDir dir;
  dir.write("ws/.env", "A=file\nB=file\nUNDECLARED=1\n");
  dir.write("ws/.env.local", "B=later\n");
  // The entry `../outside` doesn't stop the manifest from loading, and no variable below comes
  // from it.
  auto ws = load_workspace_manifest(
      dir / "ws",
      std::string("env_files: [.env, .env.local, ../outside]\n"
                  "settings: [{key: B, default: d}, {key: C, default: c}, {key: D}, {key: E, default: e}]\n"));
  ASSERT_TRUE(ws) << ws.error().to_string();
  EXPECT_EQ((*find_setting(*ws, "C"))->default_value, "c");
  // Lower-case "b" must miss the declared "B", as keys are compared exactly.
  auto unknown = find_setting(*ws, "b");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_code(unknown.error()), "dev_unknown_setting");
  EXPECT_EQ(core::error_user_message(unknown.error()), "The workspace ws has no setting \"b\".");
  EXPECT_EQ(core::error_detail(unknown.error()), "settings: B, C, D, E");
  EXPECT_EQ(core::error_detail(find_setting(LoadedWorkspace{.id = "x"}, "A").error()), "settings: none");

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // E is declared with the default e, so its kept value must win; NOT_DECLARED must vanish from
  // both results.
  const std::map<std::string, std::string> kept{{"E", "kept"}, {"NOT_DECLARED", "x"}};
  // B shows the later file winning over the earlier one and over the default d, C falls back to
  // its default, and D, with no value anywhere, is absent.
  EXPECT_EQ(workspace_env_vars(*ws, kept, true),
            (Pairs{{"A", "file"}, {"B", "later"}, {"C", "c"}, {"E", "kept"}, {"UNDECLARED", "1"}}));
  // Without the env files the defaults drop out too, so C is gone and only the kept E remains.
  EXPECT_EQ(workspace_env_vars(*ws, kept, false), (Pairs{{"E", "kept"}}));
}

}  // namespace
}  // namespace varu::dev
