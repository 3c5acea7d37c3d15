// Two enumerations of a workspace manifest's settings: where their values
// are stored (`settings_store`) and what a change needs before it is in
// force (`applies` of one setting). Read from the manifest's value tree as
// texts, matched exactly; a null value takes the default.
#pragma once

#include <optional>

#include "dev/manifest/manifest_values.h"

namespace varu::dev {

enum class SettingsStore {
  Env,       // "env": the workspace's env file
  Launcher,  // "launcher": `workspaceSettings` of the dev settings
};

enum class SettingApplies {
  None,   // "none": in force at once
  Start,  // "start": the servers it affects need a new start
  Setup,  // "setup": the workspace's setup needs a new run
};

// The value; none when it is null. A wrong one is "unknown variant `Env`,
// expected `env` or `launcher`", a value of another kind "invalid type:
// sequence, expected `env` or `launcher`".
ValueRead<std::optional<SettingsStore>> read_settings_store(const YamlValue& value);
ValueRead<std::optional<SettingApplies>> read_setting_applies(const YamlValue& value);

// Without `settings_store`: the env file when the manifest lists env files,
// else the dev settings.
SettingsStore settings_store_or_default(std::optional<SettingsStore> given, bool has_env_files);
// Without `applies`: "start".
SettingApplies setting_applies_or_default(std::optional<SettingApplies> given);

const char* settings_store_name(SettingsStore store);
const char* setting_applies_name(SettingApplies applies);

}  // namespace varu::dev
