// A manifest's declared settings: their reading from `settings` (a list,
// or a map whose keys name the variables), their checks, and the check of
// one value against a setting's type.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

// One entry of `settings`; a problem is "settings.{label}: {problem}".
ValueRead<SettingSpec> read_setting_specs(const YamlValue& entry, std::string_view label);

// The whole `settings` value: null is none, a list its elements (labelled by
// index), a map its entries in key order with the key as each `key`;
// another value "settings: a list or a map".
ValueRead<std::vector<SettingSpec>> read_setting_list(const YamlValue& v);

// The first problem of the declared settings as `dev_manifest_invalid`:
// a key that isn't a variable name, a key declared twice, an enum without
// values, a default its type refuses.
core::Result<void> validate_settings(std::span<const SettingSpec> settings);

// The value to store for a setting (trimmed; a boolean as "true" or
// "false"), or `invalid_input` "{key}: {what is expected}.".
core::Result<std::string> setting_value_problem(const SettingSpec& spec, std::string_view value);

// The declared setting of that exact key, or `dev_unknown_setting` with
// the declared keys in the detail.
core::Result<const SettingSpec*> find_setting(const LoadedWorkspace& workspace, std::string_view key);

// The variables a workspace's process gets, sorted by name. With env files
// counting: every variable of the env files, then for each declared
// setting the value the dev settings keep, else the files' value, else its
// default. Without: only the kept values of declared settings. Blocking.
std::vector<std::pair<std::string, std::string>> workspace_env_vars(const LoadedWorkspace& workspace,
                                                                    const std::map<std::string, std::string>& kept,
                                                                    bool env_files_count);

const char* setting_type_name(SettingType type);

}  // namespace varu::dev
