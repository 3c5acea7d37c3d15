/*
 * Checks both enumerations from parsed YAML: accepted texts, null, defaults and the exact wording
 * of refusals. Each test parses one small document with doc and reads its fields by name, so the
 * values have the kinds that YAML itself gives them.
 */
#include "dev/manifest/settings_modes.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

YamlValue doc(const std::string& text) { return read_yaml_value(text, "varu-dev.yml").value(); }

TEST(SettingsModes, StoreValuesAndDefaults) {
  // The key names play no part in the reading, and `~` is YAML's null, which must give an empty
  // optional and not an error.
  const YamlValue d = doc("settings_store: env\nother: launcher\nnothing: ~\n");
  EXPECT_EQ(read_settings_store(d["settings_store"]).value(), std::optional(SettingsStore::Env));
  EXPECT_EQ(read_settings_store(d["other"]).value(), std::optional(SettingsStore::Launcher));
  EXPECT_EQ(read_settings_store(d["nothing"]).value(), std::optional<SettingsStore>());

  EXPECT_EQ(settings_store_or_default(std::nullopt, true), SettingsStore::Env);
  EXPECT_EQ(settings_store_or_default(std::nullopt, false), SettingsStore::Launcher);
  // A given store wins even where the presence of env files would choose the other one.
  EXPECT_EQ(settings_store_or_default(SettingsStore::Env, false), SettingsStore::Env);
  EXPECT_EQ(settings_store_or_default(SettingsStore::Launcher, true), SettingsStore::Launcher);
  EXPECT_STREQ(settings_store_name(SettingsStore::Launcher), "launcher");
}

TEST(SettingsModes, AppliesValuesAndDefault) {
  // The word none is an ordinary text in YAML, so it must give SettingApplies::None and not an
  // empty optional.
  const YamlValue d = doc("a: none\nb: start\nc: setup\n");
  EXPECT_EQ(read_setting_applies(d["a"]).value(), std::optional(SettingApplies::None));
  EXPECT_EQ(read_setting_applies(d["c"]).value(), std::optional(SettingApplies::Setup));
  EXPECT_EQ(setting_applies_or_default(std::nullopt), SettingApplies::Start);
  EXPECT_EQ(setting_applies_or_default(SettingApplies::Setup), SettingApplies::Setup);
}

TEST(SettingsModes, WrongValuesNameTheValueAndTheAcceptedOnes) {
  // Five ways to be wrong: a capital letter, an unknown word, a sequence, a quoted "null" that is
  // a text and so not absent, and a number.
  const YamlValue d = doc("settings_store: Env\napplies: restart\nlist: [env]\nquoted: \"null\"\nnumber: 1\n");
  EXPECT_EQ(read_settings_store(d["settings_store"]).error(), "unknown variant `Env`, expected `env` or `launcher`");
  EXPECT_EQ(read_setting_applies(d["applies"]).error(),
            "unknown variant `restart`, expected one of `none`, `start`, `setup`");
  EXPECT_EQ(read_settings_store(d["list"]).error(), "invalid type: sequence, expected `env` or `launcher`");
  EXPECT_EQ(read_settings_store(d["quoted"]).error(), "unknown variant `null`, expected `env` or `launcher`");
  EXPECT_EQ(read_setting_applies(d["number"]).error(),
            "invalid type: integer `1`, expected one of `none`, `start`, `setup`");
}

}  // namespace
}  // namespace varu::dev
