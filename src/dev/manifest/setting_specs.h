// A manifest's declared settings: their reading from `settings` (a list,
// or a map whose keys name the variables), their checks, and the check of
// one value against a setting's type.
#pragma once

#include <span>
#include <string>
#include <string_view>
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

const char* setting_type_name(SettingType type);

}  // namespace varu::dev
