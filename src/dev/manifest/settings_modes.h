// Two enumerations of a workspace manifest's settings: where their values
// are stored (`settings_store`) and what a change needs before it is in
// force (`applies` of one setting). Read from the manifest's YAML tree as
// strings, matched exactly; a missing or null key takes the default.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace YAML {
class Node;
}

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

// A manifest value that doesn't read, with its place (1-based).
struct ManifestValueError {
  std::string message;  // "unknown variant `Env`, expected `env` or `launcher`"
  int line = 0;
  int column = 0;
  bool operator==(const ManifestValueError&) const = default;
};

// The value of the node; none when it is missing or null.
std::expected<std::optional<SettingsStore>, ManifestValueError> read_settings_store(const YAML::Node& node);
std::expected<std::optional<SettingApplies>, ManifestValueError> read_setting_applies(const YAML::Node& node);

// Without `settings_store`: the env file when the manifest lists env files,
// else the dev settings.
SettingsStore settings_store_or_default(std::optional<SettingsStore> given, bool has_env_files);
// Without `applies`: "start".
SettingApplies setting_applies_or_default(std::optional<SettingApplies> given);

const char* settings_store_name(SettingsStore store);
const char* setting_applies_name(SettingApplies applies);

}  // namespace varu::dev
