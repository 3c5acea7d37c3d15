#include "dev/manifest/settings_modes.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace varu::dev {
namespace {

TEST(SettingsModes, StoreValuesAndDefaults) {
  YAML::Node doc = YAML::Load("settings_store: env\nother: launcher\nnothing: ~\n");
  EXPECT_EQ(read_settings_store(doc["settings_store"]).value(), std::optional(SettingsStore::Env));
  EXPECT_EQ(read_settings_store(doc["other"]).value(), std::optional(SettingsStore::Launcher));
  EXPECT_EQ(read_settings_store(doc["nothing"]).value(), std::optional<SettingsStore>());
  EXPECT_EQ(read_settings_store(doc["absent"]).value(), std::optional<SettingsStore>());

  EXPECT_EQ(settings_store_or_default(std::nullopt, true), SettingsStore::Env);
  EXPECT_EQ(settings_store_or_default(std::nullopt, false), SettingsStore::Launcher);
  EXPECT_EQ(settings_store_or_default(SettingsStore::Env, false), SettingsStore::Env);
  EXPECT_EQ(settings_store_or_default(SettingsStore::Launcher, true), SettingsStore::Launcher);
  EXPECT_STREQ(settings_store_name(SettingsStore::Launcher), "launcher");
}

TEST(SettingsModes, AppliesValuesAndDefault) {
  YAML::Node doc = YAML::Load("a: none\nb: start\nc: setup\n");
  EXPECT_EQ(read_setting_applies(doc["a"]).value(), std::optional(SettingApplies::None));
  EXPECT_EQ(read_setting_applies(doc["c"]).value(), std::optional(SettingApplies::Setup));
  EXPECT_EQ(setting_applies_or_default(std::nullopt), SettingApplies::Start);
  EXPECT_EQ(setting_applies_or_default(SettingApplies::Setup), SettingApplies::Setup);
}

TEST(SettingsModes, WrongValuesNameTheValueAndTheAcceptedOnes) {
  YAML::Node doc = YAML::Load("settings_store: Env\napplies: restart\nlist: [env]\nquoted: \"null\"\n");
  auto store = read_settings_store(doc["settings_store"]);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), (ManifestValueError{"unknown variant `Env`, expected `env` or `launcher`", 1, 17}));
  auto applies = read_setting_applies(doc["applies"]);
  ASSERT_FALSE(applies);
  EXPECT_EQ(applies.error().message, "unknown variant `restart`, expected one of `none`, `start`, `setup`");
  EXPECT_EQ(applies.error().line, 2);
  auto list = read_settings_store(doc["list"]);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "invalid type: sequence, expected `env` or `launcher`");
  EXPECT_FALSE(read_settings_store(doc["quoted"]));
}

}  // namespace
}  // namespace varu::dev
